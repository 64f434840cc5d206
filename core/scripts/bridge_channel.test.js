'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { source, realm, run } = require('./page_harness.js');

const ENDPOINT = 'http://plenfold-bridge.localhost/';

// A fetch stand-in: records each call and answers with what the test queued.
function stubFetch() {
  const calls = [];
  const answers = [];
  const fetch = (url, init) => {
    calls.push({ url, init });
    const next = answers.shift() ?? { status: 200, body: '' };
    if (next.throws) throw new Error('fetch threw');
    if (next.reject) return Promise.reject(new Error('network'));
    return Promise.resolve({ status: next.status, text: () => Promise.resolve(next.body) });
  };
  return { fetch, calls, answers };
}

function page(answers = []) {
  const net = stubFetch();
  net.answers.push(...answers);
  const context = realm({ fetch: net.fetch });
  run(context, source('bridge_channel.js', { __ENDPOINT__: JSON.stringify(ENDPOINT) }));
  return { context, net, bridge: context.__PLENFOLD_BRIDGE__ };
}

// Lets the fetch promise chain settle.
const settle = () => new Promise((resolve) => setImmediate(resolve));

test('post sends the message to the endpoint with the fixed request options', () => {
  const { net, bridge } = page();
  bridge.post('{"v":1}');
  assert.equal(net.calls.length, 1);
  assert.equal(net.calls[0].url, ENDPOINT);
  assert.deepEqual(JSON.parse(JSON.stringify(net.calls[0].init)), {
    method: 'POST',
    mode: 'cors',
    credentials: 'omit',
    cache: 'no-store',
    referrerPolicy: 'no-referrer',
    headers: { 'content-type': 'text/plain;charset=UTF-8' },
    body: '{"v":1}',
  });
  assert.equal(bridge.post('x'), undefined);
});

test('type checks throw the page realm\'s TypeError with fixed texts', () => {
  const { context, net, bridge } = page();
  const PageTypeError = run(context, 'TypeError');
  assert.notEqual(PageTypeError, TypeError);
  for (const bad of [1, null, undefined, {}, ['a'], new String('s')]) {
    assert.throws(() => bridge.post(bad), (e) => e instanceof PageTypeError && e.message === 'the bridge carries strings');
  }
  for (const bad of ['f', 1, null, {}, undefined]) {
    assert.throws(() => bridge.listen(bad), (e) => e instanceof PageTypeError && e.message === 'listen takes a function');
  }
  assert.equal(net.calls.length, 0);
});

test('a reply reaches every listener in registration order, past a throwing one', async () => {
  const { bridge } = page([{ status: 200, body: 'reply-1' }]);
  const seen = [];
  bridge.listen((t) => {
    seen.push(['first', t]);
    throw new Error('listener fault');
  });
  bridge.listen((t) => seen.push(['second', t]));
  bridge.listen((t) => seen.push(['third', t]));
  bridge.post('m');
  await settle();
  assert.deepEqual(seen, [['first', 'reply-1'], ['second', 'reply-1'], ['third', 'reply-1']]);
});

test('nothing is delivered for other statuses, empty bodies and failed fetches', async () => {
  const cases = [
    { status: 204, body: '' },
    { status: 500, body: 'ignored' },
    { status: 403, body: 'ignored' },
    { status: 200, body: '' },
    { reject: true },
    { throws: true },
  ];
  for (const answer of cases) {
    const { bridge } = page([answer]);
    const seen = [];
    bridge.listen((t) => seen.push(t));
    assert.doesNotThrow(() => bridge.post('m'));
    await settle();
    assert.deepEqual(seen, [], JSON.stringify(answer));
  }
});

test('delivery runs on the listeners as they were when the reply arrived', async () => {
  const { bridge } = page([{ status: 200, body: 'r' }, { status: 200, body: 's' }]);
  const seen = [];
  let removeSecond;
  bridge.listen((t) => {
    seen.push('a' + t);
    removeSecond();
    bridge.listen((u) => seen.push('c' + u));
  });
  removeSecond = bridge.listen((t) => seen.push('b' + t));
  bridge.post('1');
  await settle();
  assert.deepEqual(seen, ['ar', 'br']);
  bridge.post('2');
  await settle();
  assert.deepEqual(seen, ['ar', 'br', 'as', 'cs']);
});

test('listen\'s remover takes its callback out once and then does nothing', async () => {
  const { bridge } = page([{ status: 200, body: 'x' }, { status: 200, body: 'y' }]);
  const seen = [];
  const cb = (t) => seen.push('cb' + t);
  const other = (t) => seen.push('other' + t);
  const removeFirst = bridge.listen(cb);
  bridge.listen(other);
  bridge.listen(cb);
  removeFirst();
  removeFirst();
  bridge.post('1');
  await settle();
  // The second registration of the same callback and the other listener stay.
  assert.deepEqual(seen, ['otherx', 'cbx']);
});

test('the channel object is frozen and defined once, not writable, configurable or enumerable', () => {
  const { context, bridge } = page();
  const d = Object.getOwnPropertyDescriptor(context, '__PLENFOLD_BRIDGE__');
  assert.equal(d.writable, false);
  assert.equal(d.configurable, false);
  assert.equal(d.enumerable, false);
  assert.ok(Object.isFrozen(bridge));
  assert.deepEqual(Object.keys(bridge).sort(), ['listen', 'post']);

  run(context, 'globalThis.__PLENFOLD_BRIDGE__ = 1; __PLENFOLD_BRIDGE__.post = null;');
  assert.equal(context.__PLENFOLD_BRIDGE__, bridge);
  assert.equal(typeof bridge.post, 'function');
  assert.throws(() => run(context, '"use strict"; globalThis.__PLENFOLD_BRIDGE__ = 1;'));
  assert.throws(() => run(context, 'delete globalThis.__PLENFOLD_BRIDGE__; "use strict"; Object.defineProperty(globalThis, "__PLENFOLD_BRIDGE__", {value: 2});'));
  assert.equal(run(context, 'Object.keys(globalThis).includes("__PLENFOLD_BRIDGE__")'), false);

  // A second run of the script leaves the first channel in place and throws nothing.
  assert.doesNotThrow(() => run(context, source('bridge_channel.js', { __ENDPOINT__: '"http://other/"' })));
  assert.equal(context.__PLENFOLD_BRIDGE__, bridge);
});
