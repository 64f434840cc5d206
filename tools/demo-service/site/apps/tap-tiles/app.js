'use strict';
// Tap the lit tile before it goes dark; the game pauses while the page is hidden.
const board = document.getElementById('board');
const scoreEl = document.getElementById('score');
board.style.cssText = 'display:grid;grid-template-columns:repeat(4,64px);gap:8px;margin-top:16px';
const tiles = [];
for (let i = 0; i < 16; i++) {
  const t = document.createElement('button');
  t.type = 'button';
  t.setAttribute('aria-label', 'Tile ' + (i + 1));
  t.style.cssText = 'width:64px;height:64px;border-radius:12px';
  t.addEventListener('click', () => hit(i));
  tiles.push(t);
  board.append(t);
}
let lit = -1;
let score = 0;
let timer = 0;
function light() {
  if (lit >= 0) tiles[lit].style.background = '';
  lit = Math.floor(Math.random() * tiles.length);
  tiles[lit].style.background = '#8338ec';
}
function hit(i) {
  if (i !== lit) return;
  score += 1;
  scoreEl.textContent = String(score);
  light();
}
document.getElementById('go').addEventListener('click', () => {
  score = 0;
  scoreEl.textContent = '0';
  clearInterval(timer);
  timer = setInterval(light, 900);
  light();
});
document.addEventListener('visibilitychange', () => {
  if (document.hidden) clearInterval(timer);
});
