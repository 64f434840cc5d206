'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { source, realm, run } = require('./page_harness.js');

const INFO = {
  version: '0.3.4',
  protocol: 1,
  platform: 'windows',
  store: 'direct',
  capabilities: { 'notify.ask': { version: 1, state: 'ready' }, camera: { version: 1, state: 'needs_permission' } },
  account: null,
};

// The script as the shell writes it: the info text as a JSON string literal.
const script = (literal) => source('shell_info.js', { __SHELL_INFO__: literal });

test('the shell info object is defined on window, deeply frozen', () => {
  const context = realm();
  run(context, script(JSON.stringify(JSON.stringify(INFO))));
  const info = context.window.__PLENFOLD_SHELL__;
  assert.deepEqual(JSON.parse(JSON.stringify(info)), INFO);
  const d = Object.getOwnPropertyDescriptor(context, '__PLENFOLD_SHELL__');
  assert.equal(d.writable, false);
  assert.equal(d.configurable, false);
  assert.equal(d.enumerable, true);
  for (const o of [info, info.capabilities, info.capabilities['notify.ask'], info.capabilities.camera]) {
    assert.ok(Object.isFrozen(o));
  }
  run(context, 'window.__PLENFOLD_SHELL__ = {}; __PLENFOLD_SHELL__.capabilities.camera.state = "ready";');
  assert.equal(context.__PLENFOLD_SHELL__, info);
  assert.equal(info.capabilities.camera.state, 'needs_permission');
  assert.throws(() => run(context, '"use strict"; __PLENFOLD_SHELL__.version = "9";'));
});

test('the fallback literal gives an empty frozen object', () => {
  const context = realm();
  run(context, script('"{}"'));
  assert.deepEqual(Object.keys(context.__PLENFOLD_SHELL__), []);
  assert.ok(Object.isFrozen(context.__PLENFOLD_SHELL__));
});

test('errors are swallowed: bad text, a second run, a page without window', () => {
  const bad = realm();
  assert.doesNotThrow(() => run(bad, script('"{not json"')));
  assert.equal(Object.getOwnPropertyDescriptor(bad, '__PLENFOLD_SHELL__'), undefined);

  const twice = realm();
  run(twice, script(JSON.stringify(JSON.stringify(INFO))));
  const first = twice.__PLENFOLD_SHELL__;
  assert.doesNotThrow(() => run(twice, script('"{}"')));
  assert.equal(twice.__PLENFOLD_SHELL__, first);

  const vm = require('node:vm');
  const noWindow = vm.createContext({});
  assert.doesNotThrow(() => vm.runInContext(script('"{}"'), noWindow));
});
