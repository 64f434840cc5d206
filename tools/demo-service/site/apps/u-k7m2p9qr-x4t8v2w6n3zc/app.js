'use strict';
const info = globalThis.__PLENFOLD_SHELL__;
document.getElementById('shell').textContent = info && info.version
  ? 'Opened in the shell ' + info.version + '.'
  : 'Opened as a plain web page.';
