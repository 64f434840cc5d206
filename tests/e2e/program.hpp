#pragma once
// A program started for an end-to-end test or a measurement: its stdout and stderr come
// through one pipe and are read line by line; waits are for a line or the exit, with a
// deadline, never a sleep.

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plenfold::e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A started program whose stdout and stderr come through one pipe, read line by line.
class Program {
 public:
  pid_t pid() const { return pid_; }
  Program(const std::string& path, const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_s{path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      std::vector<char*> argv, envp;
      for (auto& a : argv_s) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env_s) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Program() {
    if (!status_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait_exit(10s);
    }
    if (out_ >= 0) ::close(out_);
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits for a line containing `text`; true when it came before the deadline.
  bool wait_line(const std::string& text, std::chrono::seconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    std::size_t checked = 0;
    for (;;) {
      for (; checked < lines_.size(); ++checked) {
        if (lines_[checked].find(text) != std::string::npos) return true;
      }
      if (!read_some(deadline)) return false;
    }
  }

  // Waits until `n` lines containing `text` have been printed; true when they came in time.
  bool wait_lines(const std::string& text, std::size_t n, std::chrono::seconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    std::size_t checked = 0, found = 0;
    for (;;) {
      for (; checked < lines_.size(); ++checked) {
        if (lines_[checked].find(text) != std::string::npos && ++found >= n) return true;
      }
      if (!read_some(deadline)) return false;
    }
  }

  // How many lines printed so far contain `text` (reads what is waiting first).
  std::size_t count(const std::string& text) {
    while (read_some(Clock::now())) {
    }
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  // The first line printed so far that contains `text`, or "".
  std::string first_line_with(const std::string& text) const {
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return l;
    }
    return {};
  }

  // Whether a line containing `text` was printed so far (reads what is waiting first).
  bool saw(const std::string& text) {
    while (read_some(Clock::now())) {
    }
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Waits for the program to end; its exit status, or nothing at the deadline.
  std::optional<int> wait_exit(std::chrono::seconds limit = 60s) {
    if (status_) return status_;
    const auto deadline = Clock::now() + limit;
    for (;;) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        while (read_some(Clock::now())) {
        }
        return status_;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      // The pidfd turns readable when the process ends; output is read meanwhile.
      pollfd fds[2] = {{pidfd_, POLLIN, 0}, {out_, POLLIN, 0}};
      ::poll(fds, out_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (fds[1].revents) read_some(Clock::now());
    }
  }

  // Asks the program to end as the session would (SIGTERM) and answers its exit status.
  std::optional<int> terminate() {
    if (!status_) ::kill(pid_, SIGTERM);
    return wait_exit(30s);
  }

  // Every line read so far, as printed.
  const std::vector<std::string>& lines() {
    while (read_some(Clock::now())) {
    }
    return lines_;
  }

  std::string output() const {
    std::string out;
    for (const auto& l : lines_) out += "    | " + l + "\n";
    return out;
  }

 private:
  // Reads what arrives until the deadline; false when nothing more came in time.
  bool read_some(Clock::time_point deadline) {
    if (out_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left))) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return false;
    }
    partial_.append(buf, static_cast<std::size_t>(n));
    for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int pidfd_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// The environment of a fresh person under `root`: home, data, configuration, cache, data-home
// and runtime directories of their own (made here), the display and session bus of the test's
// desktop, and PLENFOLD_TRACE=1 so the shell prints what its windows do.
inline std::map<std::string, std::string> fresh_person_env(const std::filesystem::path& root) {
  std::map<std::string, std::string> env;
  for (const char* keep : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "XAUTHORITY", "LANG"}) {
    if (const char* v = std::getenv(keep)) env[keep] = v;
  }
  for (const char* d : {"home", "data", "config", "cache", "run", "share"}) std::filesystem::create_directories(root / d);
  ::chmod((root / "run").c_str(), 0700);
  env["HOME"] = (root / "home").string();
  env["PLENFOLD_DATA_DIR"] = (root / "data").string();
  env["XDG_CONFIG_HOME"] = (root / "config").string();
  env["XDG_CACHE_HOME"] = (root / "cache").string();
  env["XDG_DATA_HOME"] = (root / "share").string();
  env["XDG_RUNTIME_DIR"] = (root / "run").string();
  env["PLENFOLD_TRACE"] = "1";
  env["NO_AT_BRIDGE"] = "1";
  return env;
}

}  // namespace plenfold::e2e
