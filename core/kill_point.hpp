#pragma once
// Named points between the file operations of the record modules. The crash-consistency
// test compiles those modules again with PLENFOLD_KILL_POINTS and stops its child process at
// one point after another; in every other build a point is nothing at all.

#ifdef PLENFOLD_KILL_POINTS
extern "C" void plenfold_kill_point(const char* where);
#define PLENFOLD_KILL_POINT(where) plenfold_kill_point(where)
#else
#define PLENFOLD_KILL_POINT(where) static_cast<void>(0)
#endif
