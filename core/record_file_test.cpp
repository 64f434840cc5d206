// Appends to the record files when the disk fills up: a write cut short leaves no half line
// behind, so the next record is not glued to it and lost with it. A file-size limit
// (RLIMIT_FSIZE, with SIGXFSZ ignored) stands in for the full disk: a write past it is cut
// short and the next one fails with EFBIG.
#include "core/record_file.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/crash.hpp"
#include "core/usage.hpp"

namespace plenfold {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'767'268'800'000;  // 2026-01-01T12:00:00Z

// Runs `work` in a child process whose files cannot grow past `limit` bytes; answers the
// child's exit status (what `work` returned).
int with_full_disk(std::uintmax_t limit, const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit lim {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(100);
    ::_exit(work());
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "full-disk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Both record files: an append that does not fit is cut back to the last whole line and
// reported as failed; once there is room again, the next record and every earlier one read
// back.
TEST_F(FullDisk, AFailedAppendLeavesOnlyWholeLines) {
  CrashRecord crash;
  crash.at = kNow;
  crash.kind = "hang";
  struct Case {
    const char* name;
    fs::path file;
    std::function<bool()> append;  // one record; true when written
    std::function<std::size_t()> count;
  } cases[] = {
      {"usage log", dir / kUsageLogFile,
       [&] { return write_stretch(dir, {"notes", 2'000, true}, kNow) == StretchWritten::kWritten; },
       [&] {
         auto r = usage_records(dir, kNow);
         EXPECT_TRUE(r) << r.error();
         std::int64_t visits = 0;
         for (const auto& t : r.value_or(std::vector<UsageRecord>{})) visits += t.visits;
         // Taken records stay until confirmed; count the visits of the whole log so far.
         return static_cast<std::size_t>(visits);
       }},
      {"crash records", dir / kCrashFile,
       [&] {
         crash.at += 20'000;  // apart from the others, so none is merged away
         crash.what = "Hang" + std::to_string(crash.at);
         return append_crash_record(dir / kCrashFile, crash);
       },
       [&] {
         auto r = crash_records(dir, kNow + 100'000, {});
         EXPECT_TRUE(r) << r.error();
         return r ? r->size() : 0;
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.append());
    ASSERT_TRUE(c.append());
    const std::string before = read(c.file);
    // Room for a few bytes of the next line only.
    EXPECT_EQ(with_full_disk(before.size() + 7, [&] { return c.append() ? 1 : 0; }), 0);
    EXPECT_EQ(read(c.file), before);
    // No room at all: nothing changes either.
    EXPECT_EQ(with_full_disk(before.size(), [&] { return c.append() ? 1 : 0; }), 0);
    EXPECT_EQ(read(c.file), before);
    ASSERT_TRUE(c.append());
    EXPECT_EQ(c.count(), 3u);
  }
}

TEST(RecordLines, ATornLineIsSkippedAndARecordGluedToItKept) {
  struct Case {
    const char* text;
    std::vector<std::string> taken;
  } cases[] = {
      {"{\"a\":1}\n{\"a\":2}\n", {"{\"a\":1}", "{\"a\":2}"}},
      {"{\"a\":1}\n{\"a\"{\"a\":2}\n{\"a\":3}", {"{\"a\":1}", "{\"a\":2}", "{\"a\":3}"}},
      {"{\"a\"\n{\"a\":2}\n", {"{\"a\":2}"}},
      {"junk{\"a\":{\"a\":2}\n", {"{\"a\":2}"}},  // the last place a record begins
      {"{\"a\":{\"a\":\n", {}},
      {"", {}},
      {"\n\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> taken;
    record_file::for_each_line(c.text, "{\"a\":", [&](std::string_view line) {
      const bool whole = line.size() == 7 && line.substr(0, 5) == "{\"a\":" && line.back() == '}';
      if (whole) taken.emplace_back(line);
      return whole;
    });
    EXPECT_EQ(taken, c.taken) << c.text;
  }
}

}  // namespace
}  // namespace plenfold
