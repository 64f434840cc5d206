'use strict';
const ways = {
  'km-mi': (x) => x / 1.609344,
  'mi-km': (x) => x * 1.609344,
  'kg-lb': (x) => x / 0.45359237,
  'lb-kg': (x) => x * 0.45359237,
  'c-f': (x) => (x * 9) / 5 + 32,
  'f-c': (x) => ((x - 32) * 5) / 9,
};
const amount = document.getElementById('amount');
const kind = document.getElementById('kind');
const result = document.getElementById('result');
function update() {
  const x = Number(amount.value);
  result.textContent = Number.isFinite(x) ? String(Math.round(ways[kind.value](x) * 1000) / 1000) : '—';
}
amount.addEventListener('input', update);
kind.addEventListener('change', update);
document.getElementById('convert').addEventListener('submit', (ev) => ev.preventDefault());
update();
