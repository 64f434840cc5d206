// The person's Plenfold account in the launcher: signing in with the authorization-code flow
// (PKCE) in the system browser, the callback that comes back as a "plenfold://auth/callback"
// link, the tokens, and keeping the sign-in across starts.
//
// The service is reached only through the shell's fetch; the browser is opened only through the
// shell's `open_sign_in`. What is kept in the page's storage is the account's id, name and
// e-mail and the refresh token; the access token lives in memory.

export const kClientId = 'home';
export const kRedirect = 'plenfold://auth/callback';
export const kSessionKey = 'plenfold:launcher:session:v1';
export const kScope = 'openid profile reminders apps';

// How the launcher waits for the browser: it asks for the callback every 600 ms for 10
// minutes; the attempt counts as cancelled after 120 s without one, or 6 s after the launcher
// got its focus back, but a callback that still comes is redeemed.
export const kPollMs = 600;
export const kPollForMs = 10 * 60 * 1000;
export const kCancelAfterMs = 120 * 1000;
export const kCancelAfterFocusMs = 6000;
// An access token is renewed this long before it runs out.
const kRenewBeforeMs = 60 * 1000;

export function b64url(bytes) {
  let s = '';
  for (const b of new Uint8Array(bytes)) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function randomText(crypto, bytes) {
  return b64url(crypto.getRandomValues(new Uint8Array(bytes)));
}

// A fresh verifier, its S256 challenge and a state value.
export async function newAttempt(crypto) {
  const verifier = randomText(crypto, 32);
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return { verifier, challenge: b64url(digest), state: randomText(crypto, 16) };
}

// The authorize address the launcher asks the browser to open.
export function authorizeAddress(webOrigin, { state, challenge }) {
  const u = new URL(webOrigin + '/api/auth/oauth2/authorize');
  u.search = new URLSearchParams({
    response_type: 'code',
    client_id: kClientId,
    redirect_uri: kRedirect,
    scope: kScope,
    state,
    code_challenge: challenge,
    code_challenge_method: 'S256',
  }).toString();
  return u.toString();
}

// The parts of a callback link: { code, state, error }, or null when the text is not one. A
// scheme is the same in any case ("PLENFOLD://auth/callback" is the shell's link too).
export function readCallback(link) {
  if (typeof link !== 'string') return null;
  const colon = link.indexOf(':');
  const text = colon < 0 ? link : link.slice(0, colon).toLowerCase() + link.slice(colon);
  if (!text.startsWith(kRedirect)) return null;
  const rest = text.slice(kRedirect.length);
  if (rest !== '' && rest[0] !== '?' && rest[0] !== '#') return null;
  const query = rest.startsWith('?') ? rest.slice(1).split('#')[0] : '';
  const p = new URLSearchParams(query);
  return { code: p.get('code'), state: p.get('state'), error: p.get('error') };
}

// The kept sign-in, or null when there is none or it is unreadable.
export function readSession(storage) {
  try {
    const v = JSON.parse(storage.getItem(kSessionKey) || 'null');
    if (!v || typeof v.refresh !== 'string' || !v.user || typeof v.user.id !== 'string' || v.user.id === '') return null;
    return {
      refresh: v.refresh,
      user: { id: v.user.id, name: typeof v.user.name === 'string' ? v.user.name : '', email: typeof v.user.email === 'string' ? v.user.email : '' },
    };
  } catch {
    return null;
  }
}

function writeSession(storage, session) {
  try {
    if (session) storage.setItem(kSessionKey, JSON.stringify(session));
    else storage.removeItem(kSessionKey);
  } catch {
    // Storage full or off: the sign-in lasts for this page only.
  }
}

const header = (answer, name) => {
  for (const [n, v] of (answer && answer.headers) || []) if (String(n).toLowerCase() === name) return v;
  return null;
};

// One request to the service through the shell: { status, headers, body, json } or
// { error } when the shell could not make it. A `token` travels only as a DPoP token with a
// fresh proof of `dpop`'s key; `dpop` alone (a token request) sends the proof without one.
export async function serviceFetch(shell, url, { method = 'GET', token = null, form = null, json = undefined, dpop = null } = {}) {
  const headers = [['accept', 'application/json']];
  if (token && !dpop) return { error: 'no key to send the token with' };
  if (dpop) {
    let proof;
    try {
      proof = await dpop.proof(method, url, token);
    } catch (e) {
      return { error: 'no proof could be made: ' + ((e && e.message) || String(e)) };
    }
    if (token) headers.push(['authorization', 'DPoP ' + token]);
    headers.push(['dpop', proof]);
  }
  let body = null;
  if (form) {
    headers.push(['content-type', 'application/x-www-form-urlencoded']);
    body = new URLSearchParams(form).toString();
  } else if (json !== undefined) {
    headers.push(['content-type', 'application/json']);
    body = JSON.stringify(json);
  }
  const r = await shell.call('shell_fetch', { req: { url, method, headers, body } });
  if (!r.ok) return { error: r.error };
  const a = r.value || {};
  let parsed = null;
  try {
    parsed = typeof a.body === 'string' && a.body !== '' ? JSON.parse(a.body) : null;
  } catch {
    parsed = null;
  }
  return { status: a.status, headers: a.headers || [], body: a.body, json: parsed, location: header(a, 'location') };
}

// The account keeper. `onChange(view)` is called with { status, user, notice } whenever
// any of them changes: status is 'out', 'signing-in' or 'in'; user is { id, name, email }
// while signed in.
// `dpop` makes the proofs (dpop.js): every token the service issues here is bound to its key.
export function createAccount({ shell, storage, clock, crypto, dpop, webOrigin, apiOrigin, onChange = () => {} }) {
  let status = 'out';
  let user = null;
  let notice = '';
  let refresh = null;
  let access = null; // { token, until }
  let renewing = null;
  const attempts = new Map(); // state → { verifier, at }
  let current = null; // the state of the attempt the person waits for
  let poller = null;
  let cancelTimer = null;
  let lostFocus = false;

  const view = () => ({ status, user, notice });
  const set = (s, u, n) => {
    const changed = s !== status || u !== user || n !== notice;
    status = s;
    user = u;
    notice = n;
    if (changed) onChange(view());
  };

  function stopCancelTimer() {
    if (cancelTimer !== null) clock.clearTimeout(cancelTimer);
    cancelTimer = null;
  }

  function cancelWaiting(why) {
    stopCancelTimer();
    current = null;
    if (status === 'signing-in') set(user ? 'in' : 'out', user, why);
  }

  function dropOldAttempts() {
    const now = clock.now();
    for (const [state, a] of attempts) if (now - a.at > kPollForMs) attempts.delete(state);
    if (attempts.size === 0 && poller !== null) {
      clock.clearInterval(poller);
      poller = null;
    }
  }

  async function takeCallback() {
    const r = await shell.call('take_auth_callback');
    if (!r.ok || typeof r.value !== 'string') return;
    await redeem(r.value);
  }

  function ensurePolling() {
    if (poller !== null) return;
    let busy = false;
    poller = clock.setInterval(async () => {
      dropOldAttempts();
      if (busy || poller === null) return;
      busy = true;
      try {
        await takeCallback();
      } finally {
        busy = false;
      }
    }, kPollMs);
  }

  async function tokenRequest(form) {
    const a = await serviceFetch(shell, apiOrigin + '/oauth2/token', { method: 'POST', form, dpop });
    if (a.error) return { error: 'The service could not be reached: ' + a.error };
    if (a.status !== 200 || !a.json || typeof a.json.access_token !== 'string') {
      return { error: 'The service refused the sign-in.', refused: a.status === 400 || a.status === 401 };
    }
    const t = a.json;
    access = { token: t.access_token, until: clock.now() + Math.max(0, Number(t.expires_in) || 0) * 1000 };
    if (typeof t.refresh_token === 'string') refresh = t.refresh_token;
    return { ok: true };
  }

  async function whoAmI() {
    const a = await serviceFetch(shell, apiOrigin + '/v1/me', { token: access && access.token, dpop });
    if (a.error || a.status !== 200 || !a.json || typeof a.json.id !== 'string' || a.json.id === '') return null;
    return {
      id: a.json.id,
      name: typeof a.json.name === 'string' ? a.json.name : '',
      email: typeof a.json.email === 'string' ? a.json.email : '',
    };
  }

  // Redeems a callback link: its state must be one this launcher sent within 10 minutes.
  async function redeem(link) {
    const cb = readCallback(link);
    if (!cb) return;
    const attempt = cb.state ? attempts.get(cb.state) : undefined;
    if (!attempt) {
      if (status !== 'in') set(status, user, 'That sign-in link was not started here. Sign in again.');
      return;
    }
    attempts.delete(cb.state);
    const waited = current === cb.state;
    if (waited) {
      stopCancelTimer();
      current = null;
    }
    if (cb.error || !cb.code) {
      set(user ? 'in' : 'out', user, cb.error === 'access_denied' ? 'Sign-in was cancelled.' : 'Sign-in did not work (' + (cb.error || 'no code') + ').');
      return;
    }
    const t = await tokenRequest({
      grant_type: 'authorization_code',
      code: cb.code,
      redirect_uri: kRedirect,
      client_id: kClientId,
      code_verifier: attempt.verifier,
    });
    if (!t.ok) {
      set(user ? 'in' : 'out', user, t.error);
      return;
    }
    const who = await whoAmI();
    if (!who) {
      access = null;
      refresh = null;
      set(user ? 'in' : 'out', user, 'The service did not say who signed in.');
      return;
    }
    writeSession(storage, { refresh, user: who });
    set('in', who, '');
  }

  const self = {
    view,

    // At start: a kept sign-in counts at once (also offline); otherwise a callback that
    // started the program, or came while nobody waited, is looked at.
    async start() {
      const kept = readSession(storage);
      if (kept) {
        refresh = kept.refresh;
        set('in', kept.user, '');
        return;
      }
      await takeCallback();
    },

    async signIn() {
      if (current) cancelWaiting('');
      const a = await newAttempt(crypto);
      attempts.set(a.state, { verifier: a.verifier, at: clock.now() });
      current = a.state;
      lostFocus = false;
      set('signing-in', user, '');
      const opened = await shell.call('open_sign_in', { url: authorizeAddress(webOrigin, a) });
      if (!opened.ok) {
        attempts.delete(a.state);
        if (current === a.state) {
          current = null;
          set(user ? 'in' : 'out', user, 'The browser could not be opened: ' + opened.error);
        }
        return;
      }
      ensurePolling();
      stopCancelTimer();
      cancelTimer = clock.setTimeout(() => cancelWaiting('Sign-in was not finished. Try again when you are ready.'), kCancelAfterMs);
    },

    // The launcher lost or got back the focus: 6 s after it comes back without a callback,
    // the attempt counts as cancelled.
    focusChanged(hasFocus) {
      if (status !== 'signing-in') return;
      if (!hasFocus) {
        lostFocus = true;
        return;
      }
      if (!lostFocus) return;
      lostFocus = false;
      stopCancelTimer();
      cancelTimer = clock.setTimeout(() => cancelWaiting('Sign-in was not finished. Try again when you are ready.'), kCancelAfterFocusMs);
    },

    signOut() {
      cancelWaiting('');
      refresh = null;
      access = null;
      writeSession(storage, null);
      set('out', null, '');
    },

    // A usable access token, renewed with the refresh token when needed; null when there is
    // none. A refused refresh signs the person out.
    async accessToken() {
      if (status === 'out' && !user) return null;
      if (access && access.until - kRenewBeforeMs > clock.now()) return access.token;
      if (!refresh) return null;
      if (!renewing) {
        renewing = (async () => {
          const used = refresh;
          const t = await tokenRequest({ grant_type: 'refresh_token', refresh_token: used, client_id: kClientId });
          if (t.ok) {
            if (user) writeSession(storage, { refresh, user });
            return access.token;
          }
          if (t.refused && refresh === used) {
            refresh = null;
            access = null;
            writeSession(storage, null);
            set('out', null, 'Your sign-in has ended. Sign in again.');
          }
          return null;
        })().finally(() => {
          renewing = null;
        });
      }
      return renewing;
    },

    // A request with the person's token and a proof: { error } when signed out.
    async fetch(url, options = {}) {
      const token = await self.accessToken();
      if (!token) return { error: 'not signed in' };
      return serviceFetch(shell, url, { ...options, token, dpop });
    },

    // What a request by someone else on the launcher's behalf (the shell's tool sign-in)
    // carries: { authorization, dpop } for `method` to `url`, or null when signed out or no
    // proof could be made.
    async credentials(method, url) {
      const token = await self.accessToken();
      if (!token) return null;
      try {
        return { authorization: 'DPoP ' + token, dpop: await dpop.proof(method, url, token) };
      } catch {
        return null;
      }
    },
  };
  return self;
}
