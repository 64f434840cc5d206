'use strict';
// Notes kept in the page's own storage (localStorage), one JSON array under one key.
const KEY = 'notes:v1';

// What the service's app kit does in the shell: the first account that this page's storage
// belongs to keeps the plain key names; the shell gives every later account its own view.
(function recordFirstAccount() {
  try {
    const shell = window.__PLENFOLD_SHELL__;
    if (!shell || !('account' in shell)) return;
    if (localStorage.getItem('plenfold:account:first') !== null) return;
    localStorage.setItem('plenfold:account:first', shell.account === null ? 'out' : String(shell.account).slice(0, 16));
  } catch (e) {
    // Without storage the page keeps nothing anyway.
  }
})();
const list = document.getElementById('notes');
const empty = document.getElementById('empty');
const input = document.getElementById('note-text');

function load() {
  try {
    const v = JSON.parse(localStorage.getItem(KEY) || '[]');
    return Array.isArray(v) ? v.filter((n) => n && typeof n.text === 'string') : [];
  } catch (e) {
    return [];
  }
}

function save(notes) {
  localStorage.setItem(KEY, JSON.stringify(notes));
}

function render() {
  const notes = load();
  list.replaceChildren();
  for (const note of notes) {
    const li = document.createElement('li');
    li.className = 'card row';
    const text = document.createElement('span');
    text.textContent = note.text;
    text.style.flex = '1';
    const del = document.createElement('button');
    del.type = 'button';
    del.textContent = 'Delete';
    del.setAttribute('aria-label', 'Delete ' + note.text);
    del.addEventListener('click', () => {
      save(load().filter((n) => n.id !== note.id));
      render();
    });
    li.append(text, del);
    list.append(li);
  }
  empty.hidden = notes.length > 0;
  // The window title tells how many notes there are and the newest one.
  document.title = notes.length ? 'Notes (' + notes.length + ') \u00b7 ' + notes[0].text : 'Notes (0)';
}

document.getElementById('new-note').addEventListener('submit', (ev) => {
  ev.preventDefault();
  const text = input.value.trim();
  if (!text) return;
  const notes = load();
  notes.unshift({ id: Date.now().toString(36) + Math.random().toString(36).slice(2, 6), text, at: Date.now() });
  save(notes);
  input.value = '';
  render();
});

// The shell's tab and menu entries arrive as DOM events; outside the shell they never come.
window.addEventListener('plenfold:tab', (ev) => {
  if (ev.detail && ev.detail.id === 'new') input.focus();
});
window.addEventListener('plenfold:menu', (ev) => {
  if (ev.detail && ev.detail.id === 'clear' && confirm('Delete every note?')) {
    save([]);
    render();
  }
});
window.addEventListener('storage', render);
// Focus the field before the first title shows, so typing can start as soon as the window says
// how many notes there are (autofocus alone waits for the next rendering update).
input.focus();
render();
