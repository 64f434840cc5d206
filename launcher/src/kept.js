// The kept catalog as a module of the page, so that the grid is in the page before its first
// frame. The shell answers this path with { kept: <the kept catalog's body, or null> }; this
// file is what a page outside the shell (or a shell that does not answer it) gets: nothing
// here, the page asks the shell instead.
export default null;
