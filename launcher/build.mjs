// Builds the launcher bundle: the files under src/ become ../launcher-dist/, which the shell's
// build compresses into the program. launcher-dist/ is committed, so a build without Node
// still has the bundle; `node build.mjs --check` fails when it is out of date.
//
//   node build.mjs [--check] [--out <dir>]

import { readdirSync, readFileSync, mkdirSync, rmSync, writeFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const src = join(here, 'src');
const args = process.argv.slice(2);
const check = args.includes('--check');
const outAt = args.indexOf('--out');
const out = outAt >= 0 ? args[outAt + 1] : join(here, '..', 'launcher-dist');

// Every file under `base`, as paths relative to it, sorted.
function files(base, dir = base) {
  const found = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...files(base, path));
    else found.push(relative(base, path));
  }
  return found;
}

// No inline script or style may reach the bundle: the launcher's content security policy
// allows only the bundle's own files.
function checkNoInline(name, text) {
  if (!name.endsWith('.html')) return;
  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(text)) throw new Error(name + ': inline script');
  if (/<style[\s>]/i.test(text) || /\sstyle=/i.test(text)) throw new Error(name + ': inline style');
  if (/\son[a-z]+=/i.test(text)) throw new Error(name + ': inline event handler');
}

const wanted = new Map();
for (const name of files(src)) {
  const bytes = readFileSync(join(src, name));
  checkNoInline(name, bytes.toString('utf8'));
  wanted.set(name, bytes);
}

if (check) {
  let present = [];
  try {
    present = files(out);
  } catch {
    present = [];
  }
  const stale = [];
  for (const [name, bytes] of wanted) {
    if (!present.includes(name) || !readFileSync(join(out, name)).equals(bytes)) stale.push(name);
  }
  for (const name of present) if (!wanted.has(name)) stale.push(name + ' (not in src)');
  if (stale.length > 0) {
    console.error('launcher-dist is out of date; run `node launcher/build.mjs`: ' + stale.join(', '));
    process.exit(1);
  }
  console.log('launcher-dist matches launcher/src (' + wanted.size + ' files)');
} else {
  rmSync(out, { recursive: true, force: true });
  for (const [name, bytes] of wanted) {
    mkdirSync(dirname(join(out, name)), { recursive: true });
    writeFileSync(join(out, name), bytes);
  }
  console.log('launcher-dist: ' + wanted.size + ' files');
}
