import { test } from 'node:test';
import assert from 'node:assert/strict';

import { kRenewWithinMs, kToolSessionKey, readToolSession, syncToolSession } from '../src/toolsession.js';
import { fakeAccount, fakeClock, fakeShell, fakeStorage } from './fakes.js';

const web = 'https://plenfold.example';
const url = web + '/api/shell/tool-session';
const me = { id: 'demo-person', name: 'Demo Person', email: 'demo@plenfold.example' };
const day = 24 * 60 * 60 * 1000;

test('tool sessions follow the account', async () => {
  const now = 1_700_000_000_000;
  const mine = (expiresAt) => ({ user: me.id, sessionId: 's_old', expiresAt });
  const theirs = { user: 'someone-else', sessionId: 's_theirs', expiresAt: now + 20 * day };
  const fresh = { status: 200, sessionId: 's_new', expiresAt: now + 30 * day };
  const signIn = { url, authorization: 'DPoP at1', dpop: 'proof.of.key' };
  const cases = [
    // what, signed in, stored, cookie present, tool_sign_in answer, the calls, the result, stored after
    ['fresh own session and cookie: kept', true, mine(now + 2 * day), true, fresh, [], 'kept', mine(now + 2 * day)],
    ['own session ending within a day: renewed, replacing it', true, mine(now + day - 1), true, fresh, [['tool_sign_in', { ...signIn, replaces: 's_old' }]], 'signed-in', { user: me.id, sessionId: 's_new', expiresAt: fresh.expiresAt }],
    ['own session whose cookie is gone: signed in again, replacing it', true, mine(now + 20 * day), false, fresh, [['tool_sign_in', { ...signIn, replaces: 's_old' }]], 'signed-in', { user: me.id, sessionId: 's_new', expiresAt: fresh.expiresAt }],
    ['another person’s cookie: signed out first, then signed in', true, theirs, true, fresh, [['tool_sign_out', {}], ['tool_sign_in', signIn]], 'signed-in', { user: me.id, sessionId: 's_new', expiresAt: fresh.expiresAt }],
    ['another person’s session without its cookie: forgotten, signed in', true, theirs, false, fresh, [['tool_sign_in', signIn]], 'signed-in', { user: me.id, sessionId: 's_new', expiresAt: fresh.expiresAt }],
    ['nothing stored: signed in', true, null, false, fresh, [['tool_sign_in', signIn]], 'signed-in', { user: me.id, sessionId: 's_new', expiresAt: fresh.expiresAt }],
    ['a refused sign-in stores nothing', true, null, false, { status: 401 }, [['tool_sign_in', signIn]], 'failed: the service answered 401', null],
    ['the shell without tool sessions: nothing stored, nothing stops', true, null, false, { reject: 'not implemented on this platform yet: tool sessions' }, [['tool_sign_in', signIn]], 'failed: not implemented on this platform yet: tool sessions', null],
    ['signed out with a stored session: signed out', false, mine(now + 20 * day), false, fresh, [['tool_sign_out', {}]], 'signed-out', null],
    ['signed out with only the cookie: signed out', false, null, true, fresh, [['tool_sign_out', {}]], 'signed-out', null],
    ['signed out with nothing: nothing', false, null, false, fresh, [], 'nothing', null],
  ];
  for (const [what, signedIn, stored, present, answer, calls, result, after] of cases) {
    const storage = fakeStorage(stored ? { [kToolSessionKey]: JSON.stringify(stored) } : {});
    const shell = fakeShell({ tool_session_state: { present }, tool_sign_in: answer, tool_sign_out: null });
    const account = fakeAccount(signedIn ? { status: 'in', user: me } : { status: 'out', user: null }, shell);
    const got = await syncToolSession({ shell, account, storage, clock: fakeClock(now), webOrigin: web });
    assert.equal(got, result, what);
    assert.deepEqual(shell.calls.filter(([n]) => n !== 'tool_session_state'), calls, what);
    assert.deepEqual(readToolSession(storage), after, what);
  }
  assert.equal(kRenewWithinMs, day);
});

test('a stored session that is not one is ignored', () => {
  for (const text of ['nope', '{"user":"a","sessionId":"has.dot","expiresAt":1}', '{"user":"a","sessionId":"s","expiresAt":"1"}', '{"sessionId":"s","expiresAt":1}']) {
    assert.equal(readToolSession(fakeStorage({ [kToolSessionKey]: text })), null, text);
  }
});
