// The first of the page's scripts to run, as soon as the page is parsed and before the rest of
// its modules have arrived: in the shell it asks for the kept catalog at once, so the answer
// is on its way while the rest of the page loads.

import { connectShell } from './shell.js';

const shell = connectShell(window);

// The shell's answer to `catalog_cached`, asked once; null outside the shell.
export const keptCatalogAnswer = shell.inShell ? shell.call('catalog_cached') : null;
