// The catalog's way to the screen: the kept copy first (at once, also offline), then the
// service's through the shell, which is handed back to the shell to keep.

import { readCatalog } from './catalog.js';

// The kept catalog as `catalog_cached` answers it ({ ok, value }: the body or null), from the
// page's kept.js module when the shell put it there ({ kept }), else asked of the shell; null
// outside the shell.
export function keptAnswer(shell, module) {
  if (!shell.inShell) return null;
  if (module && typeof module === 'object' && 'kept' in module) {
    return Promise.resolve({ ok: true, value: typeof module.kept === 'string' ? module.kept : null });
  }
  return shell.call('catalog_cached');
}

// Asks the shell for the kept catalog (or takes `asked`, the answer to a call made earlier);
// the entries, or null when nothing usable is kept.
export async function keptCatalog(shell, asked = null) {
  const r = await (asked || shell.call('catalog_cached'));
  if (!r.ok || typeof r.value !== 'string') return null;
  return readCatalog(r.value);
}

// Shows the kept catalog, if any; answers how many entries it had. The launcher starts this
// first of all, so the grid is on the screen while the rest of the start goes on.
export async function showKeptCatalog(shell, show, asked = null) {
  if (!shell.inShell) return 0;
  const kept = await keptCatalog(shell, asked);
  if (!kept) return 0;
  show(kept, 'kept');
  return kept.length;
}

// Fetches the catalog through the shell. { entries, body } on a readable 200 answer,
// otherwise { error }.
export async function fetchCatalog(shell, url) {
  const r = await shell.call('shell_fetch', {
    req: { url, method: 'GET', headers: [['accept', 'application/json']], body: null },
  });
  if (!r.ok) return { error: r.error };
  const answer = r.value;
  if (!answer || answer.status !== 200 || typeof answer.body !== 'string') {
    return { error: 'the service answered ' + (answer ? answer.status : 'nothing') };
  }
  const entries = readCatalog(answer.body);
  if (!entries) return { error: 'the service sent no catalog' };
  return { entries, body: answer.body };
}

// The whole pass: `show(entries, source)` is called with the kept entries ('kept') as soon as
// they are read, then with the service's ('service'); the service's body is then kept by the
// shell. `afterKept()` runs once the kept copy has been shown or found missing. Answers
// { kept, fetched, error }: how many entries each source gave and why the service's copy is
// missing.
// `keptShown` is the kept copy's pass (`showKeptCatalog`) when the caller started it earlier.
export async function syncCatalog(shell, url, show, afterKept = () => {}, keptShown = null) {
  const out = { kept: 0, fetched: 0, error: null };
  if (!shell.inShell) return out;
  out.kept = await (keptShown || showKeptCatalog(shell, show));
  afterKept();
  const fetched = await fetchCatalog(shell, url);
  if (fetched.error) {
    out.error = fetched.error;
    return out;
  }
  out.fetched = fetched.entries.length;
  show(fetched.entries, 'service');
  const keep = await shell.call('catalog_keep', {
    answer: { status: 200, etag: null, cacheControl: null, body: fetched.body },
  });
  if (!keep.ok) out.error = 'the shell did not keep the catalog: ' + keep.error;
  return out;
}
