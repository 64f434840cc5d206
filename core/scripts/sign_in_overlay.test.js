'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { source, realm, run } = require('./page_harness.js');

// Just enough of a document for the notice: elements with ids, attributes, style and children.
function documentStandIn(withBody) {
  const byId = new Map();
  const element = (tag) => ({
    tag,
    id: '',
    attributes: {},
    style: {},
    children: [],
    textContent: '',
    setAttribute(name, value) {
      this.attributes[name] = String(value);
    },
    appendChild(child) {
      this.children.push(child);
      if (child.id) byId.set(child.id, child);
      return child;
    },
  });
  const root = element('html');
  const body = withBody ? element('body') : null;
  return {
    root,
    body,
    document: {
      documentElement: root,
      body,
      createElement: element,
      getElementById: (id) => byId.get(id) || null,
    },
  };
}

test('the notice is added once, to the body or else the document element', () => {
  for (const withBody of [true, false]) {
    const page = documentStandIn(withBody);
    const context = realm({ document: page.document });
    run(context, source('sign_in_overlay.js', {}));
    run(context, source('sign_in_overlay.js', {}));
    const parent = withBody ? page.body : page.root;
    assert.equal(parent.children.length, 1);
    const notice = parent.children[0];
    assert.equal(notice.tag, 'div');
    assert.equal(notice.id, '__plenfold-signing-in');
    assert.deepEqual(notice.attributes, { role: 'status' });
    assert.equal(notice.textContent, 'Signing in with Plenfold\u2026');
    assert.deepEqual(notice.style, {
      position: 'fixed',
      left: '50%',
      bottom: '32px',
      transform: 'translateX(-50%)',
      zIndex: '2147483647',
      padding: '12px 20px',
      borderRadius: '999px',
      font: '600 15px system-ui,sans-serif',
      background: 'Canvas',
      color: 'CanvasText',
      border: '1px solid GrayText',
      maxWidth: '90vw',
    });
  }
});
