'use strict';
// A countdown in the page, and daily reminders that the service keeps and the shell fires.
const REMINDERS = 'timer:reminders:v1';
const bridge = globalThis.__PLENFOLD_BRIDGE__;
const shell = globalThis.__PLENFOLD_SHELL__;

// Countdown.
let endsAt = 0;
let ticker = 0;
const remaining = document.getElementById('remaining');
function show() {
  const left = Math.max(0, Math.round((endsAt - Date.now()) / 1000));
  remaining.textContent = String(Math.floor(left / 60)).padStart(2, '0') + ':' + String(left % 60).padStart(2, '0');
  if (endsAt && left === 0) {
    clearInterval(ticker);
    endsAt = 0;
    remaining.textContent = 'Time is up';
  }
}
for (const b of document.querySelectorAll('button[data-minutes]')) {
  b.addEventListener('click', () => {
    endsAt = Date.now() + Number(b.dataset.minutes) * 60000;
    clearInterval(ticker);
    ticker = setInterval(show, 250);
    show();
    // The end also rings as a reminder, so it is heard with Timer closed.
    sync(loadReminders());
  });
}
document.getElementById('stop').addEventListener('click', () => {
  clearInterval(ticker);
  endsAt = 0;
  show();
  sync(loadReminders());
});

// The bridge: requests by id, answers through the listener.
const waiting = new Map();
let nextId = 1;
function call(cap, method, args, activation) {
  if (!bridge) return Promise.reject(new Error('no bridge outside the shell'));
  const id = 't' + nextId++;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      waiting.delete(id);
      reject(new Error('no answer'));
    }, 5000);
    waiting.set(id, (reply) => {
      clearTimeout(timer);
      if (reply.ok) resolve(reply.result);
      else reject(new Error(reply.error ? reply.error.code : 'failed'));
    });
    bridge.post(JSON.stringify({ v: 1, id, cap, method, args: args || {}, activation: !!activation }));
  });
}
if (bridge) {
  bridge.listen((text) => {
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (e) {
      return;
    }
    const done = reply && waiting.get(reply.id);
    if (done) {
      waiting.delete(reply.id);
      done(reply);
    }
  });
}

const stateEl = document.getElementById('notify-state');
const askBtn = document.getElementById('ask');
function showState(word) {
  stateEl.textContent = word;
  document.title = 'Timer (notifications: ' + word + ')' + (Auth.current() ? ' \u00b7 signed in' : '');
  askBtn.hidden = !['off', 'denied', 'default'].includes(word);
}
async function refreshState() {
  if (!bridge) {
    showState('only inside the ' + '{{PRODUCT}}' + ' shell');
    return;
  }
  try {
    showState((await call('notify.ask', 'state')).state);
  } catch (e) {
    showState(e.message);
  }
}
askBtn.addEventListener('click', async () => {
  try {
    showState((await call('notify.ask', 'ask', {}, true)).state);
  } catch (e) {
    showState(e.message);
  }
});
document.getElementById('shell-line').textContent = shell && shell.version
  ? 'Running in the shell ' + shell.version + ' on ' + shell.platform + '.'
  : 'Running as a plain web page.';

// Reminders: kept here and handed to the service, which lists them for the launcher.
const listEl = document.getElementById('reminders');
const syncEl = document.getElementById('sync');
function loadReminders() {
  try {
    const v = JSON.parse(localStorage.getItem(REMINDERS) || '[]');
    return Array.isArray(v) ? v : [];
  } catch (e) {
    return [];
  }
}
// A local date and time "YYYY-MM-DDTHH:MM" of the first whole minute at or after `ms`.
function minuteAtOrAfter(ms) {
  const d = new Date(Math.ceil(ms / 60000) * 60000);
  const two = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + 'T' + two(d.getHours()) + ':' + two(d.getMinutes());
}
function schedules(reminders) {
  const tz = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  const out = reminders.map((r) => ({
    id: r.id,
    rule: { kind: 'daily', times: [r.time] },
    tz,
    payload: { title: r.title, body: 'A reminder from Timer', path: '/' },
  }));
  if (endsAt > Date.now()) {
    out.push({
      id: 'countdown',
      rule: { kind: 'once', at: minuteAtOrAfter(endsAt) },
      tz,
      payload: { title: 'Time is up', body: 'Your countdown has ended', path: '/' },
    });
  }
  return out;
}
async function sync(reminders) {
  const auth = Auth.current();
  if (!auth) {
    syncEl.textContent = 'Sign in to have the reminders ring when Timer is closed.';
    return;
  }
  try {
    const res = await fetch(DEMO.api + '/v1/me/shell-schedules/' + DEMO.slug, {
      method: 'PUT',
      headers: { authorization: 'Bearer ' + auth.token, 'content-type': 'application/json' },
      body: JSON.stringify({ schedules: schedules(reminders) }),
    });
    if (res.status === 401) {
      Auth.forget();
      renderAccount();
    }
    syncEl.textContent = res.ok ? 'Reminders saved.' : 'The service answered ' + res.status + '.';
    if (res.ok && bridge) call('notify.ask', 'changed').then((r) => showState(r.state), () => {});
  } catch (e) {
    syncEl.textContent = 'The service could not be reached.';
  }
}
function render() {
  const reminders = loadReminders();
  listEl.replaceChildren();
  for (const r of reminders) {
    const li = document.createElement('li');
    li.className = 'card row';
    const text = document.createElement('span');
    text.textContent = r.time + ' — ' + r.title;
    text.style.flex = '1';
    const del = document.createElement('button');
    del.type = 'button';
    del.textContent = 'Delete';
    del.addEventListener('click', () => {
      const rest = loadReminders().filter((x) => x.id !== r.id);
      localStorage.setItem(REMINDERS, JSON.stringify(rest));
      render();
      sync(rest);
    });
    li.append(text, del);
    listEl.append(li);
  }
}
document.getElementById('new-reminder').addEventListener('submit', (ev) => {
  ev.preventDefault();
  const time = document.getElementById('reminder-time').value;
  const title = document.getElementById('reminder-title').value.trim();
  if (!/^\d\d:\d\d$/.test(time) || !title) return;
  const reminders = loadReminders();
  reminders.push({ id: 'r-' + Date.now().toString(36), time, title });
  localStorage.setItem(REMINDERS, JSON.stringify(reminders));
  render();
  sync(reminders);
});

function renderAccount() {
  const auth = Auth.current();
  const line = document.getElementById('account-line');
  const btn = document.getElementById('sign-in');
  if (auth) {
    line.firstChild.textContent = 'Signed in' + (auth.account ? ' as ' + auth.account : '') + '. ';
    btn.textContent = 'Sign out';
    btn.onclick = () => {
      Auth.forget();
      renderAccount();
    };
  } else {
    line.firstChild.textContent = 'Not signed in. ';
    btn.textContent = 'Sign in with {{PRODUCT}}';
    btn.onclick = () => Auth.signIn();
  }
}

renderAccount();
render();
refreshState();
sync(loadReminders());
