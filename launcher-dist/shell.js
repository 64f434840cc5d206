// The shell's command channel, when the page runs inside the shell. Outside it the launcher is
// an ordinary page and calls nothing.

export const kCommandPrefix = 'plugin:app-host|';

// The shell as the launcher sees it: `inShell`, and `call(name, args)`, which never rejects: it
// answers { ok: true, value } or { ok: false, error } (the error text the shell gave).
export function connectShell(win) {
  const ipc = win && win.__PLENFOLD_IPC__;
  const inShell = !!ipc && typeof ipc.invoke === 'function';
  async function call(name, args = {}) {
    if (!inShell) return { ok: false, error: 'not in the shell' };
    try {
      const value = await ipc.invoke(kCommandPrefix + name, args);
      return { ok: true, value: value === undefined ? null : value };
    } catch (e) {
      return { ok: false, error: typeof e === 'string' ? e : (e && e.message) || String(e) };
    }
  }
  return { inShell, call };
}

// Marks the root element of a page that runs inside the shell.
export function markShell(doc, shell) {
  if (shell.inShell) doc.documentElement.setAttribute('data-shell', '');
}

// The readiness handshake: every 250 ms, for at most 30 s after start, look whether the root
// element has children; once it has, tell the shell (`launcher_ready`) once, and when the shell
// answers true drop every service worker of this origin so a cached bundle cannot shadow a
// stored one. `timers` is { setInterval, clearInterval, now } so tests run it on their own clock.
export function readinessHandshake({ shell, root, timers, serviceWorker }) {
  if (!shell.inShell) return () => {};
  const started = timers.now();
  let done = false;
  const stop = () => {
    done = true;
    timers.clearInterval(id);
  };
  const tick = () => {
    if (done) return;
    if (timers.now() - started > 30000) {
      stop();
      return;
    }
    if (!root.firstElementChild) return;
    stop();
    shell.call('launcher_ready').then(async (r) => {
      if (!r.ok || r.value !== true || !serviceWorker) return;
      try {
        const regs = await serviceWorker.getRegistrations();
        await Promise.all(regs.map((reg) => reg.unregister()));
      } catch {
        // Nothing to drop, or no service workers on this origin: either way the bundle is fresh.
      }
    });
  };
  const id = timers.setInterval(tick, 250);
  return stop;
}
