// The service's tools (pages of its web origin in tool windows) share the person's sign-in
// through a session cookie that the shell asks the service for. The launcher keeps which
// session it made, for whom and until when, and keeps the cookie in step with the account.

import { serialised } from './duties.js';

export const kToolSessionKey = 'plenfold:shell:tool-session:v1';
export const kToolSessionPath = '/api/shell/tool-session';
// A session that ends sooner than this is renewed.
export const kRenewWithinMs = 24 * 60 * 60 * 1000;
const kSessionId = /^[A-Za-z0-9_-]{1,64}$/;

export function readToolSession(storage) {
  try {
    const v = JSON.parse(storage.getItem(kToolSessionKey) || 'null');
    if (!v || typeof v.user !== 'string' || typeof v.sessionId !== 'string' || !kSessionId.test(v.sessionId)) return null;
    if (typeof v.expiresAt !== 'number' || !Number.isFinite(v.expiresAt)) return null;
    return { user: v.user, sessionId: v.sessionId, expiresAt: v.expiresAt };
  } catch {
    return null;
  }
}

function writeToolSession(storage, session) {
  try {
    if (session) storage.setItem(kToolSessionKey, JSON.stringify(session));
    else storage.removeItem(kToolSessionKey);
  } catch {
    // Storage full or off: the next pass signs the tools in again.
  }
}

// One pass. Answers what it did: 'kept', 'signed-in', 'signed-out', 'nothing' or 'failed: …'.
export async function syncToolSession({ shell, account, storage, clock, webOrigin }) {
  const view = account.view();
  let stored = readToolSession(storage);
  const state = await shell.call('tool_session_state');
  let present = state.ok && !!state.value && state.value.present === true;

  if (view.status !== 'in' || !view.user) {
    if (!stored && !present) return 'nothing';
    const r = await shell.call('tool_sign_out');
    if (!r.ok) return 'failed: ' + r.error;
    writeToolSession(storage, null);
    return 'signed-out';
  }

  const user = view.user.id;
  if (present && stored && stored.user !== user) {
    const r = await shell.call('tool_sign_out');
    if (!r.ok) return 'failed: ' + r.error;
    writeToolSession(storage, null);
    stored = null;
    present = false;
  } else if (stored && stored.user !== user) {
    writeToolSession(storage, null);
    stored = null;
  }
  if (stored && present && stored.expiresAt - clock.now() > kRenewWithinMs) return 'kept';

  const url = webOrigin + kToolSessionPath;
  const creds = await account.credentials('POST', url);
  if (!creds) return 'failed: not signed in';
  const args = { url, authorization: creds.authorization, dpop: creds.dpop };
  if (stored) args.replaces = stored.sessionId;
  const r = await shell.call('tool_sign_in', args);
  if (!r.ok) return 'failed: ' + r.error;
  const a = r.value || {};
  if (a.status !== 200) return 'failed: the service answered ' + a.status;
  if (typeof a.sessionId !== 'string' || !kSessionId.test(a.sessionId) || typeof a.expiresAt !== 'number') {
    return 'failed: the shell answered no session';
  }
  writeToolSession(storage, { user, sessionId: a.sessionId, expiresAt: a.expiresAt });
  return 'signed-in';
}

export function createToolSessions(deps) {
  let last = null;
  const run = serialised(async () => {
    last = await syncToolSession(deps);
  });
  return { run, last: () => last };
}
