// The launcher's first page: asks the shell who it is and shows the answer. The full
// launcher bundle replaces this directory when it is built.
(function () {
  'use strict';
  var status = document.getElementById('status');
  var info = document.getElementById('info');

  function invoke(name, args) {
    var ipc = window.__PLENFOLD_IPC__;
    if (!ipc || typeof ipc.invoke !== 'function') {
      return Promise.reject(new Error('the command channel is not available'));
    }
    return ipc.invoke('plugin:app-host|' + name, args || {});
  }

  function show(answer) {
    info.textContent = '';
    Object.keys(answer).forEach(function (key) {
      var dt = document.createElement('dt');
      dt.textContent = key;
      var dd = document.createElement('dd');
      dd.textContent = String(answer[key]);
      info.appendChild(dt);
      info.appendChild(dd);
    });
    info.hidden = false;
    status.textContent = 'Plenfold ' + answer.version + ' on ' + answer.platform;
    document.title = 'Plenfold \u2014 ready';
  }

  invoke('shell_info').then(show, function (err) {
    status.textContent = 'The shell did not answer: ' + (err && err.message ? err.message : String(err));
    document.title = 'Plenfold \u2014 no answer';
  });
})();
