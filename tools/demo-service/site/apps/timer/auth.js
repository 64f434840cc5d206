'use strict';
// Sign-in with the person's account: the authorization-code flow with PKCE. In the shell the
// authorize navigation is taken over and answered by the launcher; in a browser the service
// shows its consent page. Either way the page comes back to /auth/callback.
const Auth = (() => {
  const TOKEN = 'timer:token:v1';

  function b64url(bytes) {
    let s = '';
    for (const b of new Uint8Array(bytes)) s += String.fromCharCode(b);
    return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function random(n) {
    return b64url(crypto.getRandomValues(new Uint8Array(n)));
  }

  async function signIn() {
    const verifier = random(32);
    const state = random(16);
    const challenge = b64url(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier)));
    sessionStorage.setItem('timer:pkce', JSON.stringify({ verifier, state }));
    const u = new URL(DEMO.web + '/api/auth/oauth2/authorize');
    u.search = new URLSearchParams({
      response_type: 'code',
      client_id: DEMO.slug,
      redirect_uri: DEMO.origin + '/auth/callback',
      scope: 'reminders',
      state,
      code_challenge: challenge,
      code_challenge_method: 'S256',
    }).toString();
    location.assign(u.toString());
  }

  async function finish(params) {
    const saved = JSON.parse(sessionStorage.getItem('timer:pkce') || 'null');
    sessionStorage.removeItem('timer:pkce');
    if (params.get('error')) throw new Error('sign-in: ' + params.get('error'));
    if (!saved || params.get('state') !== saved.state) throw new Error('sign-in: the answer is not for this page');
    const res = await fetch(DEMO.api + '/oauth2/token', {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({
        grant_type: 'authorization_code',
        code: params.get('code') || '',
        redirect_uri: DEMO.origin + '/auth/callback',
        client_id: DEMO.slug,
        code_verifier: saved.verifier,
      }).toString(),
    });
    if (!res.ok) throw new Error('sign-in: the token request answered ' + res.status);
    const body = await res.json();
    localStorage.setItem(TOKEN, JSON.stringify({ token: body.access_token, account: body.account || null }));
  }

  function current() {
    try {
      return JSON.parse(localStorage.getItem(TOKEN) || 'null');
    } catch (e) {
      return null;
    }
  }

  function forget() {
    localStorage.removeItem(TOKEN);
  }

  return { signIn, finish, current, forget };
})();
