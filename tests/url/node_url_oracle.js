// Parses a batch of URLs with Node's URL class for core/url_differential_test.cpp.
// Usage: node node_url_oracle.js CASES.json RESULTS.json
// CASES.json is an array of [input, base-or-null]; RESULTS.json gets, for each case in order,
// {ok: false} or {ok: true, href, host, hostname, pathname, search, hash, origin}.
'use strict';
const fs = require('fs');

const [casesPath, resultsPath] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8'));
const results = cases.map(([input, base]) => {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return {
      ok: true,
      href: url.href,
      host: url.host,
      hostname: url.hostname,
      pathname: url.pathname,
      search: url.search,
      hash: url.hash,
      origin: url.origin,
    };
  } catch (e) {
    return { ok: false };
  }
});
fs.writeFileSync(resultsPath, JSON.stringify(results));
