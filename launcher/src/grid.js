// Moving through the grid of tiles with the keyboard. Pure: the page measures how many tiles
// fit in a row and asks where a key goes from the focused tile.

// The index a key moves to from `index` among `count` tiles laid out `columns` to a row, or
// null when the key does not move in the grid. Moves stop at the edges.
export function moveInGrid(index, key, columns, count) {
  if (count <= 0) return null;
  const cols = Math.max(1, Math.floor(columns) || 1);
  const at = Math.min(Math.max(0, index), count - 1);
  switch (key) {
    case 'ArrowRight':
      return Math.min(at + 1, count - 1);
    case 'ArrowLeft':
      return Math.max(at - 1, 0);
    case 'ArrowDown':
      return at + cols < count ? at + cols : at;
    case 'ArrowUp':
      return at - cols >= 0 ? at - cols : at;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

// How many tiles share the first row, from the tiles' top offsets in order.
export function columnsOf(tops) {
  if (tops.length === 0) return 1;
  let n = 0;
  while (n < tops.length && Math.abs(tops[n] - tops[0]) < 2) n += 1;
  return Math.max(1, n);
}

// How many of `count` tiles the first screen draws: the rows a window of `width` × `height`
// CSS pixels shows (one more for a row cut at the bottom), each `tileWidth` wide at least and
// `rowHeight` tall, `gap` apart. The rest follow after the first frame.
export function firstScreenCount(count, width, height, tileWidth, rowHeight, gap) {
  if (!(count > 0)) return 0;
  const valid = [width, height, tileWidth, rowHeight].every((v) => Number.isFinite(v) && v > 0);
  if (!valid) return count;
  const g = Number.isFinite(gap) && gap > 0 ? gap : 0;
  const columns = Math.max(1, Math.floor((width + g) / (tileWidth + g)));
  const rows = Math.ceil(height / (rowHeight + g)) + 1;
  return Math.min(count, columns * rows);
}
