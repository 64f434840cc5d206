import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ownEntries, refreshOwnApps, userAppsOf } from '../src/ownapps.js';
import { allEntries, initialState, visibleApps, withCatalog, withOwnApps } from '../src/state.js';
import { fakeAccount, fakeShell, json } from './fakes.js';

const api = 'https://api.plenfold.example';
const person = { id: 'demo-person', name: 'Demo Person', email: 'demo@plenfold.example' };
const plant = {
  id: 'u-k7m2p9qr-x4t8v2w6n3zc',
  name: 'Plant Diary',
  category: 'lifestyle',
  themeColor: '#52B788',
  shell: { device: ['device:notify.ask', 7], presentation: { kind: 'app', title: 'name' } },
};

test('the service’s list becomes what set_user_apps takes', () => {
  const cases = [
    ['the service’s shape', { apps: [plant] }, [{ slug: plant.id, name: 'Plant Diary', category: 'lifestyle', themeColor: '#52B788', device: ['device:notify.ask'], presentation: { kind: 'app', title: 'name' } }]],
    ['missing members are given their empty values', [{ id: 'u-abc' }], [{ slug: 'u-abc', name: '', category: '', themeColor: '', device: [], presentation: null }]],
    ['no own-app slug, no element', [{ id: 'notes' }, { id: 'U-abc' }, { id: 'u-abc-' }, { name: 'x' }, null, 'u-abc'], []],
    ['no list at all', { apps: 'none' }, null],
    ['nothing', null, null],
  ];
  for (const [what, answer, want] of cases) assert.deepEqual(userAppsOf(answer), want, what);
});

test('signed in, the person’s apps are fetched with the token and handed over; signed out, emptied', async () => {
  const service = (req) => (req.url === api + '/v1/me/apps' ? json(200, { apps: [plant] }) : json(404, {}));
  const shell = fakeShell({ set_user_apps: 1 }, service);
  const apps = await refreshOwnApps({ shell, account: fakeAccount({ status: 'in', user: person }, shell), apiOrigin: api });
  assert.equal(apps.length, 1);
  assert.deepEqual(shell.of('set_user_apps'), [{ apps }]);
  const [{ req }] = shell.of('shell_fetch');
  assert.ok(req.headers.some(([k, v]) => k === 'authorization' && v === 'DPoP at1'));

  const out = fakeShell({ set_user_apps: 0 });
  assert.deepEqual(await refreshOwnApps({ shell: out, account: fakeAccount({ status: 'out', user: null }, out), apiOrigin: api }), []);
  assert.deepEqual(out.calls, [['set_user_apps', { apps: [] }]]);

  // The service failing leaves the shell's list as it was.
  const down = fakeShell({}, () => json(503, {}));
  assert.equal(await refreshOwnApps({ shell: down, account: fakeAccount({ status: 'in', user: person }, down), apiOrigin: api }), null);
  assert.deepEqual(down.of('set_user_apps'), []);
});

test('own apps show first in the grid, marked, and are found by the search', () => {
  const own = ownEntries(userAppsOf({ apps: [plant, { id: 'u-notes2', name: '  ', themeColor: 'red' }] }));
  assert.deepEqual(own.map((e) => [e.slug, e.name, e.themeColor, e.own]), [
    [plant.id, 'Plant Diary', '#52b788', true],
    ['u-notes2', 'u-notes2', '#5b6170', true],
  ]);
  let s = withCatalog(initialState({ inShell: true }), [{ slug: 'notes', name: 'Notes', description: '', category: 'productivity', themeColor: '#f2b705', installable: 'standalone', opens: '', icon: '' }], 'service');
  s = withOwnApps(s, own);
  assert.deepEqual(allEntries(s).map((e) => e.slug), [plant.id, 'u-notes2', 'notes']);
  assert.deepEqual(visibleApps({ ...s, query: 'plant' }).map((e) => e.slug), [plant.id]);
  // A catalog refresh keeps the person's apps.
  s = withCatalog(s, [], 'service');
  assert.deepEqual(allEntries(s).map((e) => e.slug), [plant.id, 'u-notes2']);
});
