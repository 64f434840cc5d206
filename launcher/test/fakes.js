// Stand-ins for the launcher's surroundings in Node: a clock whose timers run when the test
// moves it, page storage, and a shell whose commands answer from a table and whose
// `shell_fetch` goes to a small service of the test's own.

import { serviceFetch } from '../src/account.js';
import { createHash, createPublicKey, verify as cryptoVerify, webcrypto } from 'node:crypto';

export function fakeClock(start = 1_000_000) {
  let now = start;
  let next = 1;
  const timers = new Map(); // id → { at, f, every }
  const clock = {
    now: () => now,
    setTimeout(f, ms) {
      const id = next++;
      timers.set(id, { at: now + ms, f, every: 0 });
      return id;
    },
    clearTimeout: (id) => timers.delete(id),
    setInterval(f, ms) {
      const id = next++;
      timers.set(id, { at: now + ms, f, every: ms });
      return id;
    },
    clearInterval: (id) => timers.delete(id),
    pending: () => timers.size,
    // Moves the clock by `ms`, running every timer that comes due in order, and lets the
    // promises those timers started settle after each one.
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.f();
        await settle();
      }
      now = end;
      await settle();
    },
  };
  return clock;
}

// Lets every promise chain that is ready run to its end.
// WebCrypto answers from Node's thread pool, not from the microtask queue: `crypto` below counts
// the operations under way, and settling waits (turn by turn of the event loop, never by the
// clock) until none is left and nothing else moved for a while.
let cryptoUnderWay = 0;
export const crypto = {
  getRandomValues: (a) => webcrypto.getRandomValues(a),
  subtle: new Proxy(webcrypto.subtle, {
    get(target, name) {
      const f = target[name];
      if (typeof f !== 'function') return f;
      return (...args) => {
        cryptoUnderWay += 1;
        return f.apply(target, args).finally(() => {
          cryptoUnderWay -= 1;
        });
      };
    },
  }),
};

export async function settle() {
  let quiet = 0;
  for (let i = 0; i < 100000 && quiet < 20; i++) {
    await new Promise((r) => setImmediate(r));
    quiet = cryptoUnderWay === 0 ? quiet + 1 : 0;
  }
}

export function fakeStorage(initial = {}) {
  const m = new Map(Object.entries(initial));
  return {
    map: m,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
  };
}

// A shell: `answers[name]` is a value, a function of the arguments, or { reject: text };
// `service(req)` answers shell_fetch with { status, headers, body } (or { reject }).
// Every call is recorded as [name, args].
export function fakeShell(answers = {}, service = () => ({ status: 404, headers: [], body: '' })) {
  const calls = [];
  return {
    calls,
    inShell: true,
    names: () => calls.map(([n]) => n),
    of: (name) => calls.filter(([n]) => n === name).map(([, a]) => a),
    async call(name, args = {}) {
      calls.push([name, args]);
      let a = name === 'shell_fetch' ? service(args.req) : answers[name];
      if (typeof a === 'function') a = a(args);
      a = await a;
      if (a && a.reject !== undefined) return { ok: false, error: a.reject };
      return { ok: true, value: a === undefined ? null : a };
    },
  };
}

export const json = (status, value, headers = []) => ({
  status,
  headers: [['content-type', 'application/json'], ...headers],
  body: JSON.stringify(value),
});

// A key store in memory, as IndexedDB would keep the pair; `fail` makes it refuse.
export function memoryKeyStore({ fail = false } = {}) {
  const box = { pair: null, puts: 0 };
  return {
    box,
    get: async () => {
      if (fail) throw new Error('no IndexedDB here');
      return box.pair;
    },
    put: async (pair) => {
      if (fail) throw new Error('no IndexedDB here');
      box.puts += 1;
      box.pair = pair;
    },
  };
}

// Checks a proof as the service does: its signature with the key in its header, and what it
// names. Answers { jkt, header, payload } (jkt: the key's SHA-256 thumbprint) or throws.
export function checkProof(proof, { method, url, token = null }) {
  const parts = String(proof).split('.');
  if (parts.length !== 3) throw new Error('not a compact JWS');
  const header = JSON.parse(Buffer.from(parts[0], 'base64url').toString());
  const payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString());
  if (header.typ !== 'dpop+jwt' || header.alg !== 'ES256' || !header.jwk || header.jwk.d) throw new Error('header');
  const key = createPublicKey({ key: header.jwk, format: 'jwk' });
  const ok = cryptoVerify('sha256', Buffer.from(parts[0] + '.' + parts[1]), { key, dsaEncoding: 'ieee-p1363' }, Buffer.from(parts[2], 'base64url'));
  if (!ok) throw new Error('signature');
  const u = new URL(url);
  if (payload.htm !== method || payload.htu !== u.origin + u.pathname) throw new Error('target');
  if (typeof payload.jti !== 'string' || payload.jti.length < 16 || !Number.isInteger(payload.iat)) throw new Error('claims');
  const ath = token ? createHash('sha256').update(token).digest('base64url') : undefined;
  if (payload.ath !== ath) throw new Error('ath');
  const { crv, kty, x, y } = header.jwk;
  const jkt = createHash('sha256').update(JSON.stringify({ crv, kty, x, y })).digest('base64url');
  return { jkt, header, payload };
}

// The value of a request header (names compared in lower case).
export const headerOf = (req, name) => {
  const h = (req.headers || []).find(([k]) => String(k).toLowerCase() === name);
  return h ? h[1] : null;
};

// An account as the duties see it: a view, and requests with its token (the proof itself is
// dpop.test.js's business).
export function fakeAccount(view, shell, token = 'at1') {
  const dpop = { proof: async () => 'proof.of.key' };
  return {
    view: () => view,
    accessToken: async () => (view.status === 'in' ? token : null),
    fetch: async (url, o = {}) => (view.status === 'in' ? serviceFetch(shell, url, { ...o, token, dpop }) : { error: 'not signed in' }),
    credentials: async () => (view.status === 'in' ? { authorization: 'DPoP ' + token, dpop: 'proof.of.key' } : null),
  };
}
