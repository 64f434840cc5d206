// The launcher page: draws the state and turns the person's actions into host commands.

import { apiOrigin, catalogPath, webOrigin } from './config.js';
import { createAccount } from './account.js';
import { actionOf, categoryLabel, initialOf } from './catalog.js';
import { createAccountReports, createAppSignIns, createReminders } from './duties.js';
import { connectShell, markShell, readinessHandshake } from './shell.js';
import { syncCatalog } from './sync.js';
import * as S from './state.js';

// The launcher's own accent and bar colours, told to the shell for its windows.
const kThemeColours = { accentLight: '#3558d6', accentDark: '#8ea6ff', barLight: '#f6f7f9', barDark: '#16181d' };
const kOpenAppsEveryMs = 2000;
const kAppSignInEveryMs = 600;
const kRemindersEveryMs = 20000;
const kRemindersWantedKey = 'plenfold:launcher:reminders:v1';

const shell = connectShell(window);
markShell(document, shell);

let state = S.initialState({ inShell: shell.inShell, appearance: S.readAppearance(safeStorage()) });
const root = document.getElementById('root');
root.append(document.getElementById('launcher-template').content.cloneNode(true));
const $ = (id) => document.getElementById(id);
const tileTemplate = $('tile-template');

const timers = {
  now: () => Date.now(),
  setTimeout: (f, ms) => window.setTimeout(f, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  setInterval: (f, ms) => window.setInterval(f, ms),
  clearInterval: (id) => window.clearInterval(id),
};
const reportAccount = createAccountReports(shell);
let accountView = { status: 'out', user: null, notice: '' };
const account = createAccount({
  shell,
  storage: safeStorage() || memoryStorage(),
  clock: timers,
  crypto: window.crypto,
  webOrigin,
  apiOrigin,
  onChange: (v) => {
    const before = accountView;
    accountView = v;
    draw();
    if (before.status !== v.status || before.user !== v.user) {
      reportAccount(v).then(() => reminders.run());
    }
  },
});
const appSignIns = createAppSignIns({ shell, account });
let remindersAnswered = false;
const reminders = createReminders({
  shell,
  account,
  apiOrigin,
  settings: () => {
    const answered = remindersAnswered;
    remindersAnswered = false;
    return { wanted: remindersWanted(), answered };
  },
  onHasReminders: () => window.dispatchEvent(new Event('plenfold:shell:has-reminders')),
});

function memoryStorage() {
  const m = new Map();
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
}

function remindersWanted() {
  try {
    return (safeStorage() && safeStorage().getItem(kRemindersWantedKey)) !== 'off';
  } catch {
    return true;
  }
}

function safeStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// --- drawing ---------------------------------------------------------------------------------

let drawn = { entries: null, query: null, category: null, open: null, grants: null };

function update(next) {
  state = next;
  draw();
}

function draw() {
  document.documentElement.setAttribute('data-appearance', state.appearance);
  for (const tab of document.querySelectorAll('.tab')) {
    tab.setAttribute('aria-current', tab.dataset.view === state.view ? 'page' : 'false');
  }
  $('apps-view').hidden = state.view !== 'apps';
  $('settings-view').hidden = state.view !== 'settings';
  const search = $('search');
  if (search.value !== state.query) search.value = state.query;
  $('status').textContent = S.statusLine(state);
  $('notice').hidden = state.notice === '';
  $('notice').textContent = state.notice;
  drawSettings();
  if (state.view === 'settings' && drawn.grants !== state.grants) {
    drawn.grants = state.grants;
    drawGrants();
  }
  if (drawn.entries === state.entries && drawn.query === state.query && drawn.category === state.category &&
      drawn.open === state.open) {
    return;
  }
  drawn = { ...drawn, entries: state.entries, query: state.query, category: state.category, open: state.open };
  drawCategories();
  drawOpen();
  drawGrid();
}

function drawCategories() {
  const box = $('categories');
  const chips = [{ id: '', label: 'All' }, ...S.categories(state)];
  box.replaceChildren(
    ...chips.map((c) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'chip';
      b.dataset.category = c.id;
      b.textContent = c.label;
      b.setAttribute('aria-pressed', String(state.category === c.id));
      return b;
    }),
  );
  box.hidden = state.entries.length === 0;
}

function drawOpen() {
  const open = S.openEntries(state);
  $('open-section').hidden = open.length === 0;
  $('open-list').replaceChildren(
    ...open.map((e) => {
      const li = document.createElement('li');
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'open-app';
      b.dataset.slug = e.slug;
      if (e.tool) b.dataset.tool = 'yes';
      b.textContent = e.name;
      b.title = 'Show ' + e.name;
      if (e.themeColor) b.style.setProperty('--tile', e.themeColor);
      li.append(b);
      return li;
    }),
  );
}

function tileFor(entry) {
  const item = tileTemplate.content.firstElementChild.cloneNode(true);
  const button = item.querySelector('.tile');
  button.dataset.slug = entry.slug;
  button.style.setProperty('--tile', entry.themeColor);
  const action = actionOf(entry);
  const isOpen = state.open.includes(entry.slug);
  if (isOpen) button.classList.add('is-open');
  if (action === 'update' || action === 'unsupported') button.classList.add('is-unavailable');
  button.title = entry.description || entry.name;
  item.querySelector('.tile-letter').textContent = initialOf(entry.name);
  item.querySelector('.tile-name').textContent = entry.name;
  item.querySelector('.tile-meta').textContent =
    isOpen ? 'Open' : action === 'update' ? 'Needs an update' : categoryLabel(entry.category);
  if (entry.icon) {
    const img = document.createElement('img');
    img.alt = '';
    img.loading = 'lazy';
    img.decoding = 'async';
    img.width = 64;
    img.height = 64;
    img.addEventListener('error', () => img.remove(), { once: true });
    img.src = entry.icon;
    item.querySelector('.tile-icon').append(img);
  }
  return item;
}

function drawGrid() {
  const apps = S.visibleApps(state);
  const frag = document.createDocumentFragment();
  for (const e of apps) frag.append(tileFor(e));
  $('grid').replaceChildren(frag);
  $('empty').hidden = apps.length > 0 || state.entries.length === 0;
}

function drawAccount() {
  const v = accountView;
  const chip = $('account-chip');
  const signedIn = v.status === 'in' && v.user;
  chip.hidden = !state.inShell;
  chip.textContent = signedIn ? v.user.name || v.user.email || 'Signed in' : v.status === 'signing-in' ? 'Signing in…' : 'Sign in';
  chip.title = signedIn ? 'Signed in as ' + (v.user.email || v.user.name) : 'Sign in to your Plenfold account';
  if (signedIn) chip.setAttribute('data-signed-in', '');
  else chip.removeAttribute('data-signed-in');
  $('account-line').textContent = !state.inShell
    ? 'Open Plenfold to sign in.'
    : signedIn
      ? 'Signed in as ' + (v.user.name || v.user.email) + (v.user.email && v.user.name ? ' (' + v.user.email + ')' : '') + '.'
      : v.status === 'signing-in'
        ? 'Finish signing in in your browser. Plenfold comes back when you are done.'
        : 'Not signed in. Sign in to have your apps know you, and your reminders ring on this computer.';
  $('account-notice').textContent = v.notice;
  $('sign-in').hidden = !!signedIn || !state.inShell;
  $('sign-in').textContent = v.status === 'signing-in' ? 'Open the browser again' : 'Sign in';
  $('sign-out').hidden = !signedIn;
  $('reminders-wanted').checked = remindersWanted();
  $('reminders-wanted').disabled = !state.inShell;
  $('clear-device').disabled = !state.inShell;
}

function drawGrants() {
  const list = state.grants || [];
  $('grants-empty').hidden = list.length > 0;
  $('grants').replaceChildren(
    ...list.map((g) => {
      const li = document.createElement('li');
      const label = document.createElement('label');
      label.textContent = g.name + ' \u00b7 ' + g.label;
      const select = document.createElement('select');
      select.dataset.slug = g.slug;
      select.dataset.capability = g.capability;
      for (const [value, text] of [['granted', 'Allow'], ['denied', 'Don\u2019t allow'], ['', 'Ask next time']]) {
        const o = document.createElement('option');
        o.value = value;
        o.textContent = text;
        o.selected = g.state === value;
        select.append(o);
      }
      label.append(select);
      li.append(label);
      return li;
    }),
  );
}

function drawSettings() {
  drawAccount();
  for (const r of document.querySelectorAll('input[name="appearance"]')) r.checked = r.value === state.appearance;
  const box = $('autostart');
  box.checked = state.autostart.enabled;
  box.disabled = !state.autostart.supported;
  $('autostart-note').hidden = state.autostart.supported || !state.inShell;
  $('about').textContent = state.version ? 'Plenfold ' + state.version : '';
}

// --- actions ---------------------------------------------------------------------------------

async function refreshOpenApps() {
  const [apps, tools] = await Promise.all([shell.call('list_apps'), shell.call('list_tools')]);
  if (apps.ok) update(S.withOpenApps(state, apps.value));
  if (tools.ok) update(S.withOpenTools(state, tools.value));
}

async function pick(slug) {
  const entry = state.entries.find((e) => e.slug === slug);
  if (!entry || !shell.inShell) return;
  const action = actionOf(entry);
  if (action === 'update') {
    update(S.withNotice(state, entry.name + ' needs a newer version of Plenfold.'));
    return;
  }
  if (action === 'unsupported') {
    update(S.withNotice(state, entry.name + ' does not run on this computer.'));
    return;
  }
  update(S.withNotice(state, ''));
  const r =
    action === 'tool'
      ? await shell.call('open_tool', { slug, name: entry.name })
      : state.open.includes(slug)
        ? await shell.call('show_app', { slug })
        : await shell.call('open_app', { slug, path: null });
  if (!r.ok) update(S.withNotice(state, entry.name + ' could not be opened: ' + r.error));
  await refreshOpenApps();
}

async function setAppearance(mode) {
  update(S.withAppearance(state, mode));
  S.writeAppearance(safeStorage(), state.appearance);
  await shell.call('set_appearance', { mode: state.appearance });
}

async function setAutostart(enabled) {
  const r = await shell.call('set_autostart', { enabled });
  if (r.ok) update(S.withAutostart(state, r.value));
  else update(S.withNotice(S.withAutostart(state, state.autostart), 'Start at login could not be changed: ' + r.error));
}

async function refreshGrants() {
  const r = await shell.call('list_grants');
  if (r.ok && r.value && Array.isArray(r.value.grants)) update({ ...state, grants: r.value.grants });
}

async function setGrant(slug, capability, value) {
  const r = await shell.call('set_grant', { slug, capability, state: value === '' ? null : value });
  if (!r.ok) update(S.withNotice(state, 'The permission could not be changed: ' + r.error));
  await refreshGrants();
}

async function clearDevice() {
  if (!window.confirm('Remove every app\u2019s data, your permissions and your sign-in from this computer?')) return;
  const grants = await shell.call('list_grants');
  if (grants.ok && grants.value && Array.isArray(grants.value.grants)) {
    for (const g of grants.value.grants) await shell.call('set_grant', { slug: g.slug, capability: g.capability, state: null });
  }
  account.signOut();
  const r = await shell.call('clear_device');
  if (!r.ok) {
    update(S.withNotice(state, 'This device could not be cleared: ' + r.error));
    return;
  }
  window.location.reload();
}

function showView(view) {
  update(S.withView(state, view));
  if (view === 'settings') refreshGrants();
}

function showTab(detail) {
  let tab = detail;
  if (typeof detail === 'string') {
    try {
      tab = JSON.parse(detail);
    } catch {
      tab = detail;
    }
  }
  if (tab === 'missed') {
    shell.call('take_missed_link').then((r) => {
      if (!r.ok || typeof r.value !== 'string') return;
      const entry = state.entries.find((e) => e.slug === r.value);
      update(S.withNotice(S.withView(state, 'apps'), (entry ? entry.name : r.value) + ' needs a newer version of Plenfold.'));
    });
    return;
  }
  showView(tab === 'settings' ? 'settings' : 'apps');
  if (tab === 'search') {
    // "Find an app…" starts a new search: what was typed before is cleared, not appended to.
    $('search').value = '';
    update(S.withQuery(state, ''));
    $('search').focus();
  }
}

// A change of account closes every app window (each account has its own app data): the
// person is asked first, naming the apps, rather than seeing them vanish.
async function mayCloseApps(change) {
  if (!shell.inShell) return true;
  await refreshOpenApps();
  const names = S.openEntries(state)
    .filter((e) => !e.tool)
    .map((e) => e.name);
  if (names.length === 0) return true;
  return window.confirm(
    change + ' closes the open app windows (' + names.join(', ') + '), so that they open again with the right account. Continue?',
  );
}

function quit() {
  shell.call('quit');
}

// --- wiring ----------------------------------------------------------------------------------

$('search').addEventListener('input', (e) => update(S.withQuery(state, e.target.value)));
$('search').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') {
    const first = S.visibleApps(state)[0];
    if (first) pick(first.slug);
  } else if (e.key === 'Escape') {
    update(S.withQuery(state, ''));
  }
});
$('categories').addEventListener('click', (e) => {
  const chip = e.target.closest('.chip');
  if (chip) update(S.withCategory(state, chip.dataset.category));
});
$('grid').addEventListener('click', (e) => {
  const tile = e.target.closest('.tile');
  if (tile) pick(tile.dataset.slug);
});
$('open-list').addEventListener('click', (e) => {
  const b = e.target.closest('.open-app');
  if (!b) return;
  const slug = b.dataset.slug;
  // A tool's window is brought to the front by opening it again.
  const shown = b.dataset.tool
    ? shell.call('open_tool', { slug, name: b.textContent })
    : shell.call('show_app', { slug });
  shown.then(refreshOpenApps);
});
for (const tab of document.querySelectorAll('.tab')) {
  tab.addEventListener('click', () => showView(tab.dataset.view));
}
for (const r of document.querySelectorAll('input[name="appearance"]')) {
  r.addEventListener('change', () => setAppearance(r.value));
}
$('autostart').addEventListener('change', (e) => setAutostart(e.target.checked));
$('account-chip').addEventListener('click', async () => {
  showView('settings');
  if (accountView.status === 'out' && (await mayCloseApps('Signing in'))) account.signIn();
});
$('sign-in').addEventListener('click', async () => {
  if (await mayCloseApps('Signing in')) account.signIn();
});
$('sign-out').addEventListener('click', async () => {
  if (await mayCloseApps('Signing out')) account.signOut();
});
$('reminders-wanted').addEventListener('change', (e) => {
  try {
    if (safeStorage()) safeStorage().setItem(kRemindersWantedKey, e.target.checked ? 'on' : 'off');
  } catch {
    // The setting lasts for this page only.
  }
  reminders.run();
});
$('grants').addEventListener('change', (e) => {
  const select = e.target.closest('select');
  if (select) setGrant(select.dataset.slug, select.dataset.capability, select.value);
});
$('clear-device').addEventListener('click', clearDevice);
$('quit').addEventListener('click', quit);
document.addEventListener('keydown', (e) => {
  if (e.ctrlKey && !e.altKey && !e.shiftKey && (e.key === 'q' || e.key === 'Q')) {
    e.preventDefault();
    quit();
  }
});
window.addEventListener('plenfold:app-sign-in', () => appSignIns());
// An app asked for reminders: on this computer they need no system permission, so the answer
// is the person's own setting, reported at once.
window.addEventListener('plenfold:notify-ask', () => {
  remindersAnswered = true;
  reminders.run();
});
window.addEventListener('blur', () => account.focusChanged(false));
window.addEventListener('plenfold:launcher-tab', (e) => showTab(e.detail));
window.addEventListener('focus', () => {
  account.focusChanged(true);
  refreshOpenApps();
  reminders.run();
});
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') refreshOpenApps();
});

draw();

async function start() {
  if (!shell.inShell) return;
  // Who is signed in goes to the shell first: app windows open with that account's storage.
  await account.start();
  if (account.view().status === 'out') await reportAccount(account.view());
  readinessHandshake({ shell, root, timers, serviceWorker: navigator.serviceWorker });
  const info = shell.call('shell_info').then((r) => r.ok && update(S.withVersion(state, r.value)));
  shell.call('set_appearance', { mode: state.appearance });
  shell.call('set_theme_colors', kThemeColours);
  shell.call('autostart_state').then((r) => r.ok && update(S.withAutostart(state, r.value)));
  refreshOpenApps();
  reminders.run();
  appSignIns();
  window.setInterval(() => appSignIns(), kAppSignInEveryMs);
  window.setInterval(() => reminders.run(), kRemindersEveryMs);
  window.setInterval(() => {
    if (document.visibilityState === 'visible') refreshOpenApps();
  }, kOpenAppsEveryMs);
  const result = await syncCatalog(
    shell,
    apiOrigin + catalogPath,
    (entries, source) => update(S.withCatalog(state, entries, source)),
    // Ready once the shell has said who it is and the kept catalog (if any) is on the screen.
    () =>
      info.then(() => {
        document.title = 'Plenfold \u2014 ready';
      }),
  );
  if (result.fetched === 0) update(S.withOffline(state));
}

start();
