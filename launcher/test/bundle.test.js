// The bundle as the shell embeds it: every file under src/ is compressed into the program
// as it is (tools/embed-launcher), and the launcher's content security policy allows only
// the bundle's own files and the hashes of its scripts. An inline script, style or event
// handler in a page would be blocked at run time, so none may be in src/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const src = join(dirname(fileURLToPath(import.meta.url)), '..', 'src');

// Every file under `dir`, as paths relative to src/, sorted.
function files(dir = src) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...files(path));
    else found.push(relative(src, path));
  }
  return found;
}

// What in a page the policy would block, or null.
function inlineContent(html) {
  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) return 'inline script';
  if (/<style[\s>]/i.test(html) || /\sstyle=/i.test(html)) return 'inline style';
  if (/\son[a-z]+=/i.test(html)) return 'inline event handler';
  return null;
}

test('no page of the bundle holds an inline script, style or event handler', () => {
  const pages = files().filter((name) => name.endsWith('.html'));
  assert.ok(pages.includes('index.html'), 'src/ holds the launcher page');
  for (const name of pages) assert.equal(inlineContent(readFileSync(join(src, name), 'utf8')), null, name);
});

test('the inline check tells inline content from references to files', () => {
  const cases = [
    ['module script from a file', '<script type="module" src="/main.js"></script>', null],
    ['stylesheet from a file', '<link rel="stylesheet" href="/launcher.css">', null],
    ['data attribute named like a handler', '<div data-onclick="x">', null],
    ['script element with a body', '<script>alert(1)</script>', 'inline script'],
    ['module script with a body, upper case', '<SCRIPT type="module">go()</SCRIPT>', 'inline script'],
    ['style element', '<style>body { color: red }</style>', 'inline style'],
    ['style element with attributes', '<style media="screen">p {}</style>', 'inline style'],
    ['style attribute', '<p class="a" style="color: red">', 'inline style'],
    ['event handler attribute', '<button type="button" onclick="go()">', 'inline event handler'],
    ['event handler attribute, upper case', '<body ONLOAD="go()">', 'inline event handler'],
  ];
  for (const [name, html, want] of cases) assert.equal(inlineContent(html), want, name);
});
