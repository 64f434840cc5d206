#include "core/crash_capture.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <fstream>

#include <gtest/gtest.h>

#include "core/crash.hpp"

extern char** environ;

namespace plenfold {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class CrashCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "capture-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = fs::path(tmpl) / "data";
  }
  void TearDown() override { fs::remove_all(dir.parent_path()); }

  // Runs the failing program and answers its wait status. With `file_limit` its files cannot
  // grow past that many bytes (a full disk: SIGXFSZ ignored, the write cut short).
  int run_child(const char* how, std::optional<std::uintmax_t> file_limit = std::nullopt) {
    const std::string program = PLENFOLD_CRASH_CHILD;
    const std::string data = dir.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(data.c_str()), const_cast<char*>(how),
                    nullptr};
    pid_t pid = 0;
    if (file_limit) {
      pid = ::fork();
      if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // an ignored disposition survives exec
        const struct rlimit lim {static_cast<rlim_t>(*file_limit), static_cast<rlim_t>(*file_limit)};
        if (::setrlimit(RLIMIT_FSIZE, &lim) == 0) ::execve(program.c_str(), argv, environ);
        ::_exit(127);
      }
    } else {
      EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
  }

  json records() {
    auto r = crash_records(dir, unix_ms(), {});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json::array();
  }

  fs::path dir;
};

TEST_F(CrashCapture, FatalSignalsAreRecordedAndStillKill) {
  struct Case {
    const char* how;
    int signal;
    const char* what;
    bool sanitizer_takes_it;  // AddressSanitizer reports this one itself and exits
  } cases[] = {
      {"null", SIGSEGV, "Exception_0000000B", true},
      {"abort", SIGABRT, "Exception_00000006", false},
      {"overflow", SIGSEGV, "Exception_0000000B", true},
      // A thread the program starts has its own signal stack for its overflow.
      {"thread-overflow", SIGSEGV, "Exception_0000000B", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    fs::remove_all(dir);
    const std::int64_t before = unix_ms();
    const int status = run_child(c.how);
    if (!(kAddressSanitizer && c.sanitizer_takes_it)) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    const json got = records();
    ASSERT_EQ(got.size(), 1u) << got.dump();
    const json& r = got[0];
    EXPECT_EQ(r["kind"], "native_crash");
    EXPECT_EQ(r["what"], c.what);
    EXPECT_EQ(r["process"], "main");
    EXPECT_EQ(r["version"], "0.3.4");
    EXPECT_EQ(r["count"], 1);
    EXPECT_FALSE(r.contains("frames"));
    EXPECT_GE(r["at"].get<std::int64_t>(), before);
    EXPECT_LE(r["at"].get<std::int64_t>(), unix_ms());
    EXPECT_EQ(r["fingerprint"], std::string("native_crash|main|") + c.what + "||");
  }
}

// The signal handler's append on a full disk: half a record is cut away again, and a torn
// line left in the file gets its newline before the record, so no record is glued to it.
TEST_F(CrashCapture, TheSignalHandlersAppendLeavesWholeLines) {
  ASSERT_EQ(run_child("abort"), run_child("abort"));
  std::ifstream in(dir / kCrashFile, std::ios::binary);
  const std::string two((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(std::count(two.begin(), two.end(), '\n'), 2);
  for (std::uintmax_t room : {two.size() + 10, two.size()}) {
    SCOPED_TRACE(room);
    const int status = run_child("abort", room);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    std::ifstream again(dir / kCrashFile, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), two);
  }
  std::ofstream(dir / kCrashFile, std::ios::app | std::ios::binary) << "{\"id\":\"\",\"at\":17";
  (void)run_child("abort");
  std::ifstream last(dir / kCrashFile, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(last)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.substr(two.size()).find("{\"id\":\"\",\"at\":17\n{\"id\":\"\",\"at\":"), 0u) << text;
  // Three aborts within seconds of each other are one record counted three times.
  const json got = records();
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_EQ(got[0]["count"], 3);
}

TEST_F(CrashCapture, UncaughtExceptionIsAPanic) {
  const int status = run_child("throw");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  // Both handlers wrote a line; the native record of the abort that followed the panic is
  // its duplicate.
  std::ifstream in(dir / kCrashFile);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"Exception_00000006\""), std::string::npos) << lines[1];

  const json got = records();
  ASSERT_EQ(got.size(), 1u) << got.dump();
  const json& r = got[0];
  EXPECT_EQ(r["kind"], "panic");
  EXPECT_EQ(r["what"], "Panic");
  EXPECT_EQ(r["version"], "0.3.4");
  ASSERT_TRUE(r.contains("frames")) << r.dump();
  // The frames begin where the exception was thrown, in the failing program.
  EXPECT_EQ(r["frames"][0].value("module", ""), "crash_child") << r.dump();
  EXPECT_LE(r["frames"].size(), kMaxCrashFrames);
}

TEST_F(CrashCapture, WebProcessFailure) {
  const std::int64_t now = unix_ms();
  ::setenv("CRASH_CHILD_NOW", std::to_string(now).c_str(), 1);
  const int status = run_child("web");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const json got = crash_records(dir, now, [](std::string_view) { return std::optional<AppRecord>(AppRecord{}); }).value();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["kind"], "web_process");
  EXPECT_EQ(got[0]["process"], "web");
  EXPECT_EQ(got[0]["app"], "notes");
  EXPECT_EQ(got[0]["foreground"], true);
  EXPECT_EQ(got[0]["at"], now);
}

}  // namespace
}  // namespace plenfold
