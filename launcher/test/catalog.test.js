import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import {
  actionOf, categoriesOf, findApps, initialOf, isSlug, kDefaultColour, readCatalog, readEntry,
} from '../src/catalog.js';

const demo = readFileSync(fileURLToPath(new URL('../../tools/demo-service/site/catalog.json', import.meta.url)), 'utf8');

const entry = (slug, more = {}) => ({ slug, name: slug.toUpperCase(), themeColor: '#112233', ...more });

test('the demo catalog reads whole, in order', () => {
  const entries = readCatalog(demo);
  assert.deepEqual(entries.map((e) => e.slug), [
    'notes', 'timer', 'photo-booth', 'exporter', 'links', 'star-chart', 'tap-tiles', 'unit-converter',
  ]);
  assert.equal(entries[0].name, 'Notes');
  assert.equal(entries[0].themeColor, '#f2b705');
  assert.equal(entries[0].category, 'productivity');
});

test('bodies that are not catalogs give nothing', () => {
  for (const body of ['', 'not json', '[]', '{}', '{"entries":{}}', 'null', '{"entries":"x"}', null, 42]) {
    assert.equal(readCatalog(body), null, String(body));
  }
  assert.deepEqual(readCatalog('{"entries":[]}'), []);
});

test('entries that cannot be shown are left out; the first of one slug wins', () => {
  const entries = readCatalog({
    entries: [
      entry('a'),
      entry('a', { name: 'Second A' }),
      { slug: 'Bad', name: 'Upper' },
      { slug: 'xn--a', name: 'Punycode' },
      { slug: 'b', name: '   ' },
      { slug: 'c' },
      'string',
      null,
      [entry('d')],
      entry('e', { name: '  Spaced  ' }),
    ],
  });
  assert.deepEqual(entries.map((e) => [e.slug, e.name]), [['a', 'A'], ['e', 'Spaced']]);
});

test('a missing or malformed theme colour falls back; upper case is read as lower case', () => {
  const cases = [
    [undefined, kDefaultColour],
    ['red', kDefaultColour],
    ['#abc', kDefaultColour],
    ['#A0B0C0', '#a0b0c0'],
    ['#a0b0c0', '#a0b0c0'],
    [7, kDefaultColour],
  ];
  for (const [given, shown] of cases) {
    assert.equal(readEntry(entry('x', { themeColor: given })).themeColor, shown, String(given));
  }
});

test('the slug rule', () => {
  for (const s of ['a', '0-x', 'a'.repeat(63), 'u-k7m2p9qr-x4t8v2w6n3zc']) assert.ok(isSlug(s), s);
  for (const s of ['', '-a', 'a-', 'A', 'xn--a', 'a'.repeat(64), 'a_b', 'a.b', 7]) assert.ok(!isSlug(s), String(s));
});

test('categories are listed once each, by label', () => {
  const entries = readCatalog(demo);
  assert.deepEqual(categoriesOf(entries).map((c) => c.label), [
    'Education', 'Games', 'Photo', 'Productivity', 'Reference', 'Tools',
  ]);
  assert.deepEqual(categoriesOf([readEntry(entry('a', { category: 'home-office' })), readEntry(entry('b'))]), [
    { id: 'home-office', label: 'Home office' }, { id: '', label: 'Other' },
  ]);
});

test('search: every word must match; name prefixes first; accents and case ignored', () => {
  const entries = readCatalog(demo);
  const slugs = (q, category = '') => findApps(entries, { query: q, category }).map((e) => e.slug);
  assert.deepEqual(slugs('notes'), ['notes']);
  assert.deepEqual(slugs('NOTES'), ['notes']);
  assert.deepEqual(slugs('  '), entries.map((e) => e.slug));
  // "t" begins Timer, Tap Tiles; it occurs in many more.
  assert.deepEqual(slugs('t').slice(0, 2), ['timer', 'tap-tiles']);
  // Words are found in the description and the category's label too.
  assert.deepEqual(slugs('camera'), ['photo-booth']);
  assert.deepEqual(slugs('games'), ['tap-tiles']);
  assert.deepEqual(slugs('download spreadsheet'), ['exporter']);
  assert.deepEqual(slugs('download notes'), []);
  assert.deepEqual(slugs('', 'productivity'), ['notes', 'timer', 'exporter']);
  assert.deepEqual(slugs('timer', 'game'), []);
  const cafe = [readEntry(entry('cafe', { name: 'Café Finder' }))];
  assert.equal(findApps(cafe, { query: 'cafe' }).length, 1);
  assert.equal(findApps(cafe, { query: 'CAFÉ f' }).length, 1);
});

test('what picking an entry does', () => {
  const entries = Object.fromEntries(readCatalog(demo).map((e) => [e.slug, e]));
  assert.equal(actionOf(entries.notes), 'app');
  assert.equal(actionOf(entries['star-chart']), 'update');
  assert.equal(actionOf(entries['unit-converter']), 'tool');
  assert.equal(actionOf(readEntry(entry('x', { opens: 'unsupported', installable: 'web' }))), 'unsupported');
});

test('initials', () => {
  assert.equal(initialOf('notes'), 'N');
  assert.equal(initialOf('  émoji'), 'É');
  assert.equal(initialOf('😀 smile'), '😀');
  assert.equal(initialOf(''), '?');
});
