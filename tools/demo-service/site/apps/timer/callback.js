'use strict';
Auth.finish(new URLSearchParams(location.search))
  .then(() => location.replace('/'))
  .catch((e) => {
    document.getElementById('status').textContent = String(e.message || e);
  });
