// Proof of possession for the launcher's tokens: one P-256 key pair, made once with WebCrypto
// and kept in IndexedDB, whose private half can never be read out of the page. Every request
// that carries a token (and every token request) carries a fresh proof signed with it, so a
// token copied out of the launcher is worth nothing without the key.

import { b64url } from './account.js';

export const kKeyDatabase = 'plenfold-launcher-keys';
const kKeyStore = 'keys';
const kKeyName = 'dpop';

const utf8 = (text) => new TextEncoder().encode(text);

// The key pair's home in IndexedDB: { get(), put(pair) }, each a promise that rejects when the
// database cannot be used (private mode, storage off, a browser without it).
export function indexedDbKeyStore(indexedDB) {
  function open() {
    return new Promise((resolve, reject) => {
      if (!indexedDB) {
        reject(new Error('no IndexedDB'));
        return;
      }
      const req = indexedDB.open(kKeyDatabase, 1);
      req.onupgradeneeded = () => req.result.createObjectStore(kKeyStore);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error || new Error('IndexedDB refused'));
      req.onblocked = () => reject(new Error('IndexedDB blocked'));
    });
  }
  async function run(mode, use) {
    const db = await open();
    try {
      return await new Promise((resolve, reject) => {
        const tx = db.transaction(kKeyStore, mode);
        const req = use(tx.objectStore(kKeyStore));
        let value;
        req.onsuccess = () => {
          value = req.result;
        };
        tx.oncomplete = () => resolve(value);
        tx.onerror = () => reject(tx.error || new Error('IndexedDB refused'));
        tx.onabort = () => reject(tx.error || new Error('IndexedDB aborted'));
      });
    } finally {
      db.close();
    }
  }
  return {
    get: () => run('readonly', (s) => s.get(kKeyName)),
    put: (pair) => run('readwrite', (s) => s.put(pair, kKeyName)),
  };
}

// The address a proof names: scheme, host and path, without query or fragment.
export function proofTarget(url) {
  const u = new URL(url);
  return u.origin + u.pathname;
}

// The proof maker. `store` keeps the pair (see indexedDbKeyStore); when it cannot, the pair
// lasts for this page only and a kept sign-in made with another key is refused by the service,
// which signs the person out rather than letting a token travel without its key.
export function createDpop({ crypto, store, clock }) {
  let pair = null;
  let loading = null;

  async function fresh() {
    return crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, false, ['sign', 'verify']);
  }

  async function keyPair() {
    if (pair) return pair;
    if (!loading) {
      loading = (async () => {
        let kept = null;
        try {
          kept = await store.get();
        } catch {
          kept = null;
        }
        if (kept && kept.privateKey && kept.publicKey && kept.privateKey.extractable === false) return kept;
        const made = await fresh();
        try {
          await store.put(made);
        } catch {
          // Not kept: this page's key only.
        }
        return made;
      })().then(
        (p) => {
          pair = p;
          loading = null;
          return p;
        },
        (e) => {
          loading = null;
          throw e;
        },
      );
    }
    return loading;
  }

  // A compact JWS for one request: `method` and `url` as sent; `token` (the access token sent
  // with it, if any) is bound by its SHA-256 in `ath`.
  async function proof(method, url, token = null) {
    const { privateKey, publicKey } = await keyPair();
    const jwk = await crypto.subtle.exportKey('jwk', publicKey);
    const header = { typ: 'dpop+jwt', alg: 'ES256', jwk: { kty: 'EC', crv: 'P-256', x: jwk.x, y: jwk.y } };
    const payload = {
      jti: b64url(crypto.getRandomValues(new Uint8Array(16))),
      htm: method,
      htu: proofTarget(url),
      iat: Math.floor(clock.now() / 1000),
    };
    if (token) payload.ath = b64url(await crypto.subtle.digest('SHA-256', utf8(token)));
    const input = b64url(utf8(JSON.stringify(header))) + '.' + b64url(utf8(JSON.stringify(payload)));
    const signature = await crypto.subtle.sign({ name: 'ECDSA', hash: 'SHA-256' }, privateKey, utf8(input));
    return input + '.' + b64url(signature);
  }

  return { proof };
}
