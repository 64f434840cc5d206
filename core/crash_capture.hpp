#pragma once
// Crash capture for this process: a std::terminate handler (an exception nobody caught)
// records a "panic", and a handler of the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) records a "native_crash" whose "what" is "Exception_" and the signal number as 8
// hexadecimal digits. Both append one line to "crashes.jsonl" and then hand the failure on:
// the previous terminate handler runs, the previous signal disposition is restored and the
// signal raised again, so the process still ends the way it would have without capture.
//
// The signal handler uses only async-signal-safe calls: the file path and the fixed parts of
// its line are prepared when capture is installed, and it runs on an alternate stack so that
// a stack overflow of the installing thread is recorded too. It records no frames: there is
// no unwinder here that is safe to call inside a signal handler.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace plenfold {

// Creates the data directory, remembers "crashes.jsonl" in it and the shell version, and
// installs both handlers. Only the first successful call installs anything.
Status install_crash_capture(const std::filesystem::path& data_dir, std::string_view version);

// Whether capture is installed in this process.
bool crash_capture_installed();

// Gives the calling thread an alternate signal stack, so that its stack overflow can be
// recorded; install_crash_capture does this for the thread that calls it.
Status install_crash_signal_stack();

// Gives the thread that makes it an alternate signal stack for as long as it lives, unless
// the thread has one already, so that a stack overflow on that thread reaches the crash
// handler and is recorded. Every thread the program starts makes one first; a stack that
// cannot be made is said on stderr and the thread runs on without it.
class ThreadSignalStack {
 public:
  ThreadSignalStack();
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  void* stack_ = nullptr;
};

// Appends a "web_process" record for the window with this label: its webview's content
// process failed. Does nothing while capture is not installed; failures are ignored.
void record_web_process(std::string_view label, bool foreground, std::int64_t now_unix_ms);

}  // namespace plenfold
