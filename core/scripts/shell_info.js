// The shell info object: what this shell is and which capabilities an app page may use.
(function () {
  try {
    const freeze = (value) => {
      for (const key of Object.getOwnPropertyNames(value)) {
        const inner = value[key];
        if (inner !== null && typeof inner === 'object') freeze(inner);
      }
      return Object.freeze(value);
    };
    const info = freeze(JSON.parse(__SHELL_INFO__));
    Object.defineProperty(window, '__PLENFOLD_SHELL__', {
      value: info,
      writable: false,
      configurable: false,
      enumerable: true,
    });
  } catch (_) {
    // The page runs on without the object.
  }
})();
