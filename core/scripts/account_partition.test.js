'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { source, realm, run } = require('./page_harness.js');

// A stand-in for the page's Storage: the real storage's interface on a Map, keys kept in
// insertion order, methods on the prototype as in a browser.
class Storage {
  constructor(entries = []) {
    Object.defineProperty(this, '_m', { value: new Map(entries) });
  }
  get length() {
    return this._m.size;
  }
  key(i) {
    const keys = [...this._m.keys()];
    return i < keys.length ? keys[i] : null;
  }
  getItem(k) {
    k = String(k);
    return this._m.has(k) ? this._m.get(k) : null;
  }
  setItem(k, v) {
    this._m.set(String(k), String(v));
  }
  removeItem(k) {
    this._m.delete(String(k));
  }
  clear() {
    this._m.clear();
  }
  entries() {
    return Object.fromEntries(this._m);
  }
}

const key = (account, slug) => crypto.createHash('sha256').update(`rowanbrook-pid-marks:${account}:${slug}`).digest('hex');
const A = key('alice', 'notes');
const B = key('bob', 'notes');
const A16 = A.slice(0, 16);
const B16 = B.slice(0, 16);

// The script as the shell renders it for an account key (null: signed out).
const script = (accountKey, slug = 'notes') =>
  source('account_partition.js', {
    __ACCOUNT__: accountKey === null ? 'null' : JSON.stringify(accountKey),
    __SHARE_CACHE__: 'plenfold-share-inbox',
    __SLUG__: slug,
  });

// A page with the given storage; records the cache and database deletions.
function page(storage, accountKey, { top = true, caches = true, idb = true, throwing = false } = {}) {
  const deleted = { caches: [], databases: [] };
  const globals = { Storage };
  if (caches) globals.caches = { delete: async (name) => { deleted.caches.push(name); if (throwing) throw new Error('no'); return true; } };
  if (idb) globals.indexedDB = { deleteDatabase: (name) => { deleted.databases.push(name); if (throwing) throw new Error('no'); } };
  const context = realm(globals);
  Object.defineProperty(context, 'localStorage', { get: () => storage, configurable: true, enumerable: true });
  if (!top) run(context, 'globalThis.top = {};');
  else run(context, 'globalThis.top = globalThis;');
  run(context, script(accountKey));
  return { context, deleted, ls: context.localStorage };
}

test('without plenfold:account:first every key keeps its plain name', () => {
  for (const account of [A, B, null]) {
    const real = new Storage([['x', '1']]);
    const { ls, deleted } = page(real, account);
    assert.equal(ls, real);
    assert.equal(ls.getItem('x'), '1');
    assert.deepEqual(deleted, { caches: [], databases: [] });
    assert.equal(real.getItem('plenfold:account'), null);
  }
});

test('the first account keeps the plain names; another account gets its own prefix', () => {
  const real = new Storage([['plenfold:account:first', A16], ['plenfold:account', A16], ['x', 'from A'], ['y', 'A y']]);
  const a = page(real, A);
  assert.equal(a.ls.getItem('x'), 'from A');
  assert.equal(a.ls.length, 2);

  const b = page(real, B);
  assert.equal(b.ls.getItem('x'), null);
  assert.equal(b.ls.length, 0);
  b.ls.setItem('x', 'from B');
  assert.equal(real.getItem('plenfold@' + B16 + ':x'), 'from B');
  assert.equal(real.getItem('x'), 'from A');
  assert.equal(b.ls.getItem('x'), 'from B');
  assert.equal(b.ls.length, 1);
  assert.equal(b.ls.key(0), 'x');
  assert.equal(b.ls.key(1), null);
  // Under A the keys of B do not show.
  const again = page(real, A);
  assert.equal(again.ls.length, 2);
  assert.deepEqual([again.ls.key(0), again.ls.key(1), again.ls.key(2)], ['x', 'y', null]);

  b.ls.clear();
  assert.deepEqual(real.entries(), {
    'plenfold:account:first': A16,
    'plenfold:account': A16, // the last page loaded was A's
    x: 'from A',
    y: 'A y',
  });
});

test('signed out is its own account, "out"', () => {
  const real = new Storage([['plenfold:account:first', A16], ['x', 'A']]);
  const { ls } = page(real, null);
  ls.setItem('x', 'nobody');
  assert.equal(real.getItem('plenfold@out:x'), 'nobody');
  assert.equal(real.getItem('plenfold:account'), 'out');
  // When the first account is the signed-out state, signed out keeps the plain names.
  const outFirst = new Storage([['plenfold:account:first', 'out'], ['x', 'plain']]);
  assert.equal(page(outFirst, null).ls.getItem('x'), 'plain');
  assert.equal(page(outFirst, A).ls.getItem('x'), null);
});

test('the shared keys are the same for every account', () => {
  const real = new Storage([['plenfold:account:first', A16], ['plenfold:accounts-seen', '2']]);
  const { ls } = page(real, B);
  assert.equal(ls.getItem('plenfold:account:first'), A16);
  assert.equal(ls['plenfold:account'], B16);
  assert.equal(ls.getItem('plenfold:accounts-seen'), '2');
  ls.setItem('plenfold:account:note', 'n');
  assert.equal(real.getItem('plenfold:account:note'), 'n');
  assert.ok('plenfold:account:first' in ls);
  // They are not among the account's own keys, so clear leaves them.
  assert.equal(ls.length, 0);
  ls.clear();
  assert.equal(real.getItem('plenfold:account:note'), 'n');
});

test('property access, in, delete, enumeration and descriptors go through the mapping', () => {
  const real = new Storage([['plenfold:account:first', A16], ['plenfold:account', B16], ['x', 'A']]);
  const { ls, context } = page(real, B);
  ls.colour = 'blue';
  assert.equal(real.getItem('plenfold@' + B16 + ':colour'), 'blue');
  assert.equal(ls.colour, 'blue');
  ls.count = 3;
  assert.equal(ls.count, '3');
  assert.ok('colour' in ls);
  assert.ok(!('x' in ls));
  assert.equal(ls.x, undefined);
  assert.deepEqual(Object.keys(ls), ['colour', 'count']);
  const seen = [];
  for (const k in ls) if (Object.prototype.hasOwnProperty.call(ls, k)) seen.push(k);
  assert.deepEqual(seen, ['colour', 'count']);
  assert.deepEqual(Object.getOwnPropertyDescriptor(ls, 'colour'), { value: 'blue', writable: true, enumerable: true, configurable: true });
  assert.equal(Object.getOwnPropertyDescriptor(ls, 'x'), undefined);
  Object.defineProperty(ls, 'defined', { value: 7 });
  assert.equal(real.getItem('plenfold@' + B16 + ':defined'), '7');
  assert.ok(delete ls.colour);
  assert.equal(real.getItem('plenfold@' + B16 + ':colour'), null);
  assert.ok(!('colour' in ls));
  ls['getItem'] = 'stored';
  assert.equal(typeof ls.getItem, 'function');  // the methods win over a stored name
  assert.equal(ls.getItem('getItem'), 'stored');
  // The view has the storage's prototype and is what window.localStorage is now.
  assert.ok(ls instanceof Storage);
  assert.equal(run(context, 'window.localStorage'), ls);
  const d = Object.getOwnPropertyDescriptor(context, 'localStorage');
  assert.equal(d.configurable, true);
  assert.equal(d.enumerable, true);
  assert.equal(real.getItem('x'), 'A');
  assert.equal(ls.getItem(null), null);
  ls.setItem(null, 'n');
  assert.equal(real.getItem('plenfold@' + B16 + ':null'), 'n');
  assert.throws(() => ls.getItem(), { name: 'TypeError' });
  assert.throws(() => ls.setItem('k'), { name: 'TypeError' });
  assert.throws(() => ls.key(), { name: 'TypeError' });
});

test('keys of other accounts stay hidden from the first account', () => {
  const real = new Storage([
    ['plenfold:account:first', A16],
    ['plenfold@' + B16 + ':x', 'B'],
    ['plenfold@out:y', 'out'],
    ['z', 'A'],
  ]);
  const { ls } = page(real, A);
  assert.equal(ls.length, 1);
  assert.deepEqual(Object.keys(ls), ['z']);
  ls.clear();
  assert.deepEqual(Object.keys(real.entries()).sort(), ['plenfold:account', 'plenfold:account:first', 'plenfold@' + B16 + ':x', 'plenfold@out:y']);
});

test('a change of account deletes the share cache and the reminders database once', () => {
  const real = new Storage([['plenfold:account:first', A16], ['plenfold:account', A16]]);
  assert.deepEqual(page(real, A).deleted, { caches: [], databases: [] });
  const first = page(real, B);
  assert.deepEqual(first.deleted, { caches: ['plenfold-share-inbox'], databases: ['plenfold-reminders:notes'] });
  assert.equal(real.getItem('plenfold:account'), B16);
  assert.deepEqual(page(real, B).deleted, { caches: [], databases: [] });
  assert.equal(page(real, A).deleted.databases.length, 1);
});

test('failures are ignored; frames and pages without storage run unchanged', async () => {
  const real = new Storage([['plenfold:account:first', A16]]);
  const failing = page(real, B, { throwing: true });
  assert.equal(real.getItem('plenfold:account'), B16);
  assert.equal(failing.ls.getItem('x'), null);
  await new Promise((r) => setImmediate(r));

  const missing = page(new Storage([['plenfold:account:first', A16]]), B, { caches: false, idb: false });
  assert.notEqual(missing.ls.constructor, undefined);
  assert.equal(missing.ls.length, 0);

  const frameStorage = new Storage([['plenfold:account:first', A16], ['x', 'A']]);
  const frame = page(frameStorage, B, { top: false });
  assert.equal(frame.ls, frameStorage);
  assert.equal(frame.ls.getItem('x'), 'A');

  const context = realm({ Storage });
  Object.defineProperty(context, 'localStorage', { get: () => { throw new Error('SecurityError'); }, configurable: true });
  run(context, 'globalThis.top = globalThis;');
  assert.doesNotThrow(() => run(context, script(B)));
});
