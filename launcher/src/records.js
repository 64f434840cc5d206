// The shell's usage and crash records on their way to the service: each record is sent as one
// event to the analytics intake and then confirmed to the shell by its id, so a record leaves
// the shell only once the service has it (or has said it will never take it). Sharing can be
// turned off; then the shell's records are dropped instead.

import { serialised } from './duties.js';

// Usage of these is never sent (the launcher's own time, and a record that names no app); the
// record is still confirmed so it leaves the shell.
export const kNotSentApps = new Set(['launcher', '']);
// At most this many crash records per pass.
export const kCrashesPerPass = 20;
export const kEventsPath = '/v1/events';
export const kShareKey = 'plenfold:launcher:share-reports:v1';

// Whether the person shares usage and crash reports (on unless they turned it off).
export function readSharing(storage) {
  try {
    return !storage || storage.getItem(kShareKey) !== 'off';
  } catch {
    return true;
  }
}

export function writeSharing(storage, on) {
  try {
    if (storage) storage.setItem(kShareKey, on ? 'on' : 'off');
  } catch {
    // The setting lasts for this page only.
  }
}

export function usageEvent(r) {
  return { type: 'usage', id: r.id, app: typeof r.app === 'string' ? r.app : null, at: r.at, seconds: r.seconds, visits: r.visits };
}

export function crashEvent(r) {
  const e = { type: 'crash' };
  for (const k of ['id', 'at', 'kind', 'what', 'version', 'os', 'process', 'app', 'foreground', 'frames', 'count', 'fingerprint']) {
    if (r[k] !== undefined) e[k] = r[k];
  }
  return e;
}

// What an answer of the intake means for the record: 'done' (taken, or refused for good: 400 and
// 413 will never change) or 'stop' (try again later).
export function outcomeOf(answer) {
  if (!answer || answer.error !== undefined) return 'stop';
  if (answer.status >= 200 && answer.status <= 299) return 'done';
  if (answer.status === 400 || answer.status === 413) return 'done';
  return 'stop';
}

// One pass over the shell's records. `send(event)` answers like serviceFetch. Answers what
// happened: { sent, confirmed, stopped } (stopped: the text of why the pass ended early).
export async function uploadPass({ shell, send }) {
  const out = { sent: 0, confirmed: 0, stopped: null };
  const usage = await shell.call('usage_records');
  if (!usage.ok) {
    out.stopped = usage.error;
    return out;
  }
  for (const r of Array.isArray(usage.value) ? usage.value : []) {
    if (!r || typeof r.id !== 'string') continue;
    const app = typeof r.app === 'string' ? r.app : '';
    if (!kNotSentApps.has(app)) {
      out.sent += 1;
      if (outcomeOf(await send(usageEvent(r))) === 'stop') {
        out.stopped = 'the service did not take a usage record';
        return out;
      }
    }
    const done = await shell.call('usage_done', { ids: [r.id] });
    if (!done.ok) {
      out.stopped = done.error;
      return out;
    }
    out.confirmed += 1;
  }
  const crashes = await shell.call('crash_records');
  if (!crashes.ok) {
    out.stopped = crashes.error;
    return out;
  }
  for (const r of (Array.isArray(crashes.value) ? crashes.value : []).slice(0, kCrashesPerPass)) {
    if (!r || typeof r.id !== 'string') continue;
    out.sent += 1;
    if (outcomeOf(await send(crashEvent(r))) === 'stop') {
      out.stopped = 'the service did not take a crash record';
      return out;
    }
    const done = await shell.call('crash_done', { ids: [r.id] });
    if (!done.ok) {
      out.stopped = done.error;
      return out;
    }
    out.confirmed += 1;
  }
  return out;
}

// Dropping what the shell holds for the service: the records and the hand-off value. Failures
// are ignored: a later pass with sharing off drops them again.
export async function dropRecords(shell) {
  await shell.call('usage_clear');
  await shell.call('crash_clear');
  await shell.call('set_handoff', { value: null });
}

// The uploads as the launcher runs them: `run()` does one pass (never two at once) when
// sharing is on, and drops the records when it is off. `send(event)` posts one event.
export function createUploads({ shell, send, sharing }) {
  let last = null;
  const run = serialised(async () => {
    if (!sharing()) {
      await dropRecords(shell);
      last = null;
      return;
    }
    last = await uploadPass({ shell, send });
  });
  return { run, last: () => last };
}
