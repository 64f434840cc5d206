// Runs a page script the way the shell injects it: placeholders filled in, inside a fresh
// realm whose global object is also `window`, with a stand-in for fetch.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

function source(name, replacements) {
  let text = fs.readFileSync(path.join(__dirname, name), 'utf8');
  for (const [placeholder, value] of Object.entries(replacements)) {
    text = text.split(placeholder).join(value);
  }
  return text;
}

// A realm with `window` and the given globals (fetch, ...).
function realm(globals = {}) {
  const context = vm.createContext({ ...globals });
  vm.runInContext('globalThis.window = globalThis;', context);
  return context;
}

// Runs text in the realm and gives its completion value.
function run(context, text) {
  return vm.runInContext(text, context);
}

module.exports = { source, realm, run };
