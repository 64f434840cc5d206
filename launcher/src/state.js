// The launcher's view state and the changes it goes through. Pure: every change answers a new
// state; main.js draws whatever state it is given.

import { categoriesOf, findApps } from './catalog.js';

export const kAppearances = ['system', 'light', 'dark'];

// The accent colours the person can pick; each is told to the shell for its windows.
export const kAccents = [
  { id: 'blue', label: 'Blue', accentLight: '#3558d6', accentDark: '#8ea6ff', barLight: '#f6f7f9', barDark: '#16181d' },
  { id: 'green', label: 'Green', accentLight: '#1f7a4d', accentDark: '#6fd3a0', barLight: '#f4f8f5', barDark: '#141a17' },
  { id: 'purple', label: 'Purple', accentLight: '#7a35d6', accentDark: '#c3a0ff', barLight: '#f7f5fa', barDark: '#18151d' },
  { id: 'orange', label: 'Orange', accentLight: '#b4530a', accentDark: '#ffb070', barLight: '#faf6f2', barDark: '#1d1814' },
];

export function accentOf(id) {
  return kAccents.find((a) => a.id === id) || kAccents[0];
}

// The four colours `set_theme_colors` takes for an accent.
export function themeColoursOf(id) {
  const { accentLight, accentDark, barLight, barDark } = accentOf(id);
  return { accentLight, accentDark, barLight, barDark };
}

// How long an unused app window keeps its page, in minutes (0: never): the choices the shell
// takes, and the one it starts with.
export const kIdleSleepChoices = [5, 15, 30, 60, 0];
export const kIdleSleepDefault = 30;

export function initialState({ inShell = false, appearance = 'system', sharing = true, accent = 'blue' } = {}) {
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
    // The shell's idle time as `idle_sleep` answered it; `known` once it has.
    idleSleep: { minutes: kIdleSleepDefault, overridden: false, known: false },
    version: '',
    grants: [], // the person's decisions, as list_grants answered them
    own: [], // the person's own apps, as grid entries (ownapps.js)
    sharing: sharing !== false, // usage and crash reports go to the service
    accent: accentOf(accent).id,
    access: [], // what the system lets the shell do, as system_access answered it
    focusSlug: '', // the tile that takes the keyboard in the grid
  };
}

export function withCatalog(state, entries, source) {
  // A kept copy never replaces the service's own.
  if (source === 'kept' && state.source === 'service') return state;
  const next = { ...state, entries, source };
  if (source === 'service') next.offline = false;
  if (next.category !== '' && !allEntries(next).some((e) => e.category === next.category)) next.category = '';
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

function sameList(a, b) {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

// The open app windows as `list_apps` reported them; anything that is not a list of strings
// leaves the known list alone. The same list again is the same state: the launcher asks every
// few seconds, and a new list would draw the whole grid again under the person's pointer.
export function withOpenApps(state, slugs) {
  if (!Array.isArray(slugs) || !slugs.every((s) => typeof s === 'string')) return state;
  const open = [...slugs].sort();
  return sameList(open, state.open) ? state : { ...state, open };
}

// The open tool windows as `list_tools` reported them, kept like the apps.
export function withOpenTools(state, slugs) {
  if (!Array.isArray(slugs) || !slugs.every((s) => typeof s === 'string')) return state;
  const openTools = [...slugs].sort();
  return sameList(openTools, state.openTools) ? state : { ...state, openTools };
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

// The shell's answer to `idle_sleep`; anything that is not one of the choices leaves the state.
export function withIdleSleep(state, answer) {
  if (!answer || typeof answer !== 'object' || !kIdleSleepChoices.includes(answer.minutes)) return state;
  return { ...state, idleSleep: { minutes: answer.minutes, overridden: answer.overridden === true, known: true } };
}

// The choice a radio button's value names, or null.
export function idleSleepChoice(value) {
  const minutes = typeof value === 'string' && /^[0-9]{1,2}$/.test(value) ? Number(value) : NaN;
  return kIdleSleepChoices.includes(minutes) ? minutes : null;
}

export function withVersion(state, info) {
  return info && typeof info.version === 'string' ? { ...state, version: info.version } : state;
}

export function withOwnApps(state, own) {
  return Array.isArray(own) ? { ...state, own } : state;
}

export function withSharing(state, on) {
  return { ...state, sharing: on === true };
}

export function withAccent(state, id) {
  return { ...state, accent: accentOf(id).id };
}

export function withAccess(state, answer) {
  if (!answer || !Array.isArray(answer.access)) return state;
  return { ...state, access: answer.access.filter((a) => a && typeof a.capability === 'string' && typeof a.state === 'string') };
}

// Every app the launcher can show: the person's own first, then the catalog's (a catalog entry
// never hides an own app of the same slug).
export function allEntries(state) {
  if (state.own.length === 0) return state.entries;
  const mine = new Set(state.own.map((e) => e.slug));
  return state.own.concat(state.entries.filter((e) => !mine.has(e.slug)));
}

export function entryOf(state, slug) {
  return allEntries(state).find((e) => e.slug === slug) || null;
}

// What the grid shows for a state.
export function visibleApps(state) {
  return findApps(allEntries(state), { query: state.query, category: state.category });
}

export function categories(state) {
  return categoriesOf(allEntries(state));
}

// The open apps as entries (an open app missing from the catalog is shown by its slug).
// What "Open now" lists: the open apps, then the open tools (marked `tool`).
export function openEntries(state) {
  const named = (slug) => entryOf(state, slug) || { slug, name: slug };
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

export const kAccentKey = 'plenfold:launcher:accent:v1';

export function readAccent(storage) {
  try {
    return accentOf(storage && storage.getItem(kAccentKey)).id;
  } catch {
    return kAccents[0].id;
  }
}

export function writeAccent(storage, id) {
  try {
    if (storage) storage.setItem(kAccentKey, id);
  } catch {
    // The setting lasts for this page only.
  }
}
