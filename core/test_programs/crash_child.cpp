// A program that installs crash capture and then fails the way its first argument says;
// the crash capture tests start it and read what it left behind.
//   crash_child <data dir> null|abort|throw|overflow|thread-overflow|web
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/crash_capture.hpp"

namespace {

// A real store to address 0, not one that a sanitizer reports before it happens.
[[gnu::noinline, gnu::no_sanitize_undefined, gnu::no_sanitize_address]] void dereference_null() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

[[gnu::noinline]] void throw_something(int depth) {
  if (depth == 0) throw std::runtime_error("nobody catches this");
  throw_something(depth - 1);
}

[[gnu::noinline]] int overflow(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: the stack runs out first
  return overflow(depth + 1) + pad[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (auto st = plenfold::install_crash_capture(argv[1], "0.3.4"); !st) {
    std::fprintf(stderr, "crash_child: %s\n", st.error().c_str());
    return 3;
  }
  const std::string what = argv[2];
  if (what == "null") dereference_null();
  if (what == "abort") std::abort();
  if (what == "throw") throw_something(3);
  if (what == "overflow") return overflow(0);
  if (what == "thread-overflow") {
    // As every thread of the program does, the thread makes its signal stack first.
    int result = 0;
    std::thread([&] {
      const plenfold::ThreadSignalStack signal_stack;
      result = overflow(0);
    }).join();
    return result;
  }
  if (what == "web") {
    plenfold::record_web_process("notes", true, std::strtoll(std::getenv("CRASH_CHILD_NOW"), nullptr, 10));
    return 0;
  }
  return 4;
}
