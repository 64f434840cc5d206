import { test } from 'node:test';
import assert from 'node:assert/strict';

import { serviceFetch } from '../src/account.js';
import { createDpop, proofTarget } from '../src/dpop.js';
import { checkProof, crypto, fakeClock, fakeShell, headerOf, memoryKeyStore } from './fakes.js';

const api = 'https://api.plenfold.example';

test('proofs name the request and the token, each with a fresh id, signed by one kept key', async () => {
  const clock = fakeClock(1_700_000_123_456);
  const store = memoryKeyStore();
  const dpop = createDpop({ crypto, store, clock });
  const cases = [
    // method, address, token, the address the proof names
    ['POST', api + '/oauth2/token', null, api + '/oauth2/token'],
    ['GET', api + '/v1/me/apps?x=1#top', 'at1', api + '/v1/me/apps'],
    ['DELETE', 'https://plenfold.example:443/api/shell/tool-session', 'at2', 'https://plenfold.example/api/shell/tool-session'],
  ];
  const ids = new Set();
  const keys = new Set();
  for (const [method, url, token, htu] of cases) {
    const p = await dpop.proof(method, url, token);
    const { jkt, payload, header } = checkProof(p, { method, url, token });
    assert.equal(payload.htu, htu, url);
    assert.equal(payload.iat, 1_700_000_123, url);
    assert.equal('ath' in payload, token !== null, url);
    assert.deepEqual(Object.keys(header.jwk).sort(), ['crv', 'kty', 'x', 'y'], url);
    ids.add(payload.jti);
    keys.add(jkt);
  }
  assert.equal(ids.size, cases.length);
  assert.equal(keys.size, 1);
  // Made once and kept; its private half cannot be read out.
  assert.equal(store.box.puts, 1);
  assert.equal(store.box.pair.privateKey.extractable, false);
  await assert.rejects(crypto.subtle.exportKey('jwk', store.box.pair.privateKey));
  // A proof for another method, address or token does not pass for this one.
  const p = await dpop.proof('GET', api + '/v1/me', 'at1');
  for (const other of [{ method: 'POST', url: api + '/v1/me', token: 'at1' }, { method: 'GET', url: api + '/v1/you', token: 'at1' }, { method: 'GET', url: api + '/v1/me', token: 'at2' }]) {
    assert.throws(() => checkProof(p, other), JSON.stringify(other));
  }
});

test('the kept key is used again by the next page; without a store the key lasts for the page', async () => {
  const clock = fakeClock();
  const store = memoryKeyStore();
  const first = checkProof(await createDpop({ crypto, store, clock }).proof('GET', api + '/v1/me', 't'), { method: 'GET', url: api + '/v1/me', token: 't' });
  const again = checkProof(await createDpop({ crypto, store, clock }).proof('GET', api + '/v1/me', 't'), { method: 'GET', url: api + '/v1/me', token: 't' });
  assert.equal(again.jkt, first.jkt);
  assert.equal(store.box.puts, 1);

  const broken = memoryKeyStore({ fail: true });
  const a = createDpop({ crypto, store: broken, clock });
  const one = checkProof(await a.proof('GET', api + '/v1/me'), { method: 'GET', url: api + '/v1/me' });
  const two = checkProof(await a.proof('GET', api + '/v1/me'), { method: 'GET', url: api + '/v1/me' });
  assert.equal(one.jkt, two.jkt);
  const other = checkProof(await createDpop({ crypto, store: broken, clock }).proof('GET', api + '/v1/me'), { method: 'GET', url: api + '/v1/me' });
  assert.notEqual(other.jkt, one.jkt);
});

test('a token never leaves without a proof', async () => {
  const shell = fakeShell({}, () => ({ status: 200, headers: [], body: '{}' }));
  assert.deepEqual(await serviceFetch(shell, api + '/v1/me', { token: 'at1' }), { error: 'no key to send the token with' });
  const failing = { proof: async () => Promise.reject(new Error('no WebCrypto')) };
  assert.match((await serviceFetch(shell, api + '/v1/me', { token: 'at1', dpop: failing })).error, /no WebCrypto/);
  assert.deepEqual(shell.of('shell_fetch'), []);

  const dpop = createDpop({ crypto, store: memoryKeyStore(), clock: fakeClock() });
  await serviceFetch(shell, api + '/v1/me', { token: 'at1', dpop });
  const [{ req }] = shell.of('shell_fetch');
  assert.equal(headerOf(req, 'authorization'), 'DPoP at1');
  checkProof(headerOf(req, 'dpop'), { method: 'GET', url: api + '/v1/me', token: 'at1' });
  assert.equal(proofTarget('https://a.example/p?q#f'), 'https://a.example/p');
});
