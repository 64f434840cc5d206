import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createIconSource, pinName, pinToAppMenu, pngDataUrl } from '../src/shortcuts.js';

const shellAnswering = (answers, calls = []) => ({
  inShell: true,
  async call(name, args) {
    calls.push([name, args]);
    return answers[name] ?? { ok: false, error: 'no answer' };
  },
});

test('icon bytes become a data address; anything else gives none', () => {
  assert.equal(pngDataUrl([0x89, 0x50, 0x4e, 0x47]), 'data:image/png;base64,iVBORw==');
  for (const bad of [null, [], [256], [-1], [1.5], ['1'], 'iVBOR']) assert.equal(pngDataUrl(bad), null, String(bad));
});

test('each app is asked for once it has answered, and a refusal shows no icon', async () => {
  const calls = [];
  const icons = createIconSource(shellAnswering({ app_icon: { ok: true, value: [1, 2, 3] } }, calls));
  assert.equal(await icons('notes'), 'data:image/png;base64,AQID');
  assert.equal(await icons('notes'), 'data:image/png;base64,AQID');
  assert.deepEqual(calls, [['app_icon', { slug: 'notes' }]]);
  const none = createIconSource(shellAnswering({ app_icon: { ok: true, value: null } }));
  assert.equal(await none('notes'), null);
  // A refusal is asked again: the shell learns the app once it has kept the catalog.
  const refusedCalls = [];
  const refused = createIconSource(shellAnswering({ app_icon: { ok: false, error: 'unknown app' } }, refusedCalls));
  assert.equal(await refused('notes'), null);
  assert.equal(await refused('notes'), null);
  assert.equal(refusedCalls.length, 2);
  const outside = createIconSource({ inShell: false, call: () => assert.fail('no call outside the shell') });
  assert.equal(await outside('notes'), null);
});

test('pinning sends a name the shell takes and reports the outcome', async () => {
  assert.equal(pinName('  Daily Notes  '), 'Daily Notes');
  assert.equal(pinName('é'.repeat(61)), 'é'.repeat(60));
  const calls = [];
  const ok = await pinToAppMenu(shellAnswering({ pin_shortcut: { ok: true, value: true } }, calls), {
    slug: 'notes', name: 'x'.repeat(70),
  });
  assert.deepEqual(ok, { pinned: true, message: 'Pinned to the app menu' });
  assert.deepEqual(calls, [['pin_shortcut', { slug: 'notes', name: 'x'.repeat(60) }]]);
  const none = await pinToAppMenu(shellAnswering({ pin_shortcut: { ok: true, value: false } }), { slug: 'notes', name: '' });
  assert.equal(none.pinned, false);
  const refused = await pinToAppMenu(shellAnswering({ pin_shortcut: { ok: false, error: 'unknown app' } }), {
    slug: 'notes', name: 'Notes',
  });
  assert.deepEqual(refused, { pinned: false, message: 'Not pinned: unknown app' });
});
