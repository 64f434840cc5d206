// What the launcher does for the shell around the person's account: telling it who is signed
// in, signing apps in with that account, and handing it the reminders the service keeps.

// Tells the shell about the signed-in account after every change. `last` keeps the account
// last sent to `app_account` (an account change closes the app windows, so an unchanged one
// is not sent again).
// `wanted()` is the person's notification setting. A push registration is attempted when the
// shell grants notifications: with no push token from the shell (this system has none) the
// attempt ends unregistered, and the shell is told so with `push_registered`.
export function createAccountReports(shell, { wanted = () => true } = {}) {
  let sent; // undefined: nothing sent yet
  return async function report(view) {
    const signedIn = view.status === 'in' && !!view.user;
    if (view.status === 'signing-in') return;
    const id = signedIn ? view.user.id : null;
    if (sent !== id) {
      const r = await shell.call('app_account', { user: id });
      if (r.ok) sent = id;
    }
    const name = signedIn ? view.user.email || view.user.name || null : null;
    await shell.call('system_account', { name });
    await shell.call('push_signed_in', { signedIn, user: id });
    const p = await shell.call('notify_permission', { request: false });
    if (p.ok && p.value === 'granted') {
      const t = await shell.call('push_token');
      const registered = signedIn && t.ok && typeof t.value === 'string' && t.value !== '';
      await shell.call('push_registered', { registered, wanted: wanted(), refused: null });
    }
  };
}

// Runs `pass` with no two at once: a call while one runs makes it run once more at its end.
export function serialised(pass) {
  let running = null;
  let again = false;
  return function run() {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          again = false;
          await pass();
        } while (again);
      } finally {
        running = null;
      }
    })();
    return running;
  };
}

// Where an authorize answer sends the browser: the Location of a redirect, resolved against
// the address asked.
function redirectOf(answer, asked) {
  if (!answer || answer.error || answer.status < 300 || answer.status > 399 || !answer.location) return null;
  try {
    return new URL(answer.location, asked).toString();
  } catch {
    return null;
  }
}

// Signs apps in: takes every waiting request (`take_app_sign_in` until it answers null), asks
// the service for the app's authorization with the person's token, and hands the app's
// callback address (or null when there is none to give) to `finish_app_sign_in`.
export function createAppSignIns({ shell, account }) {
  return serialised(async () => {
    for (;;) {
      const r = await shell.call('take_app_sign_in');
      if (!r.ok || !r.value || typeof r.value.slug !== 'string' || typeof r.value.url !== 'string') return;
      const { slug, url } = r.value;
      const callback = redirectOf(await account.fetch(url), url);
      await shell.call('finish_app_sign_in', { slug, callback });
    }
  });
}

// The reminders pass: reports the state to the shell, and when the shell wants fresh
// schedules (or the last refresh failed), fetches them and hands them over. `settings()`
// answers { wanted, answered } (answered is taken once).
export function createReminders({ shell, account, apiOrigin, settings, onHasReminders = () => {} }) {
  let stopped = false;
  let failed = false;
  const run = serialised(async () => {
    if (stopped) return;
    const view = account.view();
    const signedIn = view.status !== 'out' && !!view.user;
    const p = await shell.call('notify_permission', { request: false });
    const { wanted, answered } = settings();
    const st = await shell.call('reminders_status', {
      signedIn,
      wanted,
      permission: p.ok && typeof p.value === 'string' ? p.value : null,
      answered,
      user: signedIn ? view.user.id : null,
    });
    if (!st.ok || !st.value) return;
    if (st.value.supported !== true) {
      stopped = true;
      return;
    }
    if (!signedIn || !(st.value.wantsRefresh === true || failed)) return;
    const list = await account.fetch(apiOrigin + '/v1/me/shell-schedules');
    if (list.error || list.status !== 200 || !Array.isArray(list.json)) {
      failed = true;
      return;
    }
    const r = await shell.call('reminders_replace', { apps: list.json });
    if (!r.ok) {
      failed = true;
      return;
    }
    failed = false;
    if (typeof r.value === 'number' && r.value > 0) onHasReminders(r.value);
  });
  return { run, stopped: () => stopped };
}
