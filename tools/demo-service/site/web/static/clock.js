'use strict';
const now = document.getElementById('now');
function tick() {
  now.textContent = new Date().toLocaleTimeString();
}
setInterval(tick, 1000);
tick();
