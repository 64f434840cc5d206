import { test } from 'node:test';
import assert from 'node:assert/strict';

import { columnsOf, firstScreenCount, moveInGrid } from '../src/grid.js';

test('the arrow keys move through the grid and stop at its edges', () => {
  // Seven tiles, three to a row:  0 1 2 / 3 4 5 / 6
  const cases = [
    [0, 'ArrowRight', 1],
    [2, 'ArrowRight', 3], // on to the next row
    [6, 'ArrowRight', 6],
    [0, 'ArrowLeft', 0],
    [3, 'ArrowLeft', 2],
    [1, 'ArrowDown', 4],
    [4, 'ArrowDown', 4], // no tile under it
    [3, 'ArrowDown', 6],
    [4, 'ArrowUp', 1],
    [1, 'ArrowUp', 1],
    [5, 'Home', 0],
    [1, 'End', 6],
    [1, 'Enter', null],
    [1, 'a', null],
  ];
  for (const [from, key, to] of cases) assert.equal(moveInGrid(from, key, 3, 7), to, from + ' ' + key);
  assert.equal(moveInGrid(0, 'ArrowDown', 3, 0), null);
  assert.equal(moveInGrid(2, 'ArrowDown', 0, 4), 3); // a row of one when nothing was measured
});

test('columns are the tiles on the first row', () => {
  assert.equal(columnsOf([10, 10, 10.5, 120, 120]), 3);
  assert.equal(columnsOf([10, 120, 230]), 1);
  assert.equal(columnsOf([]), 1);
});

test('the first screen draws the rows the window shows, and all tiles when it cannot tell', () => {
  // [count, width, height, tile width, row height, gap, drawn first]
  const cases = [
    [1000, 800, 600, 136, 160, 12, 5 * 5], // 5 columns, 4 rows shown and one cut
    [1000, 1920, 1080, 136, 160, 12, 13 * 8],
    [1000, 100, 600, 136, 160, 12, 1 * 5], // narrower than a tile: one column
    [10, 800, 600, 136, 160, 12, 10], // fewer tiles than the screen holds
    [0, 800, 600, 136, 160, 12, 0],
    [1000, 0, 600, 136, 160, 12, 1000], // nothing measured: everything at once
    [1000, 800, NaN, 136, 160, 12, 1000],
    [1000, 800, 600, 136, 160, undefined, 5 * 5],
  ];
  for (const [count, w, h, tw, rh, gap, want] of cases) {
    assert.equal(firstScreenCount(count, w, h, tw, rh, gap), want, JSON.stringify([count, w, h, tw, rh, gap]));
  }
});
