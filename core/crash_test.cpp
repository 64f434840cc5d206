/*
 * Checks the crash record rules against the fixed clock kNow. It covers which field values pass,
 * how a stored line is parsed, cleaned and written back with an id made from its time and
 * fingerprint, how fingerprints are built, and how compaction merges records close in time or
 * equal in fingerprint. The CrashFiles fixture then runs the file functions in a fresh temporary
 * directory: appending, reading with an app lookup, the record limit, acknowledgement, the size
 * cap, clearing, links and torn lines. Each table row streams its input into the failure message,
 * so a failing row is named.
 */
#include "core/crash.hpp"

#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/hash.hpp"

namespace plenfold {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'767'268'800'000;  // 2026-01-01T12:00:00Z
// One day in milliseconds. Cleaning keeps a record at most this far ahead of kNow, and compaction
// groups equal records that fall within it.
constexpr std::int64_t kDayMs = 86'400'000;

TEST(Crash, FieldRules) {
  // The table expects a letter first, then only letters, digits and ". _ $ -". A leading digit or
  // underscore, a slash, an empty string or any non-ASCII byte is refused.
  const std::pair<const char*, bool> whats[] = {
      {"Panic", true},       {"Exception_C0000005", true}, {"a.b_c$d-e9", true}, {"9lives", false},
      {"bad/name", false},   {"", false},                  {"_x", false},        {"caf\xc3\xa9", false},
  };
  for (const auto& [w, ok] : whats) EXPECT_EQ(is_crash_what(w), ok) << w;
  // The length limit: 96 characters pass and 97 fail.
  EXPECT_TRUE(is_crash_what(std::string(96, 'a')));
  EXPECT_FALSE(is_crash_what(std::string(97, 'a')));

  // Function names keep C++ signature punctuation. Anything longer than 160 characters is cut to
  // 160 before it is checked, so a bad byte past the cut does not reject the name. A slash, a
  // quote, non-ASCII bytes or an empty name gives nullopt.
  const std::pair<std::string, std::optional<std::string>> functions[] = {
      {"std::vector<int, std::allocator<int> >::at(unsigned long) const", "std::vector<int, std::allocator<int> >::at(unsigned long) const"},
      {"a~b&c*d[e]{f}#g=h+i-j$k.l", "a~b&c*d[e]{f}#g=h+i-j$k.l"},
      {std::string(200, 'f'), std::string(160, 'f')},  // cut to 160 characters
      {std::string(160, 'f') + "\xc3\xa9", std::string(160, 'f')},  // what is cut is not checked
      {"f\xc3\xa9", std::nullopt},
      {"a/b", std::nullopt},
      {"quote\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [f, want] : functions) EXPECT_EQ(clean_frame_function(f), want) << f;

  // Only the last name is kept, split at '/', '\\' or '!'. A trailing separator leaves an empty
  // name and is refused, as is a space. 80 characters is the limit and 81 fails.
  const std::pair<std::string, std::optional<std::string>> modules[] = {
      {"/usr/lib/libc.so.6", "libc.so.6"}, {"x\\y\\crash.rs", "crash.rs"}, {"app.apk!lib+x-1_2.so", "lib+x-1_2.so"},
      {"dir/", std::nullopt},               {"a b", std::nullopt},         {std::string(80, 'm'), std::string(80, 'm')},
      {std::string(81, 'm'), std::nullopt},
  };
  for (const auto& [m, want] : modules) EXPECT_EQ(clean_frame_module(m), want) << m;

  // The first run of digits and dots is taken and a trailing dot is dropped ("1.." gives "1").
  // With no digit the answer is nullopt. The last two rows expect the answer to end within the
  // first 20 characters, with a dot left at the cut removed.
  const std::pair<std::string, std::optional<std::string>> versions[] = {
      {"0.3.4", "0.3.4"},       {"v1.2.3-beta", "1.2.3"}, {"Windows 10.0.19045", "10.0.19045"},
      {"1.2.", "1.2"},            {"1..", "1"},             {"none", std::nullopt},
      {"12345678901234567890.5", "12345678901234567890"}, {"1234567890123456789.5", "1234567890123456789"},
  };
  for (const auto& [v, want] : versions) EXPECT_EQ(clean_version(v), want) << v;

  // A "u-" label maps to "build" and lowercase slugs pass unchanged. Uppercase or empty gives
  // nullopt.
  const std::pair<const char*, std::optional<std::string>> apps[] = {
      {"u-abc12345", "build"}, {"build", "build"}, {"notes", "notes"}, {"launcher", "launcher"},
      {"Notes", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [a, want] : apps) EXPECT_EQ(clean_crash_app(a), want) << a;

  // The "_tool-" prefix is stripped. Any other label starting with an underscore maps to
  // "launcher".
  const std::pair<const char*, const char*> labels[] = {
      {"notes", "notes"}, {"_tool-chess", "chess"}, {"_launcher", "launcher"}, {"_x", "launcher"}};
  for (const auto& [l, want] : labels) EXPECT_EQ(crash_app_of_label(l), want) << l;
}

// A line read back, cleaned and written again; "" when the record is dropped.
std::string cleaned(std::string_view line) {
  // "unparsed" marks a line the parser refuses, so the table can tell it apart from a parsed
  // record that cleaning dropped.
  auto r = parse_crash_line(line);
  if (!r) return "unparsed";
  // Age and future limits are judged against kNow, not the real clock.
  auto c = clean_crash_record(std::move(*r), kNow);
  return c ? crash_record_line(*c) : "";
}

std::string with_id(std::string rest, std::int64_t at, const std::string& fingerprint) {
  // The expected id is hex16 of fnv1a64 over "<at>|<fingerprint>", and it leads the line as
  // crash_record_line writes it. For example, at 1000 with fingerprint "hang|other|||" hashes the
  // text "1000|hang|other|||".
  return "{\"id\":\"" + hex16(fnv1a64(std::to_string(at) + "|" + fingerprint)) + "\"," + rest;
}

TEST(Crash, Cleaning) {
  // One second before now, well inside both the age window and the future window.
  const std::int64_t at = kNow - 1000;
  const std::string t = std::to_string(at);
  // Each row has a label for the failure message, a stored line, and the exact line wanted back.
  struct Case {
    const char* what;
    std::string line;
    std::string want;
  } cases[] = {
      {"a panic location read back",
       R"({"id":"","at":)" + t + R"(,"kind":"panic","what":"Panic","version":"0.3.4","process":"main","frames":[{"function":"crash.rs:89","module":"x\\y\\crash.rs","line":89}]})",
       with_id(R"("at":)" + t + R"(,"kind":"panic","what":"Panic","version":"0.3.4","process":"main","frames":[{"function":"crash.rs:89","module":"crash.rs","line":89}]})", at, "panic|main|Panic||crash.rs:89")},
      {"the array form, fields cleaned",
       R"(["x",)" + t + R"(,"native_crash","9lives","v0.3.4-x","Linux 6.1 ","gpu","u-abc12345",true,[],0])",
       with_id(R"("at":)" + t + R"(,"kind":"native_crash","version":"0.3.4","os":"6.1","process":"other","app":"build","foreground":true})", at, "native_crash|other||build|")},
      {"wrong types leave members out",
       R"({"at":)" + t + R"(,"kind":"hang","what":5,"version":[],"process":1,"app":"Notes","foreground":"yes","frames":{},"count":2.5})",
       with_id(R"("at":)" + t + R"(,"kind":"hang","process":"other"})", at, "hang|other|||")},
      {"frames without function or module are removed, names checked",
       R"({"at":)" + t + R"(,"kind":"crash","process":"main","frames":[{"line":3},{"function":"bad/fn","offset":16},{"module":"/lib/x.so","offset":255},7,{"function":"f","line":null}],"count":12000})",
       with_id(R"("at":)" + t + R"(,"kind":"crash","process":"main","frames":[{"module":"x.so","offset":255},{"function":"f"}],"count":9999})", at, "crash|main|||x.so+ff|f")},
      {"unknown kind", R"({"at":)" + t + R"(,"kind":"oops","process":"main"})", ""},
      {"at 0", R"({"at":0,"kind":"panic","process":"main"})", ""},
      {"a day ahead is kept", R"({"at":)" + std::to_string(kNow + kDayMs) + R"(,"kind":"anr","process":"web"})",
       with_id(R"("at":)" + std::to_string(kNow + kDayMs) + R"(,"kind":"anr","process":"web"})", kNow + kDayMs, "anr|web|||")},
      {"more than a day ahead", R"({"at":)" + std::to_string(kNow + kDayMs + 1) + R"(,"kind":"anr","process":"web"})", ""},
      {"older than 30 days", R"({"at":)" + std::to_string(kNow - kCrashMaxAgeMs - 1) + R"(,"kind":"anr","process":"web"})", ""},
      {"no kind", R"({"at":)" + t + R"(,"process":"web"})", "unparsed"},
      {"at not an integer", R"({"at":"1","kind":"anr"})", "unparsed"},
      {"not a record", R"("panic")", "unparsed"},
  };
  // The rows expect the following. Positional array lines are mapped to fields. Wrongly typed
  // members are left out, and an unknown or missing process becomes "other". The count is capped
  // at 9999. A frame with neither function nor module is removed. An offset enters the fingerprint
  // as module plus hex (255 gives "x.so+ff"). Exactly a day ahead is kept and one millisecond more
  // is dropped.
  for (const auto& c : cases) EXPECT_EQ(cleaned(c.line), c.want) << c.what;

  // More than 32 frames: the first 32 stay.
  CrashRecord many;
  // Only the time and kind are set, which is enough for the record to survive cleaning.
  many.at = at;
  many.kind = "crash";
  for (int i = 0; i < 40; ++i) many.frames.push_back({"f" + std::to_string(i), {}, {}, {}});
  // Of the 40 frames the first kMaxCrashFrames stay, so f0 to f31 are kept and f32 onward are cut.
  auto c = clean_crash_record(many, kNow);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->frames.size(), kMaxCrashFrames);
  EXPECT_EQ(c->frames.back().function, "f31");
}

TEST(Crash, Fingerprints) {
  CrashRecord r;
  r.kind = "crash";
  r.process = "main";
  r.what = "Exception_C0000005";
  r.app = "notes";
  // Without frames the app fills the fourth field and the frame part is empty.
  EXPECT_EQ(crash_fingerprint(r), "crash|main|Exception_C0000005|notes|");
  // Frame fields go in order function, module, one unnamed field, offset. The third frame is
  // entirely empty but still takes a slot as "+0", and "e" falls outside the four. 0xbeef is
  // written as "beef".
  r.frames = {{"main", {}, {}, {}}, {{}, "libx.so", {}, 0xbeef}, {{}, {}, {}, {}}, {"d", {}, {}, {}}, {"e", {}, {}, {}}};
  // With frames the app is left out; at most four frames, module + offset for unnamed ones.
  EXPECT_EQ(crash_fingerprint(r), "crash|main|Exception_C0000005||main|libx.so+beef|+0|d");
}

// A clean record for the compaction tables.
CrashRecord rec(std::int64_t at, std::string kind, bool framed = false, std::optional<std::string> app = {},
                std::int64_t count = 1) {
  CrashRecord r;
  r.at = at;
  r.kind = std::move(kind);
  r.app = std::move(app);
  r.count = count;
  // One named frame makes the record "framed", which changes how compaction treats it.
  if (framed) r.frames.push_back({"main", {}, {}, {}});
  // The id is computed last, once the time and every fingerprint field are set, because all of
  // them go into it.
  r.id = crash_record_id(r);
  return r;
}

TEST(Crash, Compaction) {
  // Ten days back keeps every row inside the age window, so no row is lost to age.
  const std::int64_t t = kNow - 10 * kDayMs;
  // Only time, kind and count are compared, the fields that compaction decides.
  struct Kept {
    std::int64_t at;
    std::string kind;
    std::int64_t count;
    bool operator==(const Kept&) const = default;
  };
  // The rows expect the following. A panic or framed crash absorbs a native_crash up to 15 s away
  // on either side, but not at 16 s. An unframed crash yields to a nearby framed crash, survives a
  // panic and does not absorb a native_crash. Equal records less than a day after a group's first
  // merge into it, adding counts up to 9999. An equal id is one record counted once. Apps are
  // compared even with frames. Output is sorted by time and stays stable for equal times.
  struct Case {
    const char* what;
    std::vector<CrashRecord> in;
    std::vector<Kept> want;
  } cases[] = {
      {"a panic, then a native exception 3 s later", {rec(t, "panic"), rec(t + 3000, "native_crash")}, {{t, "panic", 1}}},
      {"a native exception 15 s before a framed crash",
       {rec(t + 15'000, "crash", true), rec(t, "native_crash")},
       {{t + 15'000, "crash", 1}}},
      {"16 s apart: both stay", {rec(t, "panic"), rec(t + 16'000, "native_crash")},
       {{t, "panic", 1}, {t + 16'000, "native_crash", 1}}},
      {"a bare crash near a framed crash", {rec(t, "crash"), rec(t + 1000, "crash", true)}, {{t + 1000, "crash", 1}}},
      {"a bare crash near a panic stays", {rec(t, "crash"), rec(t + 1000, "panic")},
       {{t, "crash", 1}, {t + 1000, "panic", 1}}},
      {"a native exception near an unframed crash stays", {rec(t, "crash"), rec(t + 1000, "native_crash")},
       {{t, "crash", 1}, {t + 1000, "native_crash", 1}}},
      {"three equal panics within a day, a fourth a day and a half later",
       {rec(t, "panic"), rec(t + 3'600'000, "panic"), rec(t + 7'200'000, "panic"), rec(t + 129'600'000, "panic")},
       {{t, "panic", 3}, {t + 129'600'000, "panic", 1}}},
      {"exactly a day later starts a new group", {rec(t, "hang"), rec(t + kDayMs, "hang")},
       {{t, "hang", 1}, {t + kDayMs, "hang", 1}}},
      {"counts add up to 9999", {rec(t, "hang", false, {}, 9000), rec(t + 1, "hang", false, {}, 5000)}, {{t, "hang", 9999}}},
      {"an equal id is the same record, not another failure", {rec(t, "hang", false, {}, 2), rec(t, "hang", false, {}, 2)},
       {{t, "hang", 2}}},
      {"a different app is a different failure",
       {rec(t, "web_process", false, "notes"), rec(t + 1, "web_process", false, "chess"), rec(t + 2, "web_process", false, "notes")},
       {{t, "web_process", 2}, {t + 1, "web_process", 1}}},
      {"same frames, apps compared too", {rec(t, "crash", true, "notes"), rec(t + 1, "crash", true)},
       {{t, "crash", 1}, {t + 1, "crash", 1}}},
      {"sorted by time, equal times keep their order",
       {rec(t + 5, "anr"), rec(t, "hang"), rec(t, "low_memory")},
       {{t, "hang", 1}, {t, "low_memory", 1}, {t + 5, "anr", 1}}},
  };
  for (const auto& c : cases) {
    std::vector<Kept> got;
    for (const auto& r : compact_crash_records(c.in)) got.push_back({r.at, r.kind, r.count});
    EXPECT_EQ(got, c.want) << c.what;
  }
}

class CrashFiles : public ::testing::Test {
 protected:
  // Each test gets its own mkdtemp directory, so tests share no files; TearDown removes it whole.
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  // An ASSERT inside this helper ends only the helper, not the calling test.
  void append(const CrashRecord& r) { ASSERT_TRUE(append_crash_record(dir / kCrashFile, r)); }
  std::string read() {
    std::ifstream in(dir / kCrashFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Reads against kNow. On failure the error is reported and a null json is returned, so the
  // caller's size checks fail instead of indexing an error.
  json records(const CrashAppLookup& lookup = {}) {
    auto r = crash_records(dir, kNow, lookup);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }
  fs::path dir;
};

TEST_F(CrashFiles, AppsReported) {
  // The lookup knows only "notes" (web-installable), "desk" and "kit"; every other slug is
  // unknown.
  const CrashAppLookup lookup = [](std::string_view slug) -> std::optional<AppRecord> {
    AppRecord app;
    if (slug == "notes") {
      app.web_installable = true;
    } else if (slug != "desk" && slug != "kit") {
      return std::nullopt;
    }
    return app;
  };
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"u-abc12345", "build"}, {"_launcher", "launcher"}, {"notes", std::nullopt},
      {"desk", "desk"},        {"gone", std::nullopt}, {"_tool-kit", "kit"},
  };
  // Times rise by one millisecond per record, so the output keeps the table's order and each id
  // can be rebuilt from kNow - 100000 + i.
  std::int64_t at = kNow - 100'000;
  for (const auto& [label, want] : cases) {
    append(web_process_record(label, true, at++, "0.3.4"));
  }
  const json got = records(lookup);
  // All six records have different fingerprints, so none merge. "build" and "launcher" are
  // reported without the lookup, while a web-installable or unknown app is left out of the answer.
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& [label, want] = cases[i];
    const json& r = got[i];
    EXPECT_EQ(r.contains("app") ? std::optional<std::string>(r["app"]) : std::nullopt, want) << label;
    EXPECT_EQ(r["count"], 1);
    EXPECT_EQ(r["kind"], "web_process");
    EXPECT_EQ(r["process"], "web");
    EXPECT_EQ(r["foreground"], true);
    EXPECT_EQ(r["version"], "0.3.4");
    // The fingerprint and id are those of the stored record, the app still in them.
    const std::string stored_app = want ? *want : std::string(label);
    EXPECT_EQ(r["fingerprint"], "web_process|web||" + stored_app + "|");
    EXPECT_EQ(r["id"], hex16(fnv1a64(std::to_string(kNow - 100'000 + static_cast<std::int64_t>(i)) + "|" +
                                      r["fingerprint"].get<std::string>())));
  }
  // The file now holds the compacted records with their ids.
  EXPECT_EQ(read().find("\"id\":\"\""), std::string::npos);
}

TEST_F(CrashFiles, KeepsTheLastTwentyUntilDone) {
  for (int i = 0; i < 25; ++i) {
    // Distinct "what" values keep the fingerprints apart, so these 25 records never merge.
    CrashRecord r = rec(kNow - 100'000 + i, "hang");
    r.what = "W" + std::to_string(i);
    append(r);
  }
  json got = records();
  // Only the newest kMaxCrashRecords stay: W0 to W4 are gone and W5 comes first.
  ASSERT_EQ(got.size(), kMaxCrashRecords);
  EXPECT_EQ(got[0]["what"], "W5");
  EXPECT_EQ(got[19]["what"], "W24");
  std::size_t lines = 0;
  for (char c : read()) lines += c == '\n';
  // The file itself is rewritten down to the same 20 lines.
  EXPECT_EQ(lines, kMaxCrashRecords);

  // The answer is stable and "count" is always present.
  EXPECT_EQ(records(), got);
  std::vector<std::string> ids;
  for (const auto& r : got) ids.push_back(r["id"]);
  // Acknowledging two ids removes exactly those records, leaving 18.
  ASSERT_TRUE(crash_done(dir, {ids[0], ids[1]}, kNow));
  EXPECT_EQ(records().size(), 18u);
  ASSERT_TRUE(crash_done(dir, ids, kNow));
  // Once every record is acknowledged, the file is deleted.
  EXPECT_FALSE(fs::exists(dir / kCrashFile));
  // Acknowledging ids that are no longer present still succeeds.
  EXPECT_TRUE(crash_done(dir, ids, kNow));
  EXPECT_EQ(records(), json::array());
}

TEST_F(CrashFiles, SizeLimitAndClear) {
  {
    std::ofstream out(dir / kCrashFile, std::ios::binary);
    // The file is filled to exactly the cap with blank lines, which hold no records.
    out << std::string(kCrashFileCap, '\n');
  }
  EXPECT_TRUE(append_crash_record(dir / kCrashFile, rec(kNow, "hang")));  // 64 KiB exactly: written
  EXPECT_FALSE(append_crash_record(dir / kCrashFile, rec(kNow, "anr")));  // now over: dropped
  const json got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["kind"], "hang");

  // Clearing removes the file, and clearing a missing file is still a success.
  EXPECT_TRUE(crash_clear(dir));
  EXPECT_FALSE(fs::exists(dir / kCrashFile));
  EXPECT_TRUE(crash_clear(dir));
  // A directory in the file's place cannot be deleted: it is set aside, and records are
  // appended again.
  fs::create_directories(dir / kCrashFile / "inside");
  ::testing::internal::CaptureStderr();
  // A directory cannot be removed, so it is renamed to "crashes.jsonl.bad" and stderr says so.
  EXPECT_TRUE(crash_clear(dir));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("set aside"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir / "crashes.jsonl.bad" / "inside"));
  // With the name free again, the append creates a fresh file.
  EXPECT_TRUE(append_crash_record(dir / kCrashFile, rec(kNow, "hang")));
}

// Nothing is written through a link or a second name of another file: not at the file
// itself (it is set aside, and the records start over), not at the temporary name.
TEST_F(CrashFiles, LinksAreNotFollowed) {
  {
    std::ofstream(dir / "elsewhere") << "keep\n";
  }
  auto elsewhere = [&] {
    std::ifstream in(dir / "elsewhere");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  fs::create_symlink(dir / "elsewhere", dir / kCrashFile);
  // Appending through a symbolic link is refused, and the target keeps its text.
  EXPECT_FALSE(append_crash_record(dir / kCrashFile, rec(kNow, "hang")));
  ::testing::internal::CaptureStderr();
  // Reading moves the link itself aside and answers with no records.
  auto got = crash_records(dir, kNow, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->empty());
  EXPECT_NE(err.find("crashes.jsonl as crashes.jsonl.bad: "), std::string::npos) << err;
  EXPECT_TRUE(fs::is_symlink(dir / "crashes.jsonl.bad"));
  EXPECT_EQ(elsewhere(), "keep\n");

  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link at crashes.tmp" : "symbolic link at crashes.tmp");
    // The first round adds an anr a second old, and the second round adds a hang next to it.
    append(rec(kNow - (hard ? 0 : 1000), hard ? "hang" : "anr"));
    if (hard) {
      fs::create_hard_link(dir / "elsewhere", dir / "crashes.tmp");
    } else {
      fs::create_symlink(dir / "elsewhere", dir / "crashes.tmp");
    }
    // The second round sees two records because the first round's anr is still in the file. The
    // link at "crashes.tmp" is removed, not written through.
    EXPECT_EQ(records().size(), hard ? 2u : 1u);
    EXPECT_EQ(elsewhere(), "keep\n");
    // After reading, no entry of any kind is left at the temporary name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "crashes.tmp")));
  }
}

// Half a record (a write cut short) never takes the next one with it.
TEST_F(CrashFiles, TornLinesLoseOnlyThemselves) {
  // An unfinished record with no closing brace and no newline.
  const std::string torn = "{\"id\":\"\",\"at\":1767268";
  {
    std::ofstream(dir / kCrashFile, std::ios::binary) << torn;
  }
  append(rec(kNow, "hang"));
  // The append starts with a newline because the file does not end in one, so the torn text stays
  // a line of its own.
  EXPECT_EQ(read().rfind(torn + "\n{\"id\":", 0), 0u) << read();
  {
    // This torn piece gets no newline, so the anr record shares its line.
    std::ofstream(dir / kCrashFile, std::ios::app | std::ios::binary) << torn << crash_record_line(rec(kNow, "anr")) << "\n";
  }
  const json got = records();
  // Two records come back, the hang and the anr: only the torn text is lost.
  ASSERT_EQ(got.size(), 2u) << got.dump();
}

}  // namespace
}  // namespace plenfold
