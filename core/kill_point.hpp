#pragma once
// Named points between the file operations of the record modules. The crash-consistency
// test compiles those modules again with PLENFOLD_KILL_POINTS and stops its child process at
// one point after another; in every other build a point is nothing at all.

//
// A fault point is where that build can make a file operation fail: it answers an errno value
// to fail with, or 0 to go on; in every other build it is 0.

#ifdef PLENFOLD_KILL_POINTS
extern "C" void plenfold_kill_point(const char* where);
extern "C" int plenfold_fault_point(const char* where);
#define PLENFOLD_KILL_POINT(where) plenfold_kill_point(where)
#define PLENFOLD_FAULT_POINT(where) plenfold_fault_point(where)
#else
#define PLENFOLD_KILL_POINT(where) static_cast<void>(0)
#define PLENFOLD_FAULT_POINT(where) 0
#endif
