'use strict';
// A file made in the page (a blob) and a file served with an attachment disposition.
document.getElementById('make').addEventListener('click', () => {
  const days = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
  const start = new Date();
  const rows = [['day', 'date', 'steps']];
  days.forEach((d, i) => {
    const date = new Date(start.getTime() + i * 86400000).toISOString().slice(0, 10);
    rows.push([d, date, String(4000 + ((i * 1237) % 6000))]);
  });
  const blob = new Blob([rows.map((r) => r.join(',')).join('\r\n') + '\r\n'], { type: 'text/csv' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = 'week.csv';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  document.getElementById('status').textContent = 'week.csv is on its way.';
});
