// The bridge channel: the only way an app page talks to the shell. A page posts a text to the
// shell's endpoint and the reply text, if any, goes to every listener.
(function () {
  'use strict';
  const endpoint = __ENDPOINT__;
  const listeners = [];

  function deliver(text) {
    for (const listener of listeners.slice()) {
      try {
        listener(text);
      } catch (_) {
        // One listener's failure never keeps the reply from the others.
      }
    }
  }

  function post(message) {
    if (typeof message !== 'string') throw new TypeError('the bridge carries strings');
    try {
      fetch(endpoint, {
        method: 'POST',
        mode: 'cors',
        credentials: 'omit',
        cache: 'no-store',
        referrerPolicy: 'no-referrer',
        headers: { 'content-type': 'text/plain;charset=UTF-8' },
        body: message,
      })
        .then((response) => (response.status === 200 ? response.text() : ''))
        .then((text) => {
          if (text !== '') deliver(text);
        })
        .catch(() => {
          // A lost reply is answered by the caller's own timeout.
        });
    } catch (_) {
      // fetch itself may throw before it returns a promise; the same holds.
    }
  }

  function listen(callback) {
    if (typeof callback !== 'function') throw new TypeError('listen takes a function');
    listeners.push(callback);
    // Each remover acts once, so calling it again never takes out another registration of
    // the same callback.
    let removed = false;
    return function () {
      if (removed) return;
      removed = true;
      const at = listeners.indexOf(callback);
      if (at !== -1) listeners.splice(at, 1);
    };
  }

  try {
    Object.defineProperty(globalThis, '__PLENFOLD_BRIDGE__', {
      value: Object.freeze({ post, listen }),
      writable: false,
      configurable: false,
      enumerable: false,
    });
  } catch (_) {
    // Defined by an earlier run: the first definition stays.
  }
})();
