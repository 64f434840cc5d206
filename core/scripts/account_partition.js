// The account partition of an app page's localStorage: every account sees its own keys, without
// any stored value being moved or copied. The account that the app's SDK recorded under
// "plenfold:account:first" keeps the plain key names; every other account (and the signed-out
// state) reads and writes under "plenfold@" + its 16-character key + ":". Keys beginning with
// "plenfold:account" are shared by all accounts.
(function () {
  'use strict';
  try {
    if (window.top !== window) return;
    let real;
    try {
      real = window.localStorage;
      if (!real) return;
      const first = real.getItem('plenfold:account:first');
      if (first === null) return;
      partition(real, first);
    } catch (_) {
      // A page without storage access runs unchanged.
    }
  } catch (_) {
    // Nothing here may stop the page.
  }

  function partition(real, first) {
    const account = __ACCOUNT__;
    const now = account === null ? 'out' : String(account).slice(0, 16);
    const prefix = now === first ? '' : 'plenfold@' + now + ':';
    const SHARED = 'plenfold:account';
    const OTHERS = 'plenfold@';
    const isShared = (key) => key.startsWith(SHARED);
    const mapped = (key) => {
      const text = String(key);
      return isShared(text) ? text : prefix + text;
    };
    // This account's key names, in the real storage's order.
    const mine = () => {
      const out = [];
      const count = real.length;
      for (let i = 0; i < count; i++) {
        const key = real.key(i);
        if (key === null || isShared(key)) continue;
        if (prefix === '') {
          if (!key.startsWith(OTHERS)) out.push(key);
        } else if (key.startsWith(prefix)) {
          out.push(key.slice(prefix.length));
        }
      }
      return out;
    };
    const needs = (given, count, name) => {
      if (given < count) {
        throw new TypeError("Failed to execute '" + name + "' on 'Storage': " + count +
                            ' argument' + (count === 1 ? '' : 's') + ' required, but only ' + given + ' present.');
      }
    };
    const stored = (name) => real.getItem(mapped(name));

    const methods = {
      getItem(key) {
        needs(arguments.length, 1, 'getItem');
        return real.getItem(mapped(key));
      },
      setItem(key, value) {
        needs(arguments.length, 2, 'setItem');
        real.setItem(mapped(key), String(value));
      },
      removeItem(key) {
        needs(arguments.length, 1, 'removeItem');
        real.removeItem(mapped(key));
      },
      clear() {
        for (const key of mine()) real.removeItem(prefix + key);
      },
      key(index) {
        needs(arguments.length, 1, 'key');
        const keys = mine();
        const i = Number(index) >>> 0;
        return i < keys.length ? keys[i] : null;
      },
    };
    const target = Object.create(Object.getPrototypeOf(real));
    const own = (name) => Object.prototype.hasOwnProperty.call(methods, name);

    const view = new Proxy(target, {
      get(t, name, receiver) {
        if (typeof name === 'string') {
          if (own(name)) return methods[name];
          if (name === 'length') return mine().length;
          if (!(name in t)) {
            const value = stored(name);
            if (value !== null) return value;
          }
        }
        return Reflect.get(t, name, receiver);
      },
      set(t, name, value, receiver) {
        if (typeof name !== 'string') return Reflect.set(t, name, value, receiver);
        real.setItem(mapped(name), String(value));
        return true;
      },
      has(t, name) {
        if (typeof name === 'string' && stored(name) !== null) return true;
        return Reflect.has(t, name);
      },
      deleteProperty(t, name) {
        if (typeof name !== 'string') return Reflect.deleteProperty(t, name);
        real.removeItem(mapped(name));
        return true;
      },
      ownKeys(t) {
        const keys = mine();
        for (const name of Reflect.ownKeys(t)) {
          if (typeof name !== 'string' || !keys.includes(name)) keys.push(name);
        }
        return keys;
      },
      getOwnPropertyDescriptor(t, name) {
        if (typeof name === 'string') {
          const value = stored(name);
          if (value !== null) return { value, writable: true, enumerable: true, configurable: true };
        }
        return Reflect.getOwnPropertyDescriptor(t, name);
      },
      defineProperty(t, name, descriptor) {
        if (typeof name !== 'string' || !('value' in descriptor)) return Reflect.defineProperty(t, name, descriptor);
        real.setItem(mapped(name), String(descriptor.value));
        return true;
      },
    });
    Object.defineProperty(window, 'localStorage', {
      get() {
        return view;
      },
      configurable: true,
      enumerable: true,
    });

    if (real.getItem(SHARED) === now) return;
    // The account differs from the one this page last saw: what was read onto the device for
    // the other account goes.
    try {
      if (typeof caches !== 'undefined' && caches) {
        Promise.resolve(caches.delete('__SHARE_CACHE__')).catch(() => {});
      }
    } catch (_) {
      // ignored
    }
    try {
      if (typeof indexedDB !== 'undefined' && indexedDB) indexedDB.deleteDatabase('plenfold-reminders:__SLUG__');
    } catch (_) {
      // ignored
    }
    try {
      real.setItem(SHARED, now);
    } catch (_) {
      // ignored
    }
  }
})();
