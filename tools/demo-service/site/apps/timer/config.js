'use strict';
// Filled in by the service for its own host names.
globalThis.DEMO = Object.freeze({
  api: '{{API_ORIGIN}}',
  web: '{{WEB_ORIGIN}}',
  origin: '{{APP_ORIGIN}}',
  slug: '{{SLUG}}',
});
