// The launcher's view state and the changes it goes through. Pure: every change answers a new
// state; main.js draws whatever state it is given.

import { categoriesOf, findApps } from './catalog.js';

export const kAppearances = ['system', 'light', 'dark'];

export function initialState({ inShell = false, appearance = 'system' } = {}) {
  return {
    inShell,
    view: 'apps', // 'apps' or 'settings'
    entries: [],
    source: 'none', // where the entries came from: 'none', 'kept' or 'service'
    offline: false, // the service's copy could not be had
    query: '',
    category: '', // '' = every category
    open: [], // slugs of the open app windows
    openTools: [], // slugs of the open tool windows
    notice: '', // one line for the person, e.g. why an app did not open
    appearance: kAppearances.includes(appearance) ? appearance : 'system',
    autostart: { supported: false, enabled: false },
    version: '',
    grants: [], // the person's decisions, as list_grants answered them
  };
}

export function withCatalog(state, entries, source) {
  // A kept copy never replaces the service's own.
  if (source === 'kept' && state.source === 'service') return state;
  const next = { ...state, entries, source };
  if (source === 'service') next.offline = false;
  if (next.category !== '' && !entries.some((e) => e.category === next.category)) next.category = '';
  return next;
}

export function withOffline(state) {
  return { ...state, offline: true };
}

export function withQuery(state, query) {
  return { ...state, query: String(query), view: 'apps' };
}

export function withCategory(state, category) {
  return { ...state, category: state.category === category ? '' : category, view: 'apps' };
}

// The open app windows as `list_apps` reported them; anything that is not a list of strings
// leaves the known list alone.
export function withOpenApps(state, slugs) {
  if (!Array.isArray(slugs) || !slugs.every((s) => typeof s === 'string')) return state;
  return { ...state, open: [...slugs].sort() };
}

// The open tool windows as `list_tools` reported them, kept like the apps.
export function withOpenTools(state, slugs) {
  if (!Array.isArray(slugs) || !slugs.every((s) => typeof s === 'string')) return state;
  return { ...state, openTools: [...slugs].sort() };
}

export function withView(state, view) {
  return view === 'apps' || view === 'settings' ? { ...state, view } : state;
}

export function withNotice(state, notice) {
  return { ...state, notice: String(notice) };
}

export function withAppearance(state, appearance) {
  return kAppearances.includes(appearance) ? { ...state, appearance } : state;
}

export function withAutostart(state, answer) {
  if (!answer || typeof answer !== 'object') return state;
  return { ...state, autostart: { supported: answer.supported === true, enabled: answer.enabled === true } };
}

export function withVersion(state, info) {
  return info && typeof info.version === 'string' ? { ...state, version: info.version } : state;
}

// What the grid shows for a state.
export function visibleApps(state) {
  return findApps(state.entries, { query: state.query, category: state.category });
}

export function categories(state) {
  return categoriesOf(state.entries);
}

// The open apps as entries (an open app missing from the catalog is shown by its slug).
// What "Open now" lists: the open apps, then the open tools (marked `tool`).
export function openEntries(state) {
  const named = (slug) => state.entries.find((e) => e.slug === slug) || { slug, name: slug };
  return [
    ...state.open.map((slug) => ({ ...named(slug), tool: false })),
    ...(state.openTools || []).map((slug) => ({ ...named(slug), tool: true })),
  ];
}

// The status line under the search field.
export function statusLine(state) {
  if (!state.inShell) return 'Open Plenfold to see its apps. This page alone cannot reach them.';
  if (state.source === 'none') return state.offline ? 'The apps could not be loaded. Check your connection.' : 'Loading apps…';
  if (state.offline) return 'Offline: showing the apps from your last visit.';
  return '';
}

// The appearance setting kept in the page's storage.
export const kAppearanceKey = 'plenfold:launcher:appearance';

export function readAppearance(storage) {
  try {
    const v = storage && storage.getItem(kAppearanceKey);
    return kAppearances.includes(v) ? v : 'system';
  } catch {
    return 'system';
  }
}

export function writeAppearance(storage, appearance) {
  try {
    if (storage) storage.setItem(kAppearanceKey, appearance);
  } catch {
    // Storage full or off: the setting lasts for this page only.
  }
}
