// The launcher page: draws the state and turns the person's actions into host commands.

import { keptCatalogAnswer } from './boot.js';
import { apiOrigin, catalogPath, webOrigin } from './config.js';
import { createAccount, serviceFetch } from './account.js';
import { actionOf, categoryLabel, initialOf } from './catalog.js';
import { createDpop, indexedDbKeyStore } from './dpop.js';
import { createAccountReports, createAppSignIns, createReminders } from './duties.js';
import { columnsOf, firstScreenCount, moveInGrid } from './grid.js';
import { ownEntries, refreshOwnApps } from './ownapps.js';
import { createUploads, dropRecords, kEventsPath, readSharing, writeSharing } from './records.js';
import { connectShell, markShell, readinessHandshake } from './shell.js';
import { createIconSource, pinToAppMenu } from './shortcuts.js';
import { showKeptCatalog, syncCatalog } from './sync.js';
import { createToolSessions } from './toolsession.js';
import * as S from './state.js';

const kOpenAppsEveryMs = 2000;
const kUploadsEveryMs = 5 * 60 * 1000;
const kToolSessionEveryMs = 60 * 60 * 1000;
const kAppSignInEveryMs = 600;
const kRemindersEveryMs = 20000;
const kRemindersWantedKey = 'plenfold:launcher:reminders:v1';

const shell = connectShell(window);
markShell(document, shell);

let state = S.initialState({
  inShell: shell.inShell,
  appearance: S.readAppearance(safeStorage()),
  sharing: readSharing(safeStorage()),
  accent: S.readAccent(safeStorage()),
});
const root = document.getElementById('root');
root.append(document.getElementById('launcher-template').content.cloneNode(true));
const $ = (id) => document.getElementById(id);
const tileTemplate = $('tile-template');
const iconFor = createIconSource(shell);

const timers = {
  now: () => Date.now(),
  setTimeout: (f, ms) => window.setTimeout(f, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  setInterval: (f, ms) => window.setInterval(f, ms),
  clearInterval: (id) => window.clearInterval(id),
};
const reportAccount = createAccountReports(shell, { wanted: () => remindersWanted() });
let accountView = { status: 'out', user: null, notice: '' };
// The last report of a change of account to the shell.
let accountReported = Promise.resolve();
const storage = safeStorage() || memoryStorage();
const dpop = createDpop({ crypto: window.crypto, store: indexedDbKeyStore(window.indexedDB), clock: timers });
const account = createAccount({
  shell,
  storage,
  clock: timers,
  crypto: window.crypto,
  dpop,
  webOrigin,
  apiOrigin,
  onChange: (v) => {
    const before = accountView;
    accountView = v;
    draw();
    if (before.status !== v.status || before.user !== v.user) {
      if (v.status === 'signing-in') return;
      accountReported = reportAccount(v);
      accountReported.then(() => {
        reminders.run();
        refreshMine();
        toolSessions.run();
      });
    }
  },
});
const toolSessions = createToolSessions({ shell, account, storage, clock: timers, webOrigin });
const uploads = createUploads({
  shell,
  sharing: () => state.sharing,
  send: (event) => serviceFetch(shell, apiOrigin + kEventsPath, { method: 'POST', json: event }),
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

let drawn = { entries: null, own: null, query: null, category: null, open: null, openTools: null, grants: null, access: null };

function update(next) {
  state = next;
  draw();
}

function draw() {
  document.documentElement.setAttribute('data-appearance', state.appearance);
  document.documentElement.setAttribute('data-accent', state.accent);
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
  if (state.view === 'settings' && (drawn.grants !== state.grants || drawn.access !== state.access)) {
    drawn.grants = state.grants;
    drawn.access = state.access;
    drawGrants();
  }
  const gridSame = drawn.entries === state.entries && drawn.own === state.own && drawn.query === state.query &&
      drawn.category === state.category && drawn.open === state.open;
  if (gridSame && drawn.openTools === state.openTools) return;
  drawn = { ...drawn, entries: state.entries, own: state.own, query: state.query, category: state.category,
    open: state.open, openTools: state.openTools };
  drawOpen();
  if (gridSame) return;
  drawCategories();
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
  box.hidden = S.allEntries(state).length === 0;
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
  if (entry.own) button.classList.add('is-own');
  if (action === 'update' || action === 'unsupported') button.classList.add('is-unavailable');
  button.title = entry.description || entry.name;
  item.querySelector('.tile-letter').textContent = initialOf(entry.name);
  item.querySelector('.tile-name').textContent = entry.name;
  item.querySelector('.tile-meta').textContent =
    isOpen ? 'Open' : action === 'update' ? 'Needs an update' : entry.own ? 'Yours' : categoryLabel(entry.category);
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
  if (shell.inShell) {
    watchIcon(item);
    // Only an app this shell opens is pinned: a link to a tool or to an app it cannot run
    // would open nothing.
    if (action === 'app') {
      const pin = item.querySelector('.tile-pin');
      pin.hidden = false;
      pin.dataset.slug = entry.slug;
    }
  }
  return item;
}

// The app's own icon as the shell fetched it, where it has one.
function showOwnIcon(item, slug) {
  iconFor(slug).then((url) => {
    if (!url || !item.isConnected) return;
    // A fresh image: the catalog's one may still report its own failure and go.
    const box = item.querySelector('.tile-icon');
    for (const old of box.querySelectorAll('img')) old.remove();
    const img = document.createElement('img');
    img.alt = '';
    img.width = 64;
    img.height = 64;
    img.className = 'own-icon';
    img.src = url;
    box.append(img);
  });
}

// A tile asks for its icon when it comes near the screen: a long catalog's tiles out of sight
// would otherwise have the shell fetch every app's icon at start.
const iconWatch =
  typeof IntersectionObserver === 'function'
    ? new IntersectionObserver(
        (seen) => {
          for (const e of seen) {
            if (!e.isIntersecting) continue;
            iconWatch.unobserve(e.target);
            const tile = e.target.querySelector('.tile');
            if (tile) showOwnIcon(e.target, tile.dataset.slug);
          }
        },
        { rootMargin: '300px 0px' },
      )
    : null;

// Resolves once the frame after the first screen has started (at once outside the shell): the
// rest of a long grid and the tiles' own icons wait for it, so that the first frame does not
// wait behind them.
let markFirstScreenOut = () => {};
const firstScreenOut = shell.inShell
  ? new Promise((resolve) => {
      markFirstScreenOut = resolve;
    })
  : Promise.resolve();
// Tiles drawn before then, holding their icon requests (a request to the shell for every tile
// near the screen); null once they are let go.
let heldIcons = shell.inShell ? [] : null;

function watchIcon(item) {
  if (heldIcons) heldIcons.push(item);
  else if (iconWatch) iconWatch.observe(item);
  else showOwnIcon(item, item.querySelector('.tile').dataset.slug);
}

function afterFirstScreen() {
  markFirstScreenOut();
  const held = heldIcons || [];
  heldIcons = null;
  for (const item of held) if (item.isConnected) watchIcon(item);
}

// Asks again for the icons the tiles do not have yet: before the shell has kept the service's
// catalog it knows none of the apps that are only in it.
function showMissingIcons() {
  for (const item of $('grid').querySelectorAll('.tile-item')) {
    if (item.querySelector('img.own-icon')) continue;
    if (iconWatch) iconWatch.unobserve(item);
    watchIcon(item);
  }
}

async function pinApp(button) {
  const entry = state.entries.find((e) => e.slug === button.dataset.slug);
  if (!entry) return;
  button.disabled = true;
  const outcome = await pinToAppMenu(shell, entry);
  button.disabled = false;
  button.textContent = outcome.message;
  button.dataset.pinned = outcome.pinned ? 'yes' : 'no';
}

// The tiles past the first screen, drawn after the first frame; a newer drawing drops them.
let gridRest = { apps: [], frame: 0, timer: 0 };

function dropGridRest() {
  window.cancelAnimationFrame(gridRest.frame);
  window.clearTimeout(gridRest.timer);
  gridRest = { apps: [], frame: 0, timer: 0 };
}

// Tiles drawn per turn of the page's loop after the first frame: the shell's answers to the
// start's other calls get their turns between the slices.
const kGridSlice = 150;

// Draws waiting tiles: all of them now when the keys need them, otherwise one slice and the
// next slice in a later turn.
function flushGridRest(all = true) {
  const rest = gridRest.apps;
  dropGridRest();
  if (rest.length === 0) return;
  const now = all ? rest : rest.slice(0, kGridSlice);
  const more = document.createDocumentFragment();
  for (const e of now) {
    const item = tileFor(e);
    item.querySelector('.tile').tabIndex = -1;
    more.append(item);
  }
  $('grid').append(more);
  if (now.length < rest.length) {
    gridRest.apps = rest.slice(now.length);
    gridRest.timer = window.setTimeout(() => flushGridRest(false), 0);
  }
}

// How many tiles fill the window below the grid's top, from the grid's own measures (rem-based
// in the style sheet).
function firstScreenTiles(count) {
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  const narrow = window.matchMedia('(max-width: 520px)').matches;
  const grid = $('grid');
  const below = window.innerHeight - Math.max(0, grid.getBoundingClientRect().top);
  return firstScreenCount(count, grid.clientWidth || window.innerWidth, Math.max(1, below),
    (narrow ? 6.5 : 8.5) * rem, 9 * rem, (narrow ? 0.5 : 0.75) * rem);
}

// The tiles that fit the window first; the rest after the first frame, so a long catalog is on
// the screen as soon as its first rows are. Search and categories still run over every entry.
function drawGrid() {
  dropGridRest();
  const apps = S.visibleApps(state);
  const hadFocus = $('grid').contains(document.activeElement);
  let first = firstScreenTiles(apps.length);
  // The tile that holds the keyboard is drawn at once.
  const focusAt = apps.findIndex((e) => e.slug === state.focusSlug);
  if (focusAt >= first) first = focusAt + 1;
  const frag = document.createDocumentFragment();
  for (const e of apps.slice(0, first)) frag.append(tileFor(e));
  $('grid').replaceChildren(frag);
  $('empty').hidden = apps.length > 0 || S.allEntries(state).length === 0;
  // One tile takes the keyboard (Tab reaches the grid once; the arrows move inside it).
  const tiles = [...$('grid').querySelectorAll('.tile')];
  const keep = tiles.find((t) => t.dataset.slug === state.focusSlug) || tiles[0];
  for (const t of tiles) t.tabIndex = t === keep ? 0 : -1;
  if (hadFocus && keep) keep.focus();
  if (first < apps.length) {
    gridRest.apps = apps.slice(first);
    // After the first frame, and never before the first screen is out; a newer drawing drops
    // them.
    const waiting = gridRest;
    firstScreenOut.then(() => {
      if (gridRest !== waiting) return;
      gridRest.frame = window.requestAnimationFrame(() => {
        gridRest.timer = window.setTimeout(() => flushGridRest(false), 0);
      });
    });
  }
}

// Every tile of the grid, the ones still waiting for the first frame included.
function allTiles() {
  flushGridRest();
  return [...$('grid').querySelectorAll('.tile')];
}

function focusTile(tile) {
  if (!tile) return;
  for (const t of $('grid').querySelectorAll('.tile')) t.tabIndex = t === tile ? 0 : -1;
  state = { ...state, focusSlug: tile.dataset.slug };
  tile.focus();
  // The tiles out of sight were placed by a guessed size: once the ones the jump passed over
  // are laid out, the tile may sit elsewhere, so it is brought into sight again.
  window.requestAnimationFrame(() => {
    if (document.activeElement === tile) tile.scrollIntoView({ block: 'nearest' });
  });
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
  $('share-reports').checked = state.sharing;
  $('share-reports').disabled = !state.inShell;
  $('clear-device').disabled = !state.inShell;
}

function drawGrants() {
  const list = state.grants || [];
  $('grants-empty').hidden = list.length > 0;
  $('system-access').replaceChildren(
    ...state.access.map((a) => {
      const li = document.createElement('li');
      const text = document.createElement('span');
      const what = a.capability.charAt(0).toUpperCase() + a.capability.slice(1);
      text.textContent = what + ': ' + (a.state === 'granted' ? 'allowed by the system' : 'not allowed by the system');
      li.append(text);
      if (a.state !== 'granted') {
        const ask = document.createElement('button');
        ask.type = 'button';
        ask.className = 'ask-access';
        ask.dataset.capability = a.capability;
        ask.textContent = 'Ask the system';
        li.append(ask);
      }
      return li;
    }),
  );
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
  for (const r of document.querySelectorAll('input[name="accent"]')) r.checked = r.value === state.accent;
  const box = $('autostart');
  box.checked = state.autostart.enabled;
  box.disabled = !state.autostart.supported;
  $('autostart-note').hidden = state.autostart.supported || !state.inShell;
  for (const r of document.querySelectorAll('input[name="idle-sleep"]')) {
    r.checked = state.idleSleep.known && S.idleSleepChoice(r.value) === state.idleSleep.minutes;
    r.disabled = !state.inShell || !state.idleSleep.known;
  }
  $('idle-sleep-note').hidden = !state.idleSleep.overridden;
  $('about').textContent = state.version ? 'Plenfold ' + state.version : '';
}

// --- actions ---------------------------------------------------------------------------------

async function refreshOpenApps() {
  const [apps, tools] = await Promise.all([shell.call('list_apps'), shell.call('list_tools')]);
  if (apps.ok) update(S.withOpenApps(state, apps.value));
  if (tools.ok) update(S.withOpenTools(state, tools.value));
}

async function pick(slug) {
  const entry = S.entryOf(state, slug);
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
  // A tile clicked while the start is still telling the shell the account waits for it.
  await accountKnown;
  const r =
    action === 'tool'
      ? await shell.call('open_tool', { slug, name: entry.name })
      : state.open.includes(slug)
        ? await shell.call('show_app', { slug })
        : await shell.call('open_app', { slug, path: null });
  if (!r.ok) update(S.withNotice(state, entry.name + ' could not be opened: ' + r.error));
  await refreshOpenApps();
}

function say(text) {
  update(S.withNotice(state, text));
}

async function setAppearance(mode) {
  update(S.withAppearance(state, mode));
  S.writeAppearance(safeStorage(), state.appearance);
  const r = await shell.call('set_appearance', { mode: state.appearance });
  if (!r.ok) say('The app windows could not change their appearance: ' + r.error);
}

async function setAccent(id) {
  update(S.withAccent(state, id));
  S.writeAccent(safeStorage(), state.accent);
  const r = await shell.call('set_theme_colors', S.themeColoursOf(state.accent));
  if (!r.ok) say('The app windows could not take the colour: ' + r.error);
}

async function setSharing(on) {
  update(S.withSharing(state, on));
  writeSharing(safeStorage(), on);
  await uploads.run();
}

// The person's own apps, after sign-in and each catalog refresh.
async function refreshMine() {
  const apps = await refreshOwnApps({ shell, account, apiOrigin });
  if (apps) update(S.withOwnApps(state, ownEntries(apps)));
}

async function setAutostart(enabled) {
  const r = await shell.call('set_autostart', { enabled });
  if (r.ok) update(S.withAutostart(state, r.value));
  else update(S.withNotice(S.withAutostart(state, state.autostart), 'Start at login could not be changed: ' + r.error));
}

// Asks the shell for its idle time, or gives it a new one; either way the answer is drawn.
async function idleSleep(minutes) {
  const r = await shell.call('idle_sleep', minutes === undefined ? {} : { minutes });
  if (r.ok) {
    update(S.withIdleSleep(state, r.value));
    return;
  }
  say((minutes === undefined ? 'When idle apps sleep could not be read: ' : 'When idle apps sleep could not be changed: ') + r.error);
  if (minutes !== undefined) await idleSleep();
}

async function refreshGrants() {
  const r = await shell.call('list_grants');
  if (r.ok && r.value && Array.isArray(r.value.grants)) update({ ...state, grants: r.value.grants });
  else if (!r.ok) say('Your permissions could not be read: ' + r.error);
  const a = await shell.call('system_access');
  if (a.ok) update(S.withAccess(state, a.value));
}

async function askAccess(capability) {
  const r = await shell.call('request_access', { capability });
  if (!r.ok) say('The system could not be asked: ' + r.error);
  await refreshGrants();
}

async function openSystemSettings() {
  const r = await shell.call('open_permission_settings');
  if (!r.ok) say('The system settings could not be opened: ' + r.error);
}

async function setGrant(slug, capability, value) {
  const r = await shell.call('set_grant', { slug, capability, state: value === '' ? null : value });
  if (!r.ok) update(S.withNotice(state, 'The permission could not be changed: ' + r.error));
  await refreshGrants();
}

// "Remove all data from this computer": every permission reset first (a reset that fails
// stops here, so nothing is half removed without the person knowing), then the sign-in, the
// tools' session, the records kept for the service, and everything the shell's webviews hold;
// then the launcher starts over.
async function clearDevice() {
  if (!window.confirm('Remove every app\u2019s data, your permissions, your sign-in and your usage records from this computer?')) return;
  const grants = await shell.call('list_grants');
  if (!grants.ok || !grants.value || !Array.isArray(grants.value.grants)) {
    say('Your data was not removed: your permissions could not be read (' + (grants.ok ? 'no list' : grants.error) + ').');
    return;
  }
  for (const g of grants.value.grants) {
    const r = await shell.call('set_grant', { slug: g.slug, capability: g.capability, state: null });
    if (!r.ok) {
      say('Your data was not removed: a permission of ' + g.name + ' could not be reset (' + r.error + ').');
      await refreshGrants();
      return;
    }
  }
  account.signOut();
  await reportAccount(account.view());
  await toolSessions.run();
  await dropRecords(shell);
  const r = await shell.call('clear_device');
  if (!r.ok) {
    say('This computer could not be cleared: ' + r.error);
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

// The grid's keys: arrows, Home and End move between tiles; Enter and Space open (the tile is
// a button); Escape goes back to the search field.
function gridKey(e) {
  const tile = e.target.closest('.tile');
  if (!tile) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    $('search').focus();
    return;
  }
  const tiles = allTiles();
  // The first row is enough to count the columns: no layout is asked of the tiles below it.
  const tops = [];
  for (const t of tiles) {
    const top = t.getBoundingClientRect().top;
    if (tops.length > 0 && Math.abs(top - tops[0]) >= 2) break;
    tops.push(top);
  }
  const to = moveInGrid(tiles.indexOf(tile), e.key, columnsOf(tops), tiles.length);
  if (to === null) return;
  e.preventDefault();
  focusTile(tiles[to]);
}

// --- wiring ----------------------------------------------------------------------------------

$('search').addEventListener('input', (e) => update(S.withQuery(state, e.target.value)));
$('search').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') {
    const first = S.visibleApps(state)[0];
    if (first) pick(first.slug);
  } else if (e.key === 'Escape') {
    // Escape leaves the search: the query is dropped and the keyboard goes to the grid.
    e.preventDefault();
    update(S.withQuery(state, ''));
    const first = $('grid').querySelector('.tile[tabindex="0"]') || $('grid').querySelector('.tile');
    if (first) focusTile(first);
    else e.target.blur();
  } else if (e.key === 'ArrowDown') {
    const first = $('grid').querySelector('.tile');
    if (first) {
      e.preventDefault();
      focusTile(first);
    }
  }
});
$('grid').addEventListener('keydown', gridKey);
$('grid').addEventListener('focusin', (e) => {
  const tile = e.target.closest('.tile');
  if (tile) state = { ...state, focusSlug: tile.dataset.slug };
});
$('categories').addEventListener('click', (e) => {
  const chip = e.target.closest('.chip');
  if (chip) update(S.withCategory(state, chip.dataset.category));
});
$('grid').addEventListener('click', (e) => {
  const pin = e.target.closest('.tile-pin');
  if (pin) {
    pinApp(pin);
    return;
  }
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
  shown.then((r) => {
    if (!r.ok) say(b.textContent + ' could not be shown: ' + r.error);
    return refreshOpenApps();
  });
});
for (const tab of document.querySelectorAll('.tab')) {
  tab.addEventListener('click', () => showView(tab.dataset.view));
}
for (const r of document.querySelectorAll('input[name="appearance"]')) {
  r.addEventListener('change', () => setAppearance(r.value));
}
for (const r of document.querySelectorAll('input[name="accent"]')) {
  r.addEventListener('change', () => setAccent(r.value));
}
$('share-reports').addEventListener('change', (e) => setSharing(e.target.checked));
$('system-access').addEventListener('click', (e) => {
  const b = e.target.closest('.ask-access');
  if (b) askAccess(b.dataset.capability);
});
$('permission-settings').addEventListener('click', openSystemSettings);
$('autostart').addEventListener('change', (e) => setAutostart(e.target.checked));
for (const r of document.querySelectorAll('input[name="idle-sleep"]')) {
  r.addEventListener('change', () => {
    const minutes = S.idleSleepChoice(r.value);
    if (r.checked && minutes !== null) idleSleep(minutes);
  });
}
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
// The launcher has no menu bar: its two keys of the app windows' menus are its own.
document.addEventListener('keydown', (e) => {
  if (!e.ctrlKey || e.altKey || e.shiftKey) return;
  if (e.key === 'q' || e.key === 'Q') {
    e.preventDefault();
    quit();
  } else if (e.key === 'k' || e.key === 'K') {
    e.preventDefault();
    showTab('search');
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
  uploads.run();
});
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') refreshOpenApps();
});

draw();

// Resolves when the next frame starts: what the page has put in its document by now is what
// that frame paints. A hidden window draws no frames, so it does not wait for one there.
function nextFrame() {
  return new Promise((resolve) => {
    if (document.visibilityState !== 'visible') {
      resolve();
      return;
    }
    window.requestAnimationFrame(() => resolve());
    // A window that is shown but not drawn (covered, on another desktop) may never run it.
    window.setTimeout(resolve, 500);
  });
}

// The account the kept sign-in gives, told to the shell; app windows open only after it, with
// that account's storage.
let accountKnown = Promise.resolve();

async function start() {
  if (!shell.inShell) return;
  // The first frame that paints the kept catalog.
  let keptPainted = null;
  const showCatalog = (entries, source) => {
    if (source === 'kept' && !keptPainted) keptPainted = nextFrame();
    update(S.withCatalog(state, entries, source));
  };
  // The kept catalog is asked for before anything else: the grid is drawn while the rest starts.
  const keptShown = showKeptCatalog(shell, showCatalog, keptCatalogAnswer);
  const info = shell.call('shell_info').then((r) => r.ok && update(S.withVersion(state, r.value)));
  // Ready once the shell has said who it is and the kept catalog (if any) is on the screen; the
  // account's start goes on beside it.
  const firstScreen = Promise.all([keptShown, info]).then(() => keptPainted || nextFrame());
  firstScreen.then(nextFrame, nextFrame).then(afterFirstScreen);
  firstScreen
    .then(() => {
      document.title = 'Plenfold \u2014 ready';
      // A link that arrived before this page existed (the program was started by it) left its
      // app waiting in the shell: say so now, with the app's name from the catalog.
      showTab('missed');
    });
  // Who is signed in goes to the shell first: app windows open with that account's storage.
  // It starts once the first screen is drawn (or after a second at most), so that its work and
  // the answers it waits for do not hold up the first frame.
  accountKnown = (async () => {
    await Promise.race([firstScreen.catch(() => {}), new Promise((resolve) => timers.setTimeout(resolve, 1000))]);
    await account.start();
    await (account.view().status === 'out' ? reportAccount(account.view()) : accountReported);
  })();
  await accountKnown;
  readinessHandshake({ shell, root, timers, serviceWorker: navigator.serviceWorker });
  shell.call('set_appearance', { mode: state.appearance }).then((r) => {
    if (!r.ok) say('The app windows could not take your appearance: ' + r.error);
  });
  shell.call('set_theme_colors', S.themeColoursOf(state.accent)).then((r) => {
    if (!r.ok) say('The app windows could not take your colour: ' + r.error);
  });
  shell.call('autostart_state').then((r) => {
    if (r.ok) update(S.withAutostart(state, r.value));
    else say('Whether Plenfold starts at login could not be read: ' + r.error);
  });
  idleSleep();
  toolSessions.run();
  window.setInterval(() => toolSessions.run(), kToolSessionEveryMs);
  window.setInterval(() => uploads.run(), kUploadsEveryMs);
  refreshOpenApps();
  reminders.run();
  appSignIns();
  window.setInterval(() => appSignIns(), kAppSignInEveryMs);
  window.setInterval(() => reminders.run(), kRemindersEveryMs);
  window.setInterval(() => {
    if (document.visibilityState === 'visible') refreshOpenApps();
  }, kOpenAppsEveryMs);
  const result = await syncCatalog(shell, apiOrigin + catalogPath, showCatalog, () => {}, keptShown);
  if (result.fetched === 0) update(S.withOffline(state));
  else if (!result.error) showMissingIcons();
  await refreshMine();
  await uploads.run();
}

start();
