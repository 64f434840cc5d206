// The person's own apps: fetched from the service while signed in, handed to the shell (which
// opens them like catalog apps) and shown in the grid beside the catalog's, marked as theirs.

import { isSlug, kDefaultColour } from './catalog.js';

export const kOwnAppsPath = '/v1/me/apps';

const str = (v) => (typeof v === 'string' ? v : '');

// The service's list ({ apps: [...] } or a bare array) as the shell takes it with
// `set_user_apps`: one element per app with a "u-" slug; null when the answer is no list.
export function userAppsOf(answer) {
  const list = Array.isArray(answer) ? answer : answer && Array.isArray(answer.apps) ? answer.apps : null;
  if (!list) return null;
  const out = [];
  for (const a of list) {
    if (!a || typeof a !== 'object' || typeof a.id !== 'string' || !a.id.startsWith('u-') || !isSlug(a.id)) continue;
    const shell = a.shell && typeof a.shell === 'object' ? a.shell : {};
    out.push({
      slug: a.id,
      name: str(a.name),
      category: str(a.category),
      themeColor: str(a.themeColor),
      device: Array.isArray(shell.device) ? shell.device.filter((d) => typeof d === 'string') : [],
      presentation: shell.presentation !== undefined ? shell.presentation : null,
    });
  }
  return out;
}

// The grid's entries for the person's own apps (catalog.js's entry shape, `own` set).
export function ownEntries(userApps) {
  return userApps.map((a) => {
    const colour = a.themeColor.toLowerCase();
    return {
      slug: a.slug,
      name: a.name.trim() || a.slug,
      description: '',
      icon: '',
      themeColor: /^#[0-9a-f]{6}$/.test(colour) ? colour : kDefaultColour,
      category: a.category.trim().toLowerCase(),
      installable: 'standalone',
      opens: '',
      own: true,
    };
  });
}

// One refresh: signed in, fetch the list and hand it over; signed out, hand over an empty list
// so that another person's apps neither show nor open. Answers the user apps now known, or
// null when the service's list could not be had (the last one stays).
export async function refreshOwnApps({ shell, account, apiOrigin }) {
  const view = account.view();
  if (view.status !== 'in' || !view.user) {
    await shell.call('set_user_apps', { apps: [] });
    return [];
  }
  const a = await account.fetch(apiOrigin + kOwnAppsPath);
  if (a.error || a.status !== 200) return null;
  const apps = userAppsOf(a.json);
  if (!apps) return null;
  await shell.call('set_user_apps', { apps });
  return apps;
}
