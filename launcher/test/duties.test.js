import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createAccountReports, createAppSignIns, createReminders, serialised } from '../src/duties.js';
import { fakeAccount, fakeShell, json, settle } from './fakes.js';

const person = { id: 'u-42', name: 'Demo Person', email: 'demo@plenfold.example' };
const api = 'https://api.plenfold.example';


test('account reports: the order of the calls, and an unchanged account not sent twice', async () => {
  const shell = fakeShell({ notify_permission: 'granted' });
  const report = createAccountReports(shell);
  await report({ status: 'in', user: person, notice: '' });
  assert.deepEqual(shell.calls, [
    ['app_account', { user: 'u-42' }],
    ['system_account', { name: 'demo@plenfold.example' }],
    ['push_signed_in', { signedIn: true, user: 'u-42' }],
    ['notify_permission', { request: false }],
    ['push_token', {}],
    // No push token on this system: the attempt ends unregistered.
    ['push_registered', { registered: false, wanted: true, refused: null }],
  ]);
  shell.calls.length = 0;
  await report({ status: 'in', user: person, notice: 'x' });
  assert.deepEqual(shell.names(), ['system_account', 'push_signed_in', 'notify_permission', 'push_token', 'push_registered']);
  shell.calls.length = 0;
  // While the browser is open nothing is reported: the account has not changed yet.
  await report({ status: 'signing-in', user: person, notice: '' });
  assert.deepEqual(shell.calls, []);
  await report({ status: 'out', user: null, notice: '' });
  assert.deepEqual(shell.calls.slice(0, 3), [
    ['app_account', { user: null }],
    ['system_account', { name: null }],
    ['push_signed_in', { signedIn: false, user: null }],
  ]);
});

test('a refused account report is sent again next time', async () => {
  let refuse = true;
  const shell = fakeShell({ app_account: () => (refuse ? { reject: 'lock' } : null) });
  const report = createAccountReports(shell);
  await report({ status: 'out', user: null, notice: '' });
  refuse = false;
  await report({ status: 'out', user: null, notice: '' });
  await report({ status: 'out', user: null, notice: '' });
  assert.equal(shell.of('app_account').length, 2);
});

test('serialised passes never overlap; calls during a pass make one more', async () => {
  let running = 0;
  let most = 0;
  let passes = 0;
  const release = [];
  const run = serialised(async () => {
    running += 1;
    most = Math.max(most, running);
    passes += 1;
    await new Promise((r) => release.push(r));
    running -= 1;
  });
  const first = run();
  run();
  run();
  await settle();
  assert.equal(passes, 1);
  release.shift()();
  await settle();
  assert.equal(passes, 2);
  release.shift()();
  await first;
  assert.deepEqual([passes, most], [2, 1]);
});

test('app sign-ins: every waiting request is authorized with the person’s token', async () => {
  const waiting = [
    { slug: 'timer', url: 'https://plenfold.example/api/auth/oauth2/authorize?client_id=timer&state=a' },
    { slug: 'notes', url: 'https://plenfold.example/api/auth/oauth2/authorize?client_id=notes&state=b' },
  ];
  const service = (req) => {
    const auth = req.headers.find(([k]) => k === 'authorization');
    const u = new URL(req.url);
    if (!auth || auth[1] !== 'DPoP at1') return json(401, {});
    if (u.searchParams.get('client_id') === 'notes') return json(400, { error: 'unknown app' });
    return { status: 302, headers: [['location', 'https://timer.apps.plenfold.example/auth/callback?code=k&state=a']], body: '' };
  };
  const shell = fakeShell({ take_app_sign_in: () => waiting.shift() || null }, service);
  const run = createAppSignIns({ shell, account: fakeAccount({ status: 'in', user: person }, shell) });
  await run();
  assert.deepEqual(shell.of('finish_app_sign_in'), [
    { slug: 'timer', callback: 'https://timer.apps.plenfold.example/auth/callback?code=k&state=a' },
    { slug: 'notes', callback: null },
  ]);
  assert.equal(shell.of('take_app_sign_in').length, 3);
});

test('app sign-ins while signed out are finished without a callback and reach no service', async () => {
  const waiting = [{ slug: 'timer', url: 'https://plenfold.example/api/auth/oauth2/authorize?state=a' }];
  const shell = fakeShell({ take_app_sign_in: () => waiting.shift() || null });
  await createAppSignIns({ shell, account: fakeAccount({ status: 'out', user: null }, shell) })();
  assert.deepEqual(shell.of('finish_app_sign_in'), [{ slug: 'timer', callback: null }]);
  assert.deepEqual(shell.of('shell_fetch'), []);
});

test('reminders: what is reported, when schedules are fetched and handed over', async () => {
  const lists = [{ app: 'timer', schedules: [{ id: 'r1' }] }];
  let status = { supported: true, wantsRefresh: true, count: 0, next: null };
  let fetchFails = false;
  const service = (req) => (fetchFails ? json(503, {}) : req.url === api + '/v1/me/shell-schedules' ? json(200, lists) : json(404, {}));
  const shell = fakeShell({ notify_permission: 'granted', reminders_status: () => status, reminders_replace: 1 }, service);
  const had = [];
  let answered = true;
  const r = createReminders({
    shell,
    account: fakeAccount({ status: 'in', user: person }, shell),
    apiOrigin: api,
    settings: () => {
      const a = answered;
      answered = false;
      return { wanted: true, answered: a };
    },
    onHasReminders: (n) => had.push(n),
  });
  await r.run();
  assert.deepEqual(shell.of('reminders_status'), [{ signedIn: true, wanted: true, permission: 'granted', answered: true, user: 'u-42' }]);
  assert.deepEqual(shell.of('reminders_replace'), [{ apps: lists }]);
  assert.deepEqual(had, [1]);

  // Not wanted by the shell: no fetch.
  status = { ...status, wantsRefresh: false };
  await r.run();
  assert.equal(shell.of('reminders_replace').length, 1);
  assert.equal(shell.of('reminders_status')[1].answered, false);

  // A failed refresh is tried again on the next pass even unasked.
  status = { ...status, wantsRefresh: true };
  fetchFails = true;
  await r.run();
  status = { ...status, wantsRefresh: false };
  fetchFails = false;
  await r.run();
  assert.equal(shell.of('reminders_replace').length, 2);
});

test('reminders: signed out fetches nothing; an unsupported shell is not asked again', async () => {
  const shell = fakeShell({ notify_permission: 'granted', reminders_status: { supported: true, wantsRefresh: true } });
  const out = createReminders({ shell, account: fakeAccount({ status: 'out', user: null }, shell), apiOrigin: api, settings: () => ({ wanted: true, answered: false }) });
  await out.run();
  assert.deepEqual(shell.of('reminders_status')[0], { signedIn: false, wanted: true, permission: 'granted', answered: false, user: null });
  assert.deepEqual(shell.of('shell_fetch'), []);

  const old = fakeShell({ reminders_status: { supported: false } });
  const r = createReminders({ shell: old, account: fakeAccount({ status: 'in', user: person }, old), apiOrigin: api, settings: () => ({ wanted: true, answered: false }) });
  await r.run();
  await r.run();
  assert.equal(old.of('reminders_status').length, 1);
  assert.equal(r.stopped(), true);
});
