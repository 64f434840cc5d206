// End-to-end tests of the shell on the GTK backend. Run under tests/e2e/run-under-xvfb: a
// private X server and session bus. Each test starts the programs with a fresh home, data,
// configuration and runtime directory and PLENFOLD_TRACE=1, and watches the lines they print.
// Nothing here sleeps: every wait is for a line or an exit, with a deadline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A started program whose stdout and stderr come through one pipe, read line by line.
class Program {
 public:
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

// A fresh person: home, data, configuration, cache and runtime directories of their own.
class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pf-e2e-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* d : {"home", "data", "config", "cache", "run", "share"}) std::filesystem::create_directories(root_ / d);
    ::chmod((root_ / "run").c_str(), 0700);
    for (const char* keep : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "XAUTHORITY", "LANG"}) {
      if (const char* v = std::getenv(keep)) env_[keep] = v;
    }
    env_["HOME"] = (root_ / "home").string();
    env_["PLENFOLD_DATA_DIR"] = (root_ / "data").string();
    env_["XDG_CONFIG_HOME"] = (root_ / "config").string();
    env_["XDG_CACHE_HOME"] = (root_ / "cache").string();
    env_["XDG_DATA_HOME"] = (root_ / "share").string();
    env_["XDG_RUNTIME_DIR"] = (root_ / "run").string();
    env_["PLENFOLD_TRACE"] = "1";
    env_["NO_AT_BRIDGE"] = "1";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::unique_ptr<Program> shell(const std::vector<std::string>& args) {
    return std::make_unique<Program>(PLENFOLD_SHELL_BIN, args, env_);
  }

  std::filesystem::path root_;
  std::map<std::string, std::string> env_;
};

constexpr const char* kReady = "window _launcher title: Plenfold \u2014 ready";

TEST_F(E2e, LauncherLoadsAndItsFirstCommandIsAnswered) {
  auto p = shell({});
  ASSERT_TRUE(p->wait_line(kReady)) << p->output();
  EXPECT_TRUE(p->saw("window _launcher created visible")) << p->output();
  EXPECT_TRUE(p->saw("window _launcher shown")) << p->output();
  EXPECT_TRUE(p->saw("ipc _launcher plugin:app-host|shell_info answered")) << p->output();
  EXPECT_TRUE(p->saw("window _launcher loaded pf-asset://localhost/index.html")) << p->output();
  // The session ending (SIGTERM) quits the program as Quit does: status 0.
  EXPECT_EQ(p->terminate(), std::optional<int>(0)) << p->output();
}

TEST_F(E2e, BackgroundStartsWithTheLauncherHidden) {
  auto p = shell({"--background"});
  // The hidden launcher still loads and talks to the shell.
  ASSERT_TRUE(p->wait_line(kReady)) << p->output();
  EXPECT_TRUE(p->saw("window _launcher created hidden")) << p->output();
  EXPECT_FALSE(p->saw("window _launcher shown")) << p->output();
  EXPECT_EQ(p->terminate(), std::optional<int>(0)) << p->output();
}

TEST_F(E2e, SecondLaunchWithALinkReachesTheRunningInstance) {
  auto first = shell({"--background"});
  ASSERT_TRUE(first->wait_line(kReady)) << first->output();
  auto second = shell({"plenfold://open/notes"});
  ASSERT_EQ(second->wait_exit(), std::optional<int>(0)) << second->output();
  EXPECT_TRUE(second->saw("handed over to the running instance")) << second->output();
  EXPECT_FALSE(second->saw("window _launcher created")) << second->output();
  EXPECT_TRUE(first->wait_line("second launch: plenfold://open/notes")) << first->output();
  EXPECT_TRUE(first->wait_line("deep links: plenfold://open/notes")) << first->output();
  EXPECT_TRUE(first->wait_line("window _launcher shown")) << first->output();
  EXPECT_EQ(first->terminate(), std::optional<int>(0)) << first->output();
}

TEST_F(E2e, SecondLaunchWithoutArgumentsShowsTheLauncher) {
  auto first = shell({"--background"});
  ASSERT_TRUE(first->wait_line(kReady)) << first->output();
  ASSERT_FALSE(first->saw("window _launcher shown")) << first->output();
  auto second = shell({});
  ASSERT_EQ(second->wait_exit(), std::optional<int>(0)) << second->output();
  EXPECT_TRUE(first->wait_line("window _launcher shown")) << first->output();
  EXPECT_FALSE(first->saw("deep links:")) << first->output();
  EXPECT_EQ(first->terminate(), std::optional<int>(0)) << first->output();
}

TEST_F(E2e, SeparateDataDirectoriesAreSeparateInstances) {
  auto first = shell({"--background"});
  ASSERT_TRUE(first->wait_line(kReady)) << first->output();
  env_["PLENFOLD_DATA_DIR"] = (root_ / "data-2").string();
  auto other = shell({"--background"});
  ASSERT_TRUE(other->wait_line(kReady)) << other->output();
  EXPECT_FALSE(first->saw("second launch")) << first->output();
  EXPECT_EQ(other->terminate(), std::optional<int>(0));
  EXPECT_EQ(first->terminate(), std::optional<int>(0));
}

// The backend's own checks in real windows (the program prints one line per check): the
// command channel refuses a second window without command permissions and a command outside
// the launcher's list, the client exists only in the top frame of permitted windows, iframes
// never reach the navigation hook, scripts answer, the theme reaches pages, downloads,
// permissions, cookies, start at login, notifications without a service, closing.
TEST_F(E2e, BackendChecksInRealWindows) {
  env_["SMOKE_DOWNLOAD_DIR"] = (root_ / "home").string();
  Program p(PLENFOLD_SMOKE_BIN, {}, env_);
  const auto status = p.wait_exit(120s);
  EXPECT_TRUE(p.saw("smoke: passed")) << p.output();
  EXPECT_FALSE(p.saw(": FAILED")) << p.output();
  EXPECT_EQ(status, std::optional<int>(0)) << p.output();
}

}  // namespace
