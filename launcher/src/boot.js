// The first of the page's scripts to run. In the shell the kept catalog comes with the page's
// modules (kept.js), so the first frame already draws the grid; when the shell has not put it
// there, the page asks for it at once, so the answer is on its way while the rest loads.

import kept from './kept.js';
import { connectShell } from './shell.js';
import { keptAnswer } from './sync.js';

const shell = connectShell(window);

// The kept catalog as `catalog_cached` answers it; null outside the shell.
export const keptCatalogAnswer = keptAnswer(shell, kept);
