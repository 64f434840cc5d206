import { test } from 'node:test';
import assert from 'node:assert/strict';

import { connectShell, kCommandPrefix, markShell, readinessHandshake } from '../src/shell.js';
import { keptAnswer, showKeptCatalog, syncCatalog } from '../src/sync.js';

const catalog = (...slugs) => JSON.stringify({ entries: slugs.map((s) => ({ slug: s, name: s, themeColor: '#000000' })) });

// A window whose command channel answers from `answers` (a value, an Error-like rejection as
// { reject: text }, or a function of the arguments) and records every call.
function fakeWindow(answers) {
  const calls = [];
  return {
    calls,
    __PLENFOLD_IPC__: {
      invoke(name, args) {
        calls.push([name, args]);
        const short = name.slice(kCommandPrefix.length);
        let a = answers[short];
        if (typeof a === 'function') a = a(args);
        if (a && a.reject !== undefined) return Promise.reject(a.reject);
        return Promise.resolve(a === undefined ? null : a);
      },
    },
  };
}

const url = 'https://api.plenfold.example/v1/catalog';

test('outside the shell nothing is called and the root is not marked', async () => {
  const shell = connectShell({});
  assert.equal(shell.inShell, false);
  const shown = [];
  const out = await syncCatalog(shell, url, (e, s) => shown.push(s));
  assert.deepEqual(out, { kept: 0, fetched: 0, error: null });
  assert.deepEqual(shown, []);
  const attrs = {};
  markShell({ documentElement: { setAttribute: (k, v) => (attrs[k] = v) } }, shell);
  assert.deepEqual(attrs, {});
  assert.deepEqual(await shell.call('shell_info'), { ok: false, error: 'not in the shell' });
});

test('inside the shell the root gets the empty shell attribute', () => {
  const attrs = {};
  markShell({ documentElement: { setAttribute: (k, v) => (attrs[k] = v) } }, connectShell(fakeWindow({})));
  assert.deepEqual(attrs, { 'data-shell': '' });
});

test('kept catalog first, then the service copy, which the shell keeps', async () => {
  const win = fakeWindow({
    catalog_cached: catalog('a', 'b'),
    shell_fetch: { status: 200, headers: [], body: catalog('a', 'b', 'c') },
    catalog_keep: { changed: true, dropped: 0 },
  });
  const shown = [];
  let keptShownBeforeFetch = null;
  const out = await syncCatalog(connectShell(win), url, (e, s) => shown.push([s, e.map((x) => x.slug)]), () => {
    keptShownBeforeFetch = win.calls.length === 1 && shown.length === 1;
  });
  assert.deepEqual(shown, [['kept', ['a', 'b']], ['service', ['a', 'b', 'c']]]);
  assert.equal(keptShownBeforeFetch, true);
  assert.deepEqual(out, { kept: 2, fetched: 3, error: null });
  assert.deepEqual(win.calls.map((c) => c[0]), [
    'plugin:app-host|catalog_cached', 'plugin:app-host|shell_fetch', 'plugin:app-host|catalog_keep',
  ]);
  assert.deepEqual(win.calls[1][1], { req: { url, method: 'GET', headers: [['accept', 'application/json']], body: null } });
  assert.deepEqual(win.calls[2][1], {
    answer: { status: 200, etag: null, cacheControl: null, body: catalog('a', 'b', 'c') },
  });
});

test('when the service cannot be had the kept catalog stays and nothing is kept', async () => {
  const cases = [
    ['transport failure', { reject: 'error sending request' }, 'error sending request'],
    ['server error', { status: 503, headers: [], body: 'busy' }, 'the service answered 503'],
    ['not modified', { status: 304, headers: [], body: '' }, 'the service answered 304'],
    ['not a catalog', { status: 200, headers: [], body: '{"items":[]}' }, 'the service sent no catalog'],
  ];
  for (const [name, fetched, error] of cases) {
    const win = fakeWindow({ catalog_cached: catalog('a'), shell_fetch: fetched });
    const shown = [];
    const out = await syncCatalog(connectShell(win), url, (e, s) => shown.push(s));
    assert.deepEqual(shown, ['kept'], name);
    assert.deepEqual(out, { kept: 1, fetched: 0, error }, name);
    assert.ok(!win.calls.some((c) => c[0].endsWith('catalog_keep')), name);
  }
});

test('a kept pass started earlier is shown once and not asked for again', async () => {
  const win = fakeWindow({
    catalog_cached: catalog('a'),
    shell_fetch: { status: 200, headers: [], body: catalog('a', 'b') },
    catalog_keep: { changed: true, dropped: 0 },
  });
  const shell = connectShell(win);
  const shown = [];
  const show = (e, s) => shown.push(s);
  const early = showKeptCatalog(shell, show);
  const out = await syncCatalog(shell, url, show, () => {}, early);
  assert.deepEqual(shown, ['kept', 'service']);
  assert.deepEqual(out, { kept: 1, fetched: 2, error: null });
  assert.equal(win.calls.filter((c) => c[0].endsWith('catalog_cached')).length, 1);
});

test('an answer asked before the page loaded is the one shown, and not asked again', async () => {
  for (const [cached, want] of [[catalog('a', 'b'), 2], [{ reject: 'lock' }, 0], ['not json', 0]]) {
    const win = fakeWindow({ catalog_cached: cached });
    const shell = connectShell(win);
    const asked = shell.call('catalog_cached');
    const shown = [];
    assert.equal(await showKeptCatalog(shell, (e) => shown.push(e.length), asked), want, JSON.stringify(cached));
    assert.deepEqual(shown, want ? [want] : []);
    assert.equal(win.calls.filter((c) => c[0].endsWith('catalog_cached')).length, 1);
  }
});

test('the kept catalog from the page\'s module is shown without asking; without it the shell is asked', async () => {
  const kept = catalog('a', 'b', 'c');
  for (const [module, want, asked] of [
    [{ kept }, 3, 0], // the shell put the kept catalog in the module
    [{ kept: null }, 0, 0], // the shell keeps none: nothing to ask for either
    [{ kept: 42 }, 0, 0], // not a body: nothing kept
    [null, 2, 1], // the bundle's own module: ask the shell
    [undefined, 2, 1],
    [{}, 2, 1],
  ]) {
    const win = fakeWindow({ catalog_cached: catalog('x', 'y') });
    const shell = connectShell(win);
    const shown = [];
    assert.equal(await showKeptCatalog(shell, (e) => shown.push(e.length), keptAnswer(shell, module)), want,
      JSON.stringify(module));
    assert.equal(win.calls.filter((c) => c[0].endsWith('catalog_cached')).length, asked, JSON.stringify(module));
  }
  assert.equal(keptAnswer(connectShell({}), { kept }), null);
});

test('nothing usable kept: only the service copy is shown', async () => {
  for (const cached of [null, 'not json', 42, { reject: 'lock' }]) {
    const win = fakeWindow({ catalog_cached: cached, shell_fetch: { status: 200, headers: [], body: catalog('z') } });
    const shown = [];
    let afterKept = 0;
    const out = await syncCatalog(connectShell(win), url, (e, s) => shown.push(s), () => afterKept++);
    assert.deepEqual(shown, ['service'], String(cached));
    assert.equal(afterKept, 1);
    assert.equal(out.kept, 0);
  }
});

test('a refused keep is reported, the fetched catalog is still shown', async () => {
  const win = fakeWindow({
    catalog_cached: null,
    shell_fetch: { status: 200, headers: [], body: catalog('a') },
    catalog_keep: { reject: 'TooLarge' },
  });
  const shown = [];
  const out = await syncCatalog(connectShell(win), url, (e, s) => shown.push(s));
  assert.deepEqual(shown, ['service']);
  assert.equal(out.error, 'the shell did not keep the catalog: TooLarge');
});

test('call answers errors as values, whatever the channel rejects with', async () => {
  const shell = connectShell(fakeWindow({ a: { reject: 'unknown app' }, b: { reject: new Error('boom') }, c: 7 }));
  assert.deepEqual(await shell.call('a'), { ok: false, error: 'unknown app' });
  assert.deepEqual(await shell.call('b'), { ok: false, error: 'boom' });
  assert.deepEqual(await shell.call('c'), { ok: true, value: 7 });
  assert.deepEqual(await shell.call('missing'), { ok: true, value: null });
});

// The handshake on a virtual clock: a tick every 250 ms until the root has children.
function virtualTimers() {
  let now = 0;
  const timers = new Map();
  let next = 1;
  return {
    now: () => now,
    setInterval: (f, ms) => (timers.set(next, { f, ms, at: ms }), next++),
    clearInterval: (id) => timers.delete(id),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        now = due[1].at;
        due[1].at += due[1].ms;
        due[1].f();
      }
      now = end;
    },
    pending: () => timers.size,
  };
}

const flush = () => new Promise((r) => setImmediate(r));

test('launcher_ready once the page has rendered; service workers dropped when it answers true', async () => {
  for (const [answer, dropped] of [[true, 2], [false, 0], [{ reject: 'lock' }, 0]]) {
    const win = fakeWindow({ launcher_ready: answer });
    const timers = virtualTimers();
    const root = { firstElementChild: null };
    let unregistered = 0;
    const reg = { unregister: async () => (unregistered++, true) };
    readinessHandshake({
      shell: connectShell(win), root, timers, serviceWorker: { getRegistrations: async () => [reg, reg] },
    });
    timers.advance(1000);
    assert.equal(win.calls.length, 0);
    root.firstElementChild = {};
    timers.advance(250);
    timers.advance(5000);
    await flush();
    await flush();
    assert.deepEqual(win.calls.map((c) => c[0]), ['plugin:app-host|launcher_ready'], String(answer));
    assert.equal(unregistered, dropped, String(answer));
    assert.equal(timers.pending(), 0);
  }
});

test('the handshake gives up after 30 seconds without a rendered page', () => {
  const win = fakeWindow({});
  const timers = virtualTimers();
  const root = { firstElementChild: null };
  readinessHandshake({ shell: connectShell(win), root, timers });
  timers.advance(30250);
  assert.equal(timers.pending(), 0);
  root.firstElementChild = {};
  timers.advance(1000);
  assert.equal(win.calls.length, 0);
});
