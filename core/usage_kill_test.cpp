// Crash consistency of the usage log: a child process works on the files and is killed
// with SIGKILL at one kill point after another (the usage modules are compiled into this
// program with their kill points); afterwards every measurement that reached the log is
// reported exactly once, and none that did not.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/crash.hpp"
#include "core/files.hpp"
#include "core/usage.hpp"

namespace {

int g_kill_at = 0;  // 0: never
int g_points = 0;
int g_report = -1;  // where the child tells the parent how far it came

void report(const std::string& text) {
  if (g_report < 0) return;
  const std::string line = text + "\n";
  (void)!::write(g_report, line.data(), line.size());
}

}  // namespace

// The file name whose deletion fails (with EIO), or empty.
std::string g_failing_delete;

extern "C" int plenfold_fault_point(const char* where) { return g_failing_delete == where ? EIO : 0; }

extern "C" void plenfold_kill_point(const char* where) {
  if (g_kill_at == 0 || ++g_points != g_kill_at) return;
  report(std::string("killed ") + where);
  ::raise(SIGKILL);
}

namespace plenfold {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'767'268'800'000;  // 2026-01-01T12:00:00Z, one UTC day for all

// Measurement k: three per app, worth 1, 3 and 9 seconds, so that an app's total tells
// which of its measurements were counted and how often (each once gives the digits 1).
std::string app_of(int k) { return "m" + std::to_string(k / 3); }
std::int64_t seconds_of(int k) { return k % 3 == 0 ? 1 : k % 3 == 1 ? 3 : 9; }

void append_measurement(const fs::path& dir, int k) {
  ASSERT_EQ(write_stretch(dir, {app_of(k), seconds_of(k) * 1000, true}, kNow - 100'000 + k), StretchWritten::kWritten);
}

// Runs `work` in a child killed at kill point `kill_at`; answers the child's report and
// whether it was killed (rather than finishing).
std::pair<std::string, bool> in_child(int kill_at, const std::function<void()>& work) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_report = fds[1];
    g_kill_at = kill_at;
    g_points = 0;
    work();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!killed) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  return {text, killed};
}

// The records after a final, uninterrupted run must hold each measurement `expected[k]`
// times (0 or 1), and no record twice.
void expect_counted(const fs::path& dir, const std::map<int, int>& expected, const std::string& context) {
  auto records = usage_records(dir, kNow);
  ASSERT_TRUE(records) << records.error();
  std::map<std::string, std::int64_t> seconds, visits, want_seconds, want_visits;
  std::set<std::string> ids;
  for (const auto& r : *records) {
    EXPECT_TRUE(ids.insert(r.id).second) << context << ": id " << r.id << " twice";
    seconds[r.app.value_or("")] += r.seconds;
    visits[r.app.value_or("")] += r.visits;
  }
  for (const auto& [k, n] : expected) {
    if (n == 0) continue;
    want_seconds[app_of(k)] += n * seconds_of(k);
    want_visits[app_of(k)] += n;
  }
  EXPECT_EQ(seconds, want_seconds) << context;
  EXPECT_EQ(visits, want_visits) << context;
}

class UsageKill : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "usage-kill-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

// The child appends measurements and takes the log in between, as the host does; it is
// killed at every kill point in turn, each time in a fresh directory.
TEST_F(UsageKill, KilledAnywhereInAppendsAndTaking) {
  constexpr int kRounds = 3;
  constexpr int kPerRound = 6;
  int kill_at = 1;
  for (;; ++kill_at) {
    const fs::path dir = root / std::to_string(kill_at);
    fs::create_directories(dir);
    auto [text, killed] = in_child(kill_at, [&] {
      for (int round = 0; round < kRounds; ++round) {
        for (int j = 0; j < kPerRound; ++j) {
          const int k = round * kPerRound + j;
          report("begin " + std::to_string(k));
          (void)write_stretch(dir, {app_of(k), seconds_of(k) * 1000, true}, kNow - 100'000 + k);
          report("done " + std::to_string(k));
        }
        if (!usage_records(dir, kNow)) report("failed");
      }
    });
    if (!killed) break;
    // What reached the log: every finished append, and the one in flight when it was
    // killed after its write.
    std::map<int, int> expected;
    std::istringstream lines(text);
    std::string word, point;
    int k = -1;
    bool in_flight = false;
    while (lines >> word) {
      if (word == "begin") {
        lines >> k;
        expected[k] = 0;
        in_flight = true;
      } else if (word == "done") {
        lines >> k;
        expected[k] = 1;
        in_flight = false;
      } else if (word == "killed") {
        std::getline(lines, point);
      } else {
        ADD_FAILURE() << "child reported " << word;
      }
    }
    ASSERT_FALSE(point.empty()) << "killed at " << kill_at << " without a report";
    if (in_flight && point == " append: written") expected[k] = 1;
    expect_counted(dir, expected, "killed at point " + std::to_string(kill_at) + point);
    fs::remove_all(dir);
  }
  // Every append and every step of taking the log was a kill point.
  EXPECT_GT(kill_at, kRounds * kPerRound * 3 + kRounds * 8);
}

// One directory, interrupted again and again at different points of taking the log, with
// new measurements in between: the leftovers of one interrupted run meet the next one.
TEST_F(UsageKill, InterruptedRunsOneAfterAnother) {
  const fs::path dir = root / "data";
  fs::create_directories(dir);
  std::map<int, int> expected;
  int k = 0;
  int killed_runs = 0;
  for (int run = 0; run < 60; ++run) {
    for (int j = 0; j < 2; ++j, ++k) {
      append_measurement(dir, k);
      expected[k] = 1;
    }
    const int kill_at = 1 + run % 14;
    auto [text, killed] = in_child(kill_at, [&] { (void)usage_records(dir, kNow); });
    killed_runs += killed;
  }
  EXPECT_GT(killed_runs, 40);
  expect_counted(dir, expected, "after interrupted runs");
}

// The crash records the same way (record_file.cpp is compiled here with its kill points):
// a child appends records, takes them and confirms one, and is killed at each point in turn.
// Afterwards every line of the file parses, and no record is lost that was not confirmed.
TEST_F(UsageKill, CrashRecordsKilledAnywhere) {
  auto rec = [](int k) {
    CrashRecord r;
    r.at = kNow - 1'000'000 + k * 20'000;
    r.kind = "hang";
    r.what = "Hang" + std::to_string(k);
    r.id = crash_record_id(r);
    return r;
  };
  int kill_at = 1;
  for (;; ++kill_at) {
    const fs::path dir = root / ("crash-" + std::to_string(kill_at));
    fs::create_directories(dir);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(append_crash_record(dir / kCrashFile, rec(k)));
    auto [text, killed] = in_child(kill_at, [&] {
      for (int k = 3; k < 5; ++k) (void)append_crash_record(dir / kCrashFile, rec(k));
      (void)crash_records(dir, kNow, {});
      report("confirming");
      (void)crash_done(dir, {rec(0).id}, kNow);
    });
    const std::string context = "killed at point " + std::to_string(kill_at);
    auto file = read_file(dir / kCrashFile);
    ASSERT_TRUE(file) << context << ": " << file.error();
    std::set<std::string> ids;
    std::size_t from = 0;
    while (from < file->size()) {
      const std::size_t nl = file->find('\n', from);
      ASSERT_NE(nl, std::string::npos) << context << ": a torn last line";
      auto r = parse_crash_line(std::string_view(*file).substr(from, nl - from));
      ASSERT_TRUE(r) << context << ": " << file->substr(from, nl - from);
      ids.insert(crash_record_id(*r));
      from = nl + 1;
    }
    const bool confirming = text.find("confirming") != std::string::npos;
    for (int k = confirming ? 1 : 0; k < 3; ++k) EXPECT_TRUE(ids.count(rec(k).id)) << context << ": record " << k;
    fs::remove_all(dir);
    if (!killed) break;
  }
  EXPECT_GT(kill_at, 8);
}

// A snapshot that cannot be deleted after its totals were written is emptied instead; were
// it left, its stretches would count again once the launcher confirmed the totals.
TEST_F(UsageKill, ASnapshotThatCannotBeDeletedIsNotCountedAgain) {
  const fs::path dir = root / "data";
  fs::create_directories(dir);
  std::map<int, int> expected;
  for (int k = 0; k < 3; ++k) {
    append_measurement(dir, k);
    expected[k] = 1;
  }
  g_failing_delete = std::string(kUsagePartFile);
  auto first = usage_records(dir, kNow);
  g_failing_delete.clear();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(fs::file_size(dir / kUsagePartFile), 0u);
  ASSERT_TRUE(usage_done(dir, {first->front().id}, kNow));
  expect_counted(dir, {}, "after the confirmation");

  // The emptied snapshot is taken as nothing; later stretches count once.
  append_measurement(dir, 3);
  expect_counted(dir, {{3, 1}}, "after the next stretch");
}

}  // namespace
}  // namespace plenfold
