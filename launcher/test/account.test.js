import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, webcrypto } from 'node:crypto';

import {
  authorizeAddress,
  createAccount,
  kCancelAfterFocusMs,
  kCancelAfterMs,
  kPollForMs,
  kSessionKey,
  newAttempt,
  readCallback,
} from '../src/account.js';
import { createDpop } from '../src/dpop.js';
import { checkProof, crypto, fakeClock, fakeShell, fakeStorage, headerOf, json, memoryKeyStore, settle } from './fakes.js';

const web = 'https://plenfold.example';
const api = 'https://api.plenfold.example';
const person = { id: 'u-42', name: 'Demo Person', email: 'demo@plenfold.example' };

// A service that knows one person: codes it issued (with their challenge), and refresh tokens.
// Its tokens are bound to the key of the proof their request carried, and taken only with a
// proof of that key.
function service({ refuseRefresh = false, offline = false } = {}) {
  const codes = new Map();
  const seen = [];
  const keyOf = new Map(); // access token → key thumbprint
  let n = 0;
  const answer = (req) => {
    seen.push(req);
    if (offline) return { reject: 'could not connect' };
    const u = new URL(req.url);
    if (u.origin === api && u.pathname === '/oauth2/token' && req.method === 'POST') {
      let proof;
      try {
        proof = checkProof(headerOf(req, 'dpop'), { method: 'POST', url: req.url });
      } catch {
        return json(400, { error: 'invalid_dpop_proof' });
      }
      const p = new URLSearchParams(req.body);
      if (p.get('grant_type') === 'authorization_code') {
        const held = codes.get(p.get('code'));
        const s256 = createHash('sha256').update(p.get('code_verifier') || '').digest('base64url');
        if (!held || held !== s256 || p.get('client_id') !== 'home' || p.get('redirect_uri') !== 'plenfold://auth/callback') {
          return json(400, { error: 'invalid_grant' });
        }
      } else if (p.get('grant_type') === 'refresh_token') {
        if (refuseRefresh || !p.get('refresh_token')) return json(400, { error: 'invalid_grant' });
      } else {
        return json(400, { error: 'unsupported_grant_type' });
      }
      n += 1;
      keyOf.set('at' + n, proof.jkt);
      return json(200, { access_token: 'at' + n, refresh_token: 'rt' + n, expires_in: 3600, token_type: 'DPoP' });
    }
    if (u.origin === api && u.pathname === '/v1/me') {
      const auth = headerOf(req, 'authorization') || '';
      const token = auth.startsWith('DPoP ') ? auth.slice(5) : '';
      try {
        const proof = checkProof(headerOf(req, 'dpop'), { method: 'GET', url: req.url, token });
        if (keyOf.get(token) !== proof.jkt) throw new Error('another key');
      } catch {
        return json(401, { error: 'sign in first' });
      }
      return json(200, person);
    }
    return json(404, {});
  };
  // What the browser would do for the person who agrees: a code for the address's challenge.
  const agree = (address) => {
    const u = new URL(address);
    const code = 'c' + codes.size;
    codes.set(code, u.searchParams.get('code_challenge'));
    return 'plenfold://auth/callback?code=' + code + '&state=' + encodeURIComponent(u.searchParams.get('state'));
  };
  return { answer, agree, seen };
}

// An account keeper on a fake clock; `inbox` is what take_auth_callback hands out next.
function setUp({ storage = fakeStorage(), svc = service(), openFails = false } = {}) {
  const clock = fakeClock();
  const box = { link: null };
  const shell = fakeShell(
    {
      open_sign_in: openFails ? { reject: 'no browser here' } : null,
      take_auth_callback: () => {
        const l = box.link;
        box.link = null;
        return l;
      },
    },
    svc.answer,
  );
  const views = [];
  const dpop = createDpop({ crypto, store: memoryKeyStore(), clock });
  const account = createAccount({ shell, storage, clock, crypto: webcrypto, dpop, webOrigin: web, apiOrigin: api, onChange: (v) => views.push(v) });
  return { clock, box, shell, views, account, storage, svc };
}

test('the authorize address names the launcher and a challenge of its verifier', async () => {
  const a = await newAttempt(webcrypto);
  assert.match(a.verifier, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(a.challenge, createHash('sha256').update(a.verifier).digest('base64url'));
  const u = new URL(authorizeAddress(web, a));
  assert.equal(u.origin + u.pathname, web + '/api/auth/oauth2/authorize');
  const p = u.searchParams;
  assert.deepEqual(
    [p.get('client_id'), p.get('redirect_uri'), p.get('response_type'), p.get('code_challenge_method'), p.get('state'), p.get('code_challenge')],
    ['home', 'plenfold://auth/callback', 'code', 'S256', a.state, a.challenge],
  );
  assert.equal(p.get('prompt'), null);
});

test('callback links are read strictly', () => {
  const cases = [
    ['plenfold://auth/callback?code=abc&state=s1', { code: 'abc', state: 's1', error: null }],
    ['plenfold://auth/callback?error=access_denied&state=s1#x', { code: null, state: 's1', error: 'access_denied' }],
    ['plenfold://auth/callback', { code: null, state: null, error: null }],
    // The scheme in any case, as the shell hands such a link over; the rest as written.
    ['PLENFOLD://auth/callback?code=abc&state=s1', { code: 'abc', state: 's1', error: null }],
    ['Plenfold://auth/callback?code=Abc&state=S1', { code: 'Abc', state: 'S1', error: null }],
    ['plenfold://AUTH/callback?code=abc', null],
    ['plenfold://auth/Callback?code=abc', null],
    ['plenfold://auth/callbackx?code=abc', null],
    ['plenfold://open/notes?code=abc', null],
    ['https://plenfold.example/auth/callback?code=abc', null],
    [42, null],
  ];
  for (const [link, want] of cases) assert.deepEqual(readCallback(link), want, String(link));
});

test('signing in: browser, callback, tokens, who it is; only the refresh token is kept', async () => {
  const t = setUp();
  await t.account.signIn();
  assert.equal(t.account.view().status, 'signing-in');
  const [opened] = t.shell.of('open_sign_in');
  assert.ok(opened.url.startsWith(web + '/api/auth/oauth2/authorize?'));

  await t.clock.advance(1200); // nothing came back yet
  assert.equal(t.account.view().status, 'signing-in');
  t.box.link = t.svc.agree(opened.url);
  await t.clock.advance(600);
  assert.deepEqual(t.account.view(), { status: 'in', user: person, notice: '' });
  assert.deepEqual(JSON.parse(t.storage.getItem(kSessionKey)), { refresh: 'rt1', user: person });
  assert.equal(await t.account.accessToken(), 'at1');
  // The token request carried the attempt's verifier (the fake service checked it).
  assert.equal(t.svc.seen.filter((r) => r.url.endsWith('/oauth2/token')).length, 1);
});

test('a callback for an attempt this launcher did not start is not redeemed', async () => {
  const t = setUp();
  await t.account.signIn();
  t.box.link = 'plenfold://auth/callback?code=c0&state=someone-else';
  await t.clock.advance(600);
  assert.equal(t.account.view().status, 'signing-in');
  assert.match(t.account.view().notice, /not started here/);
  assert.equal(t.svc.seen.length, 0);
});

test('the browser saying no leaves the person signed out with a reason', async () => {
  const t = setUp();
  await t.account.signIn();
  const state = new URL(t.shell.of('open_sign_in')[0].url).searchParams.get('state');
  t.box.link = 'plenfold://auth/callback?error=access_denied&state=' + state;
  await t.clock.advance(600);
  assert.deepEqual(t.account.view(), { status: 'out', user: null, notice: 'Sign-in was cancelled.' });
});

test('an unfinished attempt is cancelled after 120 s, yet a late callback still signs in', async () => {
  const t = setUp();
  await t.account.signIn();
  const url = t.shell.of('open_sign_in')[0].url;
  await t.clock.advance(kCancelAfterMs - 600);
  assert.equal(t.account.view().status, 'signing-in');
  await t.clock.advance(600);
  assert.equal(t.account.view().status, 'out');
  assert.match(t.account.view().notice, /not finished/);
  t.box.link = t.svc.agree(url);
  await t.clock.advance(600);
  assert.equal(t.account.view().status, 'in');
});

test('coming back to the launcher without a callback cancels after 6 s', async () => {
  const t = setUp();
  await t.account.signIn();
  t.account.focusChanged(true); // never left: nothing changes
  t.account.focusChanged(false);
  await t.clock.advance(30000);
  t.account.focusChanged(true);
  await t.clock.advance(kCancelAfterFocusMs - 100);
  assert.equal(t.account.view().status, 'signing-in');
  await t.clock.advance(100);
  assert.equal(t.account.view().status, 'out');
});

test('a newer attempt replaces the older one, whose callback still counts; polling ends after 10 minutes', async () => {
  const t = setUp();
  await t.account.signIn();
  await t.account.signIn();
  const [first, second] = t.shell.of('open_sign_in').map((a) => a.url);
  assert.notEqual(new URL(first).searchParams.get('state'), new URL(second).searchParams.get('state'));
  t.box.link = t.svc.agree(first);
  await t.clock.advance(600);
  assert.equal(t.account.view().status, 'in');

  await t.clock.advance(kPollForMs + 1200);
  const asked = t.shell.of('take_auth_callback').length;
  await t.clock.advance(6000);
  assert.equal(t.shell.of('take_auth_callback').length, asked);
  assert.equal(t.clock.pending(), 0);
});

test('a browser that cannot be opened is said, and nothing waits', async () => {
  const t = setUp({ openFails: true });
  await t.account.signIn();
  assert.deepEqual(t.account.view(), { status: 'out', user: null, notice: 'The browser could not be opened: no browser here' });
  await t.clock.advance(5000);
  assert.deepEqual(t.shell.of('take_auth_callback'), []);
});

test('a kept sign-in counts at start, also offline; a refused refresh signs out', async () => {
  const kept = JSON.stringify({ refresh: 'rt-old', user: person });
  for (const [what, svc, after] of [
    ['renewed', service(), { status: 'in', token: 'at1', kept: true }],
    ['offline', service({ offline: true }), { status: 'in', token: null, kept: true }],
    ['refused', service({ refuseRefresh: true }), { status: 'out', token: null, kept: false }],
  ]) {
    const t = setUp({ storage: fakeStorage({ [kSessionKey]: kept }), svc });
    await t.account.start();
    assert.equal(t.account.view().status, 'in', what);
    assert.deepEqual(t.shell.of('take_auth_callback'), [], what);
    assert.equal(await t.account.accessToken(), after.token, what);
    assert.equal(t.account.view().status, after.status, what);
    assert.equal(t.storage.getItem(kSessionKey) !== null, after.kept, what);
  }
});

test('signed out at start, a callback that started the program is redeemed only with its attempt', async () => {
  const t = setUp();
  t.box.link = 'plenfold://auth/callback?code=x&state=y';
  await t.account.start();
  assert.deepEqual(t.shell.names(), ['take_auth_callback']);
  assert.equal(t.account.view().status, 'out');
  await settle();
  assert.equal(t.svc.seen.length, 0);
});

test('signing out forgets the kept sign-in and the tokens', async () => {
  const t = setUp({ storage: fakeStorage({ [kSessionKey]: JSON.stringify({ refresh: 'rt', user: person }) }) });
  await t.account.start();
  t.account.signOut();
  assert.deepEqual(t.account.view(), { status: 'out', user: null, notice: '' });
  assert.equal(t.storage.getItem(kSessionKey), null);
  assert.equal(await t.account.accessToken(), null);
  assert.equal(t.svc.seen.length, 0);
});
