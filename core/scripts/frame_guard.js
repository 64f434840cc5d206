// Runs at document start in every frame of an app window. A frame of another origin than the
// app's page (an embedded widget the app delegated a device to) gets no camera, microphone,
// location or clipboard: the engine does not say which frame asks, so such a request would be
// answered with the app's own decision. Frames of the app's own origin are left alone.
(() => {
  if (window === window.top) return;
  let sameOrigin = false;
  try {
    sameOrigin = window.top.location.origin === window.location.origin && window.location.origin !== 'null';
  } catch {
    sameOrigin = false;
  }
  if (sameOrigin) return;
  const refuse = (name) =>
    function () {
      const error = new DOMException(name + ' is not allowed in a frame of another site', 'NotAllowedError');
      if (name === 'getCurrentPosition' || name === 'watchPosition') {
        const fail = arguments[1];
        if (typeof fail === 'function') {
          setTimeout(() => fail({ code: 1, message: error.message, PERMISSION_DENIED: 1, POSITION_UNAVAILABLE: 2, TIMEOUT: 3 }), 0);
        }
        return 0;
      }
      return Promise.reject(error);
    };
  const lock = (proto, names) => {
    if (!proto) return;
    for (const name of names) {
      if (!(name in proto)) continue;
      try {
        Object.defineProperty(proto, name, { value: refuse(name), writable: false, configurable: false, enumerable: true });
      } catch {
        // Already locked by an earlier run in this frame.
      }
    }
  };
  lock(window.MediaDevices && MediaDevices.prototype, ['getUserMedia', 'getDisplayMedia']);
  lock(window.Navigator && Navigator.prototype, ['getUserMedia', 'webkitGetUserMedia']);
  lock(window.Geolocation && Geolocation.prototype, ['getCurrentPosition', 'watchPosition']);
  lock(window.Clipboard && Clipboard.prototype, ['read', 'readText']);
})();
