import { test } from 'node:test';
import assert from 'node:assert/strict';

import { readEntry } from '../src/catalog.js';
import * as S from '../src/state.js';

const e = (slug, category = 'tools', name = slug) => readEntry({ slug, name, category, themeColor: '#123456' });
const inShell = () => S.initialState({ inShell: true });

test('a kept catalog never replaces the service copy; the service copy replaces a kept one', () => {
  let s = S.withCatalog(inShell(), [e('a')], 'kept');
  assert.equal(s.source, 'kept');
  s = S.withCatalog(s, [e('a'), e('b')], 'service');
  assert.equal(s.source, 'service');
  const late = S.withCatalog(s, [e('old')], 'kept');
  assert.equal(late, s);
  assert.deepEqual(S.visibleApps(late).map((x) => x.slug), ['a', 'b']);
});

test('the status line follows where the catalog came from', () => {
  const cases = [
    ['outside the shell', S.initialState(), /Open Plenfold/],
    ['loading', inShell(), /Loading/],
    ['nothing at all', S.withOffline(inShell()), /could not be loaded/],
    ['kept, offline', S.withOffline(S.withCatalog(inShell(), [e('a')], 'kept')), /Offline/],
    ['kept, still fetching', S.withCatalog(inShell(), [e('a')], 'kept'), /^$/],
    ['fresh', S.withCatalog(S.withOffline(inShell()), [e('a')], 'service'), /^$/],
  ];
  for (const [name, state, line] of cases) assert.match(S.statusLine(state), line, name);
});

test('a chosen category that the new catalog lacks is dropped; choosing it again clears it', () => {
  let s = S.withCatalog(inShell(), [e('a', 'game'), e('b', 'tools')], 'kept');
  s = S.withCategory(s, 'game');
  assert.deepEqual(S.visibleApps(s).map((x) => x.slug), ['a']);
  assert.equal(S.withCategory(s, 'game').category, '');
  s = S.withCatalog(s, [e('b', 'tools')], 'service');
  assert.equal(s.category, '');
  assert.deepEqual(S.visibleApps(s).map((x) => x.slug), ['b']);
});

test('searching or choosing a category shows the apps view', () => {
  const s = S.withView(inShell(), 'settings');
  assert.equal(S.withQuery(s, 'x').view, 'apps');
  assert.equal(S.withCategory(s, 'x').view, 'apps');
  assert.equal(S.withView(s, 'nowhere'), s);
});

test('open apps: only a list of strings counts; unknown slugs are shown by slug', () => {
  let s = S.withCatalog(inShell(), [e('notes', 'p', 'Notes')], 'service');
  for (const bad of [null, 'notes', [1], {}]) assert.equal(S.withOpenApps(s, bad), s);
  s = S.withOpenApps(s, ['zeta', 'notes']);
  assert.deepEqual(s.open, ['notes', 'zeta']);
  // The same windows again (in any order) leave the state as it was, so nothing is drawn again.
  assert.equal(S.withOpenApps(s, ['notes', 'zeta']), s);
  assert.notEqual(S.withOpenApps(s, ['notes']), s);
  assert.deepEqual(S.openEntries(s).map((x) => x.name), ['Notes', 'zeta']);
  // Open tools follow the apps, marked as tools; a bad answer leaves them alone.
  s = S.withCatalog(s, [e('notes', 'p', 'Notes'), e('convert', 'p', 'Convert')], 'service');
  for (const bad of [null, [2]]) assert.equal(S.withOpenTools(s, bad), s);
  s = S.withOpenTools(s, ['convert']);
  assert.equal(S.withOpenTools(s, ['convert']), s);
  assert.deepEqual(
    S.openEntries(s).map((x) => [x.name, x.tool]),
    [['Notes', false], ['zeta', false], ['Convert', true]],
  );
});

test('appearance: only the three modes, read back from storage', () => {
  const store = new Map();
  const storage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, v) };
  assert.equal(S.readAppearance(storage), 'system');
  S.writeAppearance(storage, 'dark');
  assert.equal(S.readAppearance(storage), 'dark');
  store.set(S.kAppearanceKey, 'Dark');
  assert.equal(S.readAppearance(storage), 'system');
  const throwing = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('full'); } };
  assert.equal(S.readAppearance(throwing), 'system');
  S.writeAppearance(throwing, 'light');
  assert.equal(S.readAppearance(null), 'system');
  const s = inShell();
  assert.equal(S.withAppearance(s, 'light').appearance, 'light');
  assert.equal(S.withAppearance(s, 'sepia'), s);
  assert.equal(S.initialState({ appearance: 'sepia' }).appearance, 'system');
});

test('start at login and version from the shell answers', () => {
  const s = inShell();
  assert.deepEqual(S.withAutostart(s, { supported: true, enabled: true }).autostart, { supported: true, enabled: true });
  assert.deepEqual(S.withAutostart(s, { supported: 'yes', enabled: 1 }).autostart, { supported: false, enabled: false });
  assert.equal(S.withAutostart(s, null), s);
  assert.equal(S.withVersion(s, { version: '0.3.4' }).version, '0.3.4');
  assert.equal(S.withVersion(s, { version: 3 }), s);
});

test('idle sleep: only the shell\'s fixed choices are drawn, read from its answer and the radio values', () => {
  const s = inShell();
  assert.deepEqual(s.idleSleep, { minutes: 30, overridden: false, known: false });
  const cases = [
    [{ minutes: 5, overridden: false }, { minutes: 5, overridden: false, known: true }],
    [{ minutes: 0, overridden: true }, { minutes: 0, overridden: true, known: true }],
    [{ minutes: 60, overridden: 'yes' }, { minutes: 60, overridden: false, known: true }],
  ];
  for (const [answer, drawn] of cases) assert.deepEqual(S.withIdleSleep(s, answer).idleSleep, drawn, JSON.stringify(answer));
  for (const bad of [null, 30, {}, { minutes: 45 }, { minutes: '30' }, { minutes: -5 }, { minutes: null }]) {
    assert.equal(S.withIdleSleep(s, bad), s, JSON.stringify(bad));
  }
  const values = [['5', 5], ['15', 15], ['30', 30], ['60', 60], ['0', 0], ['45', null], ['', null], ['030', null],
    [' 5', null], ['5.0', null], [5, null], [undefined, null]];
  for (const [value, minutes] of values) assert.equal(S.idleSleepChoice(value), minutes, String(value));
});
