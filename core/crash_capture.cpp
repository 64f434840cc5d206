#include "core/crash_capture.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>
#include <algorithm>

#include "core/crash.hpp"
#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/record_file.hpp"

namespace plenfold {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kAltStackBytes = 64 * 1024;
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxPart = 256;
constexpr int kMaxPanicFrames = 64;

// Everything the signal handler reads, fixed before any handler is installed.
struct Prepared {
  char path[kMaxPath];
  char head[kMaxPart];  // {"id":"","at":
  std::size_t head_len;
  char middle[kMaxPart];  // ,"kind":"native_crash","what":"Exception_
  std::size_t middle_len;
  char tail[kMaxPart];  // ","version":"..","process":"main"}\n
  std::size_t tail_len;
  struct sigaction previous[kSignalCount];
};

Prepared g_prepared;
std::string g_version;
std::filesystem::path g_file;
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_installed{false};
std::atomic<bool> g_recording{false};
std::mutex g_install_mutex;

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// --- async-signal-safe helpers -------------------------------------------------------------

std::size_t put(char* out, std::size_t at, std::size_t cap, const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n && at < cap; ++i) out[at++] = s[i];
  return at;
}

std::size_t put_decimal(char* out, std::size_t at, std::size_t cap, std::uint64_t v) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0 && at < cap) out[at++] = digits[--n];
  return at;
}

std::size_t put_hex8(char* out, std::size_t at, std::size_t cap, std::uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0 && at < cap; shift -= 4) out[at++] = kDigits[(v >> shift) & 15];
  return at;
}

std::uint64_t unix_ms_now() {
  struct timespec ts {};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec / 1'000'000);
}

// open, fstat, write, fsync and close are async-signal-safe; the line is built on the stack.
void append_native_record(int sig) {
  char line[3 * kMaxPart + 64 + 1];  // one more for a newline that ends a torn line
  std::size_t n = 0;
  const std::size_t cap = sizeof line - 1;
  n = put(line, n, cap, g_prepared.head, g_prepared.head_len);
  n = put_decimal(line, n, cap, unix_ms_now());
  n = put(line, n, cap, g_prepared.middle, g_prepared.middle_len);
  n = put_hex8(line, n, cap, static_cast<std::uint32_t>(sig));
  n = put(line, n, cap, g_prepared.tail, g_prepared.tail_len);

  const int fd = ::open(g_prepared.path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kCrashFileCap) {
    // A torn last line gets its newline first, so this record starts a line of its own.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
    const char* out = line;
    if (last != '\n') {
      std::memmove(line + 1, line, n);
      line[0] = '\n';
      ++n;
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < n) {
      const ssize_t w = ::write(fd, out + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    // Half a record (a full disk) goes again, so the next one is not glued to it.
    if (!ok) (void)record_file::cut_to_last_line(fd);
    ::fsync(fd);
  }
  ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  // Another thread failing at the same moment, or a failure inside this handler, records
  // nothing more.
  if (!g_recording.exchange(true)) {
    append_native_record(sig);
    g_recording.store(false);
  }
  std::size_t i = 0;
  while (i < kSignalCount && kSignals[i] != sig) ++i;
  if (i < kSignalCount) ::sigaction(sig, &g_prepared.previous[i], nullptr);
  // A fault raised by the processor happens again when the handler returns, now meeting the
  // previous disposition with its own details; a signal sent by a call (abort, kill) is sent
  // again. It is blocked until this handler returns.
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
  errno = saved_errno;
}

// --- the terminate handler (not in a signal: ordinary calls are allowed) -------------------

std::vector<CrashFrame> panic_frames() {
  void* pcs[kMaxPanicFrames];
  const int n = ::backtrace(pcs, kMaxPanicFrames);
  struct Resolved {
    CrashFrame frame;
    bool thrower;
  };
  std::vector<Resolved> resolved;
  for (int i = 1; i < n; ++i) {  // frame 0 is this function
    Dl_info info{};
    CrashFrame f;
    bool thrower = false;
    // The return address points after the call; one byte back lies inside it.
    const auto pc = reinterpret_cast<std::uintptr_t>(pcs[i]) - 1;
    if (::dladdr(reinterpret_cast<void*>(pc), &info) != 0) {
      if (info.dli_fname) f.module = clean_frame_module(info.dli_fname);
      f.offset = pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
      if (info.dli_sname) {
        const std::string_view name = info.dli_sname;
        thrower = name == "__cxa_throw" || name == "__cxa_rethrow" || name == "_Unwind_Resume";
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        f.function = clean_frame_function(status == 0 && demangled ? demangled : info.dli_sname);
        std::free(demangled);
      }
    }
    resolved.push_back({std::move(f), thrower});
  }
  // The frames that matter start where the exception was thrown; the handler machinery
  // above it is the same for every failure.
  std::size_t first = 0;
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (resolved[i].thrower) {
      first = i + 1;
      break;
    }
  }
  if (first == 0) {
    // Terminated without a throw (a direct call): skip this handler's own frame.
    first = std::min<std::size_t>(1, resolved.size());
  }
  std::vector<CrashFrame> frames;
  for (std::size_t i = first; i < resolved.size() && frames.size() < kMaxCrashFrames; ++i) {
    if (resolved[i].frame.function || resolved[i].frame.module) frames.push_back(std::move(resolved[i].frame));
  }
  return frames;
}

[[noreturn]] void on_terminate() {
  if (!g_recording.exchange(true)) {
    try {
      CrashRecord r;
      r.at = static_cast<std::int64_t>(unix_ms_now());
      r.kind = "panic";
      r.what = "Panic";
      if (!g_version.empty()) r.version = g_version;
      r.process = "main";
      r.frames = panic_frames();
      (void)append_crash_record(g_file, r);
    } catch (...) {
      // Capture never reports its own failures.
    }
    g_recording.store(false);
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

bool copy_part(char* out, std::size_t& len, const std::string& s) {
  if (s.size() >= kMaxPart) return false;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  len = s.size();
  return true;
}

}  // namespace

namespace {

// Maps a stack and makes it the calling thread's alternate signal stack; nullptr with the
// error's text when that fails.
void* map_signal_stack(std::string& error) {
  void* mem = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    error = std::string("could not map a signal stack: ") + std::strerror(errno);
    return nullptr;
  }
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kAltStackBytes;
  ss.ss_flags = 0;
  if (::sigaltstack(&ss, nullptr) != 0) {
    error = std::string("could not set the signal stack: ") + std::strerror(errno);
    ::munmap(mem, kAltStackBytes);
    return nullptr;
  }
  return mem;
}

bool has_signal_stack() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
         current.ss_size >= kAltStackBytes;
}

}  // namespace

Status install_crash_signal_stack() {
  if (has_signal_stack()) return {};  // the thread already has one big enough
  // Kept for the life of the thread (the process's main thread, which never ends).
  std::string error;
  if (map_signal_stack(error) == nullptr) return fail(error);
  return {};
}

ThreadSignalStack::ThreadSignalStack() {
  if (has_signal_stack()) return;
  std::string error;
  stack_ = map_signal_stack(error);
  if (stack_ == nullptr) diagnostic(DiagSource::kPlain, "a thread runs without a signal stack: " + error);
}

ThreadSignalStack::~ThreadSignalStack() {
  if (stack_ == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  // Only a stack no longer in use can go: a handler running on it would never get here.
  if (::sigaltstack(&off, nullptr) == 0) ::munmap(stack_, kAltStackBytes);
}

Status install_crash_capture(const std::filesystem::path& data_dir, std::string_view version) {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (g_installed.load()) return {};
  if (auto st = ensure_private_dir(data_dir); !st) return st;
  const std::filesystem::path file = data_dir / kCrashFile;
  if (file.native().size() >= kMaxPath) return fail("the crash record path is too long");

  std::string tail = "\"";
  if (!version.empty()) tail += ",\"version\":" + to_compact(json(std::string(version)));
  tail += ",\"process\":\"main\"}\n";
  if (!copy_part(g_prepared.head, g_prepared.head_len, "{\"id\":\"\",\"at\":") ||
      !copy_part(g_prepared.middle, g_prepared.middle_len, ",\"kind\":\"native_crash\",\"what\":\"Exception_") ||
      !copy_part(g_prepared.tail, g_prepared.tail_len, tail)) {
    return fail("the shell version is too long for a crash record");
  }
  std::memcpy(g_prepared.path, file.c_str(), file.native().size() + 1);
  g_file = file;
  g_version = std::string(version);

  // backtrace loads its unwinder on first use; do that now rather than while failing.
  void* warm[1];
  (void)::backtrace(warm, 1);

  if (auto st = install_crash_signal_stack(); !st) return st;

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (::sigaction(kSignals[i], &action, &g_prepared.previous[i]) != 0) {
      const std::string err = std::strerror(errno);
      for (std::size_t k = 0; k < i; ++k) ::sigaction(kSignals[k], &g_prepared.previous[k], nullptr);
      return fail("could not install the crash handler: " + err);
    }
  }
  g_previous_terminate = std::set_terminate(on_terminate);
  g_installed.store(true);
  return {};
}

bool crash_capture_installed() { return g_installed.load(); }

void record_web_process(std::string_view label, bool foreground, std::int64_t now_unix_ms) {
  if (!g_installed.load()) return;
  try {
    (void)append_crash_record(g_file, web_process_record(label, foreground, now_unix_ms, g_version));
  } catch (...) {
    // Failures of crash recording are ignored.
  }
}

}  // namespace plenfold
