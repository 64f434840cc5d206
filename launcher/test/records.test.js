import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createUploads, kShareKey, readSharing, uploadPass, writeSharing } from '../src/records.js';
import { fakeShell, fakeStorage, settle } from './fakes.js';

const usage = (id, app) => ({ id, at: 1_700_000_000_000, ...(app === undefined ? {} : { app }), seconds: 61, visits: 2 });
const crash = (id) => ({ id, at: 1_700_000_000_000, kind: 'panic', what: 'Panic', process: 'main', count: 1, fingerprint: 'panic|main|Panic||' });
const crashes = (n) => Array.from({ length: n }, (_, i) => crash('c' + i));

// Runs one pass: `answers[id]` is what the intake says to that record's event (default 202);
// answers what was sent and the order of the shell's calls after the two listings.
async function pass({ records = [], crashRecords = [], answers = {}, shellAnswers = {} }) {
  const shell = fakeShell({ usage_records: records, crash_records: crashRecords, ...shellAnswers });
  const sent = [];
  const out = await uploadPass({
    shell,
    send: async (event) => {
      sent.push(event.id);
      const a = answers[event.id];
      return a === undefined ? { status: 202 } : a;
    },
  });
  const done = shell.calls.filter(([n]) => n.endsWith('_done')).map(([n, a]) => n.split('_')[0] + ':' + a.ids.join(','));
  return { sent, done, names: shell.names(), out };
}

test('the upload pass: what is sent, what is confirmed, where it stops', async () => {
  const cases = [
    {
      what: 'every record sent and confirmed one by one, usage before crashes',
      records: [usage('u1', 'notes'), usage('u2', 'timer')],
      crashRecords: [crash('c1')],
      sent: ['u1', 'u2', 'c1'],
      done: ['usage:u1', 'usage:u2', 'crash:c1'],
    },
    {
      what: 'the launcher’s own time and a record without an app are confirmed unsent',
      records: [usage('u1', 'launcher'), usage('u2'), usage('u3', 'build')],
      sent: ['u3'],
      done: ['usage:u1', 'usage:u2', 'usage:u3'],
    },
    {
      what: '400 and 413 are answers for good: confirmed',
      records: [usage('u1', 'notes'), usage('u2', 'notes')],
      crashRecords: [crash('c1')],
      answers: { u1: { status: 400 }, u2: { status: 413 }, c1: { status: 413 } },
      sent: ['u1', 'u2', 'c1'],
      done: ['usage:u1', 'usage:u2', 'crash:c1'],
    },
    {
      what: 'a usage failure stops the pass; the record and the crashes stay',
      records: [usage('u1', 'notes'), usage('u2', 'notes'), usage('u3', 'notes')],
      crashRecords: [crash('c1')],
      answers: { u2: { status: 503 } },
      sent: ['u1', 'u2'],
      done: ['usage:u1'],
      stopped: true,
    },
    {
      what: 'a service that cannot be reached stops at once',
      records: [usage('u1', 'notes')],
      answers: { u1: { error: 'the site could not be reached' } },
      sent: ['u1'],
      done: [],
      stopped: true,
    },
    {
      what: 'a redirect or a 401 is no answer: stop',
      crashRecords: [crash('c1'), crash('c2')],
      answers: { c1: { status: 302 } },
      sent: ['c1'],
      done: [],
      stopped: true,
    },
    {
      what: 'a crash failure stops the pass',
      crashRecords: [crash('c1'), crash('c2'), crash('c3')],
      answers: { c2: { status: 500 } },
      sent: ['c1', 'c2'],
      done: ['crash:c1'],
      stopped: true,
    },
    {
      what: 'only the first 20 crash records in one pass',
      crashRecords: crashes(23),
      sent: crashes(20).map((c) => c.id),
      done: crashes(20).map((c) => 'crash:' + c.id),
    },
    {
      what: 'a shell that cannot list the usage records: nothing sent, no crash asked for',
      shellAnswers: { usage_records: { reject: 'lock' } },
      crashRecords: [crash('c1')],
      sent: [],
      done: [],
      stopped: true,
    },
    {
      what: 'a confirmation the shell refuses stops the pass before the next record is sent',
      records: [usage('u1', 'notes'), usage('u2', 'notes')],
      shellAnswers: { usage_done: { reject: 'the disk is full' } },
      sent: ['u1'],
      done: ['usage:u1'],
      stopped: true,
    },
  ];
  for (const c of cases) {
    const r = await pass(c);
    assert.deepEqual(r.sent, c.sent, c.what);
    assert.deepEqual(r.done, c.done, c.what);
    assert.equal(r.out.stopped !== null, c.stopped === true, c.what + ': ' + r.out.stopped);
    if (c.stopped && c.records && c.records.length && c.answers) assert.ok(!r.names.includes('crash_records'), c.what);
  }
});

test('what an event carries: the record, nothing of the shell’s own', async () => {
  const events = [];
  const shell = fakeShell({ usage_records: [usage('u1', 'notes')], crash_records: [{ ...crash('c1'), frames: [{ function: 'main' }], extra: 'x' }] });
  await uploadPass({ shell, send: async (e) => (events.push(e), { status: 202 }) });
  assert.deepEqual(events, [
    { type: 'usage', id: 'u1', app: 'notes', at: 1_700_000_000_000, seconds: 61, visits: 2 },
    { type: 'crash', id: 'c1', at: 1_700_000_000_000, kind: 'panic', what: 'Panic', process: 'main', frames: [{ function: 'main' }], count: 1, fingerprint: 'panic|main|Panic||' },
  ]);
});

test('sharing off drops the shell’s records and the hand-off instead of sending; the setting is kept', async () => {
  const storage = fakeStorage();
  assert.equal(readSharing(storage), true);
  writeSharing(storage, false);
  assert.equal(storage.getItem(kShareKey), 'off');
  assert.equal(readSharing(storage), false);

  let on = false;
  const sent = [];
  // Every drop fails: the launcher carries on all the same.
  const shell = fakeShell({ usage_records: [usage('u1', 'notes')], crash_records: [], usage_clear: { reject: 'x' }, crash_clear: { reject: 'y' }, set_handoff: { reject: 'z' } });
  const uploads = createUploads({ shell, sharing: () => on, send: async (e) => (sent.push(e.id), { status: 202 }) });
  await uploads.run();
  assert.deepEqual(shell.calls, [['usage_clear', {}], ['crash_clear', {}], ['set_handoff', { value: null }]]);
  assert.deepEqual(sent, []);
  on = true;
  shell.calls.length = 0;
  await uploads.run();
  assert.deepEqual(sent, ['u1']);
  assert.ok(!shell.names().includes('usage_clear'));
});

test('passes never overlap: a request during a pass makes one more after it', async () => {
  let release;
  const shell = fakeShell({ usage_records: [usage('u1', 'notes')], crash_records: [] });
  let sends = 0;
  const uploads = createUploads({
    shell,
    sharing: () => true,
    send: () => {
      sends += 1;
      return new Promise((r) => {
        release = () => r({ status: 202 });
      });
    },
  });
  const first = uploads.run();
  uploads.run();
  uploads.run();
  await settle();
  assert.equal(sends, 1);
  release();
  await settle();
  assert.equal(sends, 2);
  release();
  await first;
  assert.equal(shell.of('usage_records').length, 2);
});
