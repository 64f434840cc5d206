'use strict';
const now = document.getElementById('now');
function tick() {
  now.textContent = new Date().toLocaleTimeString();
}
setInterval(tick, 1000);
tick();

// A frame of another origin inside an app window gets no bridge; asking the shell's endpoint
// straight from here shows that the shell does not answer it.
const said = document.getElementById('shell-said');
document.getElementById('ask-shell').addEventListener('click', async () => {
  const message = JSON.stringify({ v: 1, id: 'clock-1', cap: 'notify.ask', method: 'state' });
  try {
    const res = await fetch('plenfold-bridge://localhost/', { method: 'POST', body: message });
    said.textContent = res.status === 200 ? 'The shell answered: ' + (await res.text()) : 'The shell said no (' + res.status + ').';
  } catch (e) {
    said.textContent = 'The shell did not answer this frame.';
  }
});
