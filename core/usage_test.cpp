#include "core/usage.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/hash.hpp"

namespace plenfold {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'767'268'800'000;  // 2026-01-01T12:00:00Z

// One step of a focus story: a focus change (label, focused) or a checkpoint (no label).
struct Step {
  std::int64_t at;
  std::optional<std::string> label;
  bool focused = false;
};

std::vector<CutStretch> run(const std::vector<Step>& steps) {
  FocusTracker t;
  std::vector<CutStretch> out;
  for (const auto& s : steps) {
    auto c = s.label ? t.focus_changed(*s.label, s.focused, s.at) : t.checkpoint(s.at);
    if (c) out.push_back(*c);
  }
  return out;
}

Step focus(std::int64_t at, std::string label) { return {at, std::move(label), true}; }
Step blur(std::int64_t at, std::string label) { return {at, std::move(label), false}; }
Step tick(std::int64_t at) { return {at, std::nullopt, false}; }

TEST(Usage, FocusStories) {
  std::vector<Step> three_hours{focus(0, "notes")};
  std::vector<CutStretch> two_hours;
  for (std::int64_t t = 60'000; t <= 3 * 3'600'000; t += 60'000) {
    three_hours.push_back(tick(t));
    if (t <= 7'200'000) two_hours.push_back({"notes", 60'000, t == 60'000});
  }
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<CutStretch> want;
  } cases[] = {
      {"checkpoint, then the launcher takes the focus",
       {focus(0, "notes"), tick(60'000), focus(90'000, "_launcher"), tick(150'000), blur(160'000, "_launcher")},
       {{"notes", 60'000, true}, {"notes", 30'000, false}, {"_launcher", 60'000, true}, {"_launcher", 10'000, false}}},
      {"five minutes of sleep are not counted, later checkpoints are",
       {focus(0, "notes"), tick(60'000), tick(420'000), tick(480'000)},
       {{"notes", 60'000, true}, {"notes", 60'000, false}}},
      {"the gap limit is inclusive", {focus(0, "a"), tick(120'000), tick(240'001)}, {{"a", 120'000, true}}},
      {"three hours in front: nothing after the first two", three_hours, two_hours},
      {"focus again on the held window changes nothing",
       {focus(0, "notes"), focus(10'000, "notes"), blur(20'000, "notes")},
       {{"notes", 20'000, true}}},
      {"losing focus of another window changes nothing",
       {focus(0, "notes"), blur(10'000, "chess"), blur(20'000, "notes")},
       {{"notes", 20'000, true}}},
      {"nothing held: checkpoints and blurs cut nothing", {tick(60'000), blur(70'000, "notes")}, {}},
      {"under a millisecond is not a stretch", {focus(5, "notes"), blur(5, "notes")}, {}},
      {"a clock going back counts nothing and restarts the stretch",
       {focus(1000, "notes"), tick(500), tick(2500)},
       {{"notes", 2000, true}}},
      {"a new visit after the window lost the focus",
       {focus(0, "notes"), blur(1000, "notes"), focus(5000, "notes"), blur(7000, "notes")},
       {{"notes", 1000, true}, {"notes", 2000, true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.steps), c.want) << c.what;
}

TEST(Usage, AppNames) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"notes", "notes"},  {"_tool-notes", "notes"}, {"_launcher", "launcher"}, {"_other", "launcher"},
      {"u-abc", "build"},  {"build", "build"},       {"_tool-u-abc", "build"},  {"Notes", std::nullopt},
      {"", std::nullopt},  {"_tool-", std::nullopt}, {"xn--abc", std::nullopt}, {"_tool-No", std::nullopt},
      {"u-", "build"},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(usage_app_of_label(label), want) << label;
}

TEST(Usage, StretchLines) {
  EXPECT_EQ(stretch_line({"notes", 5, 60000, 1}), "{\"app\":\"notes\",\"at\":5,\"ms\":60000,\"v\":1}\n");
  const std::pair<const char*, std::optional<Stretch>> cases[] = {
      {R"({"app":"notes","at":5,"ms":6,"v":1})", Stretch{"notes", 5, 6, 1}},
      {R"({"v":0,"ms":6,"at":5,"app":"x","extra":[]})", Stretch{"x", 5, 6, 0}},
      {R"(["notes",5,6,0])", Stretch{"notes", 5, 6, 0}},
      {R"({"app":"notes","at":5,"ms":6,"v":7})", Stretch{"notes", 5, 6, 7}},
      {R"(["notes",5,6])", std::nullopt},
      {R"({"app":"notes","at":5,"ms":6})", std::nullopt},
      {R"({"app":"notes","at":-5,"ms":6,"v":0})", std::nullopt},
      {R"({"app":"notes","at":5,"ms":6.5,"v":0})", std::nullopt},
      {R"({"app":1,"at":5,"ms":6,"v":0})", std::nullopt},
      {R"({"app":"notes","at":5,"ms":6,"v":true})", std::nullopt},
      {R"({"app":"notes","at":5,"ms":6,"v":0)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parse_stretch_line(line), want) << line;
}

TEST(Usage, RecordLines) {
  const UsageRecord r{"00000000000000ff", 7, "notes", 3, 1};
  EXPECT_EQ(usage_record_line(r), R"({"id":"00000000000000ff","at":7,"app":"notes","seconds":3,"visits":1})");
  EXPECT_EQ(parse_usage_record_line(usage_record_line(r)), r);
  EXPECT_EQ(parse_usage_record_line(R"({"id":"a","at":7,"seconds":3,"visits":1})"), (UsageRecord{"a", 7, {}, 3, 1}));
  for (const char* bad : {R"({"id":1,"at":7,"seconds":3,"visits":1})", R"({"id":"a","at":7,"seconds":-3,"visits":1})",
                          R"({"id":"a","at":7,"app":5,"seconds":3,"visits":1})", R"(["a",7,"notes",3,1])"}) {
    EXPECT_FALSE(parse_usage_record_line(bad)) << bad;
  }
  // The id hashes app, at and ms of the bucket's first stretch, in decimal.
  EXPECT_EQ(usage_record_id({"notes", 12, 3400, 1}), hex16(fnv1a64("notes|12|3400")));
}

class UsageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "usage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  void log(const std::string& text, std::string_view file = kUsageLogFile) {
    std::ofstream(dir / file, std::ios::app | std::ios::binary) << text;
  }
  void stretch(std::string app, std::int64_t at, std::int64_t ms, std::int64_t v = 0) {
    log(stretch_line({std::move(app), at, ms, v}));
  }
  std::vector<UsageRecord> records(std::int64_t now = kNow) {
    auto r = usage_records(dir, now);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<UsageRecord>{};
  }
  std::string read(std::string_view file) {
    std::ifstream in(dir / file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(std::string_view file) { return fs::exists(dir / file); }

  fs::path dir;
};

TEST_F(UsageFiles, Buckets) {
  const std::int64_t day = kNow - kDayMs;  // the previous UTC day
  stretch("notes", day + 10, 60'000, 1);
  stretch("notes", kNow - 5, 30'000, 0);          // the same app, the next day
  stretch("chess", kNow - 100, 400, 1);           // 800 ms in all: no record
  stretch("chess", kNow - 90, 400, 0);
  stretch("u-mine", kNow - 80, 2'500, 1);         // a user app counts as "build"
  stretch("build", kNow - 70, 1'000, 1);
  stretch("long", kNow - 60, 30'000'000, 1);      // six hours at most
  stretch("notes", day + 20, 1'500, 1);
  log("not json\n{\"app\":\"Bad\",\"at\":1,\"ms\":5000,\"v\":1}\n");
  stretch("ahead", kNow + 60'001, 5'000, 1);      // too far ahead
  stretch("soon", kNow + 60'000, 5'000, 1);
  stretch("old", kNow - kUsageMaxAgeMs - 1, 5'000, 1);
  stretch("twice", kNow - 50, 5'000, 2);          // "v" over 1
  log("[\"arr\",1767225599000,2000,1]");          // the array form, no final newline

  const auto got = records();
  const std::vector<UsageRecord> want = {
      {usage_record_id({"notes", day + 10, 60'000, 1}), day + 20, "notes", 61, 2},
      {usage_record_id({"notes", kNow - 5, 30'000, 0}), kNow - 5, "notes", 30, 0},
      {usage_record_id({"build", kNow - 80, 2'500, 1}), kNow - 70, "build", 3, 2},
      {usage_record_id({"long", kNow - 60, 21'600'000, 1}), kNow - 60, "long", 21'600, 1},
      {usage_record_id({"soon", kNow + 60'000, 5'000, 1}), kNow + 60'000, "soon", 5, 1},
      {usage_record_id({"arr", 1767225599000, 2000, 1}), 1767225599000, "arr", 2, 1},
  };
  EXPECT_EQ(got, want);
  EXPECT_FALSE(exists(kUsageLogFile));
  EXPECT_FALSE(exists(kUsagePartFile));
  EXPECT_FALSE(exists(kUsageTakenTmpFile));
  std::string taken;
  for (const auto& r : want) taken += usage_record_line(r) + "\n";
  EXPECT_EQ(read(kUsageTakenFile), taken);
}

TEST_F(UsageFiles, TakenUntilDone) {
  stretch("notes", kNow - 10, 5'000, 1);
  const auto first = records();
  ASSERT_EQ(first.size(), 1u);
  // Asked again without confirmation: the same record once, plus what is new.
  stretch("chess", kNow - 5, 2'000, 1);
  const auto second = records();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1].app, "chess");
  EXPECT_EQ(records(), second);

  ASSERT_TRUE(usage_done(dir, {first[0].id, "unknown"}, kNow));
  EXPECT_EQ(records(), std::vector<UsageRecord>{second[1]});
  ASSERT_TRUE(usage_done(dir, {second[1].id}, kNow));
  EXPECT_FALSE(exists(kUsageTakenFile));
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(usage_done(dir, {}, kNow));  // nothing to do, no file: no error
}

TEST_F(UsageFiles, TakenAgesAndCap) {
  // Totals older than 30 days are forgotten; unreadable lines are skipped.
  log(usage_record_line({"a", kNow - kUsageMaxAgeMs - 1, "old", 5, 1}) + "\n", kUsageTakenFile);
  log(usage_record_line({"b", kNow - kUsageMaxAgeMs, "edge", 5, 1}) + "\nbroken\n", kUsageTakenFile);
  auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "b");

  // 205 buckets (one per app): the last 200 are kept.
  for (int i = 0; i < 205; ++i) stretch("app" + std::to_string(i), kNow - 1000 + i, 1000, 1);
  got = records();
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front().app, "app5");
  EXPECT_EQ(got.back().app, "app204");
}

TEST_F(UsageFiles, LeftoverSnapshotIsTakenOnce) {
  // An earlier run wrote its totals but was stopped before deleting the snapshot.
  stretch("notes", kNow - 10, 5'000, 1);
  ASSERT_TRUE(fs::copy_file(dir / kUsageLogFile, dir / kUsagePartFile));
  const auto first = records();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(fs::copy_file(dir / kUsageTakenFile, dir / "saved"));
  stretch("notes", kNow - 10, 5'000, 1);
  fs::rename(dir / kUsageLogFile, dir / kUsagePartFile);
  fs::rename(dir / "saved", dir / kUsageTakenFile);
  stretch("notes", kNow - 8, 3'000, 0);  // newer stretches in the live log
  const auto got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], first[0]);
  EXPECT_EQ(got[1].seconds, 3);
}

TEST_F(UsageFiles, WritingStretches) {
  EXPECT_EQ(write_stretch(dir, {"notes", 60'000, true}, kNow), StretchWritten::kWritten);
  EXPECT_EQ(write_stretch(dir, {"_tool-notes", 1'000, false}, -5), StretchWritten::kWritten);
  EXPECT_EQ(write_stretch(dir, {"Notes", 1'000, false}, kNow), StretchWritten::kNoApp);
  EXPECT_EQ(read(kUsageLogFile), stretch_line({"notes", kNow, 60'000, 1}) + stretch_line({"notes", 0, 1'000, 0}));

  // A log over 256 KiB takes nothing more until the launcher takes it.
  usage_clear(dir);
  log(std::string(kUsageLogCap - 1, '\n'));
  EXPECT_EQ(write_stretch(dir, {"notes", 1'000, true}, kNow), StretchWritten::kWritten);
  EXPECT_EQ(write_stretch(dir, {"notes", 1'000, false}, kNow), StretchWritten::kLogFull);
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(write_stretch(dir, {"notes", 1'000, false}, kNow), StretchWritten::kWritten);
}

TEST_F(UsageFiles, HostPath) {
  // The window events and the checkpoint thread, each behind its lock, write the lines.
  Guarded<FocusTracker> tracker;
  Guarded<int> files;
  usage_focus_changed(tracker, files, dir, "notes", true, 0, kNow);
  usage_checkpoint(tracker, files, dir, 60'000, kNow + 60'000);
  usage_focus_changed(tracker, files, dir, "_launcher", true, 90'000, kNow + 90'000);
  usage_focus_changed(tracker, files, dir, "_launcher", false, 91'000, kNow + 91'000);
  EXPECT_EQ(read(kUsageLogFile), stretch_line({"notes", kNow + 60'000, 60'000, 1}) +
                                     stretch_line({"notes", kNow + 90'000, 30'000, 0}) +
                                     stretch_line({"launcher", kNow + 91'000, 1'000, 1}));
}

TEST_F(UsageFiles, RecordFilesAreNotFollowed) {
  // A link in place of the log is neither written through nor read.
  log("secret\n", "elsewhere");
  fs::create_symlink(dir / "elsewhere", dir / kUsageLogFile);
  EXPECT_EQ(write_stretch(dir, {"notes", 1'000, true}, kNow), StretchWritten::kFailed);
  EXPECT_EQ(read("elsewhere"), "secret\n");

  // Whatever sits at the temporary name (a link, a second name of another file) goes; the
  // totals are written to a file of their own.
  fs::remove(dir / kUsageLogFile);
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    stretch("notes", kNow - (hard ? 100'000 : 200'000), 2'000, 1);
    if (hard) {
      fs::create_hard_link(dir / "elsewhere", dir / kUsageTakenTmpFile);
    } else {
      fs::create_symlink(dir / "elsewhere", dir / kUsageTakenTmpFile);
    }
    EXPECT_FALSE(records().empty());
    EXPECT_EQ(read("elsewhere"), "secret\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / kUsageTakenTmpFile)));
    EXPECT_FALSE(fs::is_symlink(dir / kUsageTakenFile));
  }
  EXPECT_EQ(records().size(), 2u);
}

// What sits in place of one of the three files and cannot be a record is set aside under
// another name (said on stderr); the records go on without it, and a link's target is left
// alone.
TEST_F(UsageFiles, UnusableFilesAreSetAside) {
  enum class Kind { kSymlink, kDirectory, kFifo, kHuge };
  struct Case {
    const char* name;
    Kind kind;
  } kinds[] = {{"symbolic link", Kind::kSymlink},
               {"directory", Kind::kDirectory},
               {"FIFO", Kind::kFifo},
               {"over 16 MiB", Kind::kHuge}};
  for (std::string_view file : {kUsageLogFile, kUsagePartFile, kUsageTakenFile}) {
    for (const Case& k : kinds) {
      SCOPED_TRACE(std::string(file) + " is a " + k.name);
      fs::remove_all(dir);
      fs::create_directories(dir);
      log("target\n", "elsewhere");
      const fs::path path = dir / file;
      switch (k.kind) {
        case Kind::kSymlink: fs::create_symlink(dir / "elsewhere", path); break;
        case Kind::kDirectory: fs::create_directories(path / "inside"); break;
        case Kind::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::kHuge:
          std::ofstream(path).put('x');
          fs::resize_file(path, (16u << 20) + 1);
          break;
      }
      // A total already taken, in whichever file is good.
      if (file != kUsageTakenFile) {
        log(usage_record_line({"00000000000000aa", kNow - 1000, "kept", 5, 1}) + "\n", kUsageTakenFile);
      }
      ::testing::internal::CaptureStderr();
      std::vector<UsageRecord> got = records();
      if (file == kUsageLogFile) {
        // The log is moved to the snapshot's name first and set aside from there.
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / (std::string(kUsagePartFile) + ".bad"))));
      } else {
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / (std::string(file) + ".bad"))));
      }
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find("app-host: set aside "), std::string::npos) << err;
      EXPECT_EQ(got.size(), file == kUsageTakenFile ? 0u : 1u);
      // The log works again.
      stretch("notes", kNow, 2'000, 1);
      got = records();
      EXPECT_EQ(got.size(), file == kUsageTakenFile ? 1u : 2u);
      EXPECT_EQ(read("elsewhere"), "target\n");
    }
  }
}

// Start-up sets aside what is no record file, so stretches are written again at once.
TEST_F(UsageFiles, StartUpSetsAsideWhatIsNoFile) {
  fs::create_directories(dir / kUsageLogFile / "inside");
  EXPECT_EQ(write_stretch(dir, {"notes", 1'000, true}, kNow), StretchWritten::kFailed);
  ::testing::internal::CaptureStderr();
  set_aside_unusable_usage_files(dir);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("usage.jsonl as usage.jsonl.bad: it is not a regular file"), std::string::npos) << err;
  EXPECT_EQ(write_stretch(dir, {"notes", 1'000, true}, kNow), StretchWritten::kWritten);
  EXPECT_TRUE(fs::is_directory(dir / "usage.jsonl.bad" / "inside"));
}

// A torn line (half a stretch, a write cut short) never takes the next record with it: an
// append puts it on a line of its own, and a reader finds a record glued to one.
TEST_F(UsageFiles, TornLinesLoseOnlyThemselves) {
  const std::string torn = "{\"app\":\"notes\",\"at\":17672";
  log(torn);
  ASSERT_EQ(write_stretch(dir, {"notes", 2'000, true}, kNow), StretchWritten::kWritten);
  EXPECT_EQ(read(kUsageLogFile), torn + "\n" + stretch_line({"notes", kNow, 2'000, 1}));
  // Glued by an older writer: the record after the torn part still counts.
  log(torn + stretch_line({"mail", kNow, 3'000, 1}));
  log(stretch_line({"mail", kNow + 1, 1'000, 0}));
  std::map<std::string, std::int64_t> seconds;
  for (const auto& r : records()) seconds[r.app.value_or("")] += r.seconds;
  EXPECT_EQ(seconds, (std::map<std::string, std::int64_t>{{"mail", 4}, {"notes", 2}}));
  // The same for the totals waiting for confirmation.
  const std::string taken = read(kUsageTakenFile);
  fs::remove(dir / kUsageTakenFile);
  log("{\"id\":\"00" + taken, kUsageTakenFile);
  EXPECT_EQ(records().size(), 2u);
}

TEST_F(UsageFiles, Clear) {
  for (auto f : {kUsageLogFile, kUsagePartFile, kUsageTakenFile}) log("x\n", f);
  usage_clear(dir);
  for (auto f : {kUsageLogFile, kUsagePartFile, kUsageTakenFile}) EXPECT_FALSE(exists(f)) << f;
  usage_clear(dir);  // nothing left: still fine
  // A directory in the log's place cannot be deleted: it is set aside and the log starts over.
  fs::create_directories(dir / kUsageLogFile / "inside");
  ::testing::internal::CaptureStderr();
  usage_clear(dir);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(exists(kUsageLogFile));
  EXPECT_EQ(write_stretch(dir, {"notes", 1'000, true}, kNow), StretchWritten::kWritten);
}

}  // namespace
}  // namespace plenfold
