// App icons and pinned shortcuts through the shell: `app_icon` answers an app's PNG as an array
// of byte values, which the launcher shows as a data address (its page allows data: images);
// `pin_shortcut` puts the app into the desktop's app menu and onto the desktop.

const kMaxPinName = 60;

// A PNG's bytes as a data address, or null for anything that is not an array of bytes.
export function pngDataUrl(bytes) {
  if (!Array.isArray(bytes) || bytes.length === 0) return null;
  let text = '';
  for (const b of bytes) {
    if (!Number.isInteger(b) || b < 0 || b > 255) return null;
    text += String.fromCharCode(b);
  }
  return 'data:image/png;base64,' + btoa(text);
}

// Asks the shell for each app's icon once it has answered; answers a promise of a data address
// or null. A refusal is not kept: the shell may not know an app yet (a catalog it has not kept).
export function createIconSource(shell) {
  const asked = new Map();
  return function iconFor(slug) {
    if (!shell.inShell) return Promise.resolve(null);
    if (!asked.has(slug)) {
      const icon = shell.call('app_icon', { slug }).then((r) => {
        if (!r.ok) {
          asked.delete(slug);
          return null;
        }
        return pngDataUrl(r.value);
      });
      asked.set(slug, icon);
    }
    return asked.get(slug);
  };
}

// The name the shortcut is given: the app's display name, its first 60 characters.
export function pinName(name) {
  return Array.from(String(name || '').trim()).slice(0, kMaxPinName).join('').trim();
}

// Pins the app; answers { pinned, message } for the person.
export async function pinToAppMenu(shell, entry) {
  const name = pinName(entry.name) || entry.slug;
  const r = await shell.call('pin_shortcut', { slug: entry.slug, name });
  if (!r.ok) return { pinned: false, message: 'Not pinned: ' + r.error };
  if (r.value !== true) return { pinned: false, message: 'Not pinned: no folder took the shortcut' };
  return { pinned: true, message: 'Pinned to the app menu' };
}
