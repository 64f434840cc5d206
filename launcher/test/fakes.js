// Stand-ins for the launcher's surroundings in Node: a clock whose timers run when the test
// moves it, page storage, and a shell whose commands answer from a table and whose
// `shell_fetch` goes to a small service of the test's own.

export function fakeClock(start = 1_000_000) {
  let now = start;
  let next = 1;
  const timers = new Map(); // id → { at, f, every }
  const clock = {
    now: () => now,
    setTimeout(f, ms) {
      const id = next++;
      timers.set(id, { at: now + ms, f, every: 0 });
      return id;
    },
    clearTimeout: (id) => timers.delete(id),
    setInterval(f, ms) {
      const id = next++;
      timers.set(id, { at: now + ms, f, every: ms });
      return id;
    },
    clearInterval: (id) => timers.delete(id),
    pending: () => timers.size,
    // Moves the clock by `ms`, running every timer that comes due in order, and lets the
    // promises those timers started settle after each one.
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.f();
        await settle();
      }
      now = end;
      await settle();
    },
  };
  return clock;
}

// Lets every promise chain that is ready run to its end.
export async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}

export function fakeStorage(initial = {}) {
  const m = new Map(Object.entries(initial));
  return {
    map: m,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
  };
}

// A shell: `answers[name]` is a value, a function of the arguments, or { reject: text };
// `service(req)` answers shell_fetch with { status, headers, body } (or { reject }).
// Every call is recorded as [name, args].
export function fakeShell(answers = {}, service = () => ({ status: 404, headers: [], body: '' })) {
  const calls = [];
  return {
    calls,
    inShell: true,
    names: () => calls.map(([n]) => n),
    of: (name) => calls.filter(([n]) => n === name).map(([, a]) => a),
    async call(name, args = {}) {
      calls.push([name, args]);
      let a = name === 'shell_fetch' ? service(args.req) : answers[name];
      if (typeof a === 'function') a = a(args);
      a = await a;
      if (a && a.reject !== undefined) return { ok: false, error: a.reject };
      return { ok: true, value: a === undefined ? null : a };
    },
  };
}

export const json = (status, value, headers = []) => ({
  status,
  headers: [['content-type', 'application/json'], ...headers],
  body: JSON.stringify(value),
});
