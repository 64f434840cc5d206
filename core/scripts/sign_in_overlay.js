// The notice an app window shows while the launcher signs the app in.
(function () {
  if (document.getElementById('__plenfold-signing-in')) return;
  const notice = document.createElement('div');
  notice.id = '__plenfold-signing-in';
  notice.setAttribute('role', 'status');
  notice.textContent = 'Signing in with Plenfold\u2026';
  const s = notice.style;
  s.position = 'fixed';
  s.left = '50%';
  s.bottom = '32px';
  s.transform = 'translateX(-50%)';
  s.zIndex = '2147483647';
  s.padding = '12px 20px';
  s.borderRadius = '999px';
  s.font = '600 15px system-ui,sans-serif';
  s.background = 'Canvas';
  s.color = 'CanvasText';
  s.border = '1px solid GrayText';
  s.maxWidth = '90vw';
  (document.body || document.documentElement).appendChild(notice);
})();
