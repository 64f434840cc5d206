// The usage log and the crash records through the whole host: focus events and the
// checkpoint thread on the virtual clock, the launcher's commands, and the web process
// record.
#include "tests/integration/fixture.hpp"

#include "core/crash.hpp"
#include "core/crash_capture.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/usage.hpp"
#include "crash/crash.hpp"

namespace plenfold {
namespace {

class LocalRecords : public ShellFixture {
 protected:
  static constexpr std::int64_t kStart = 1767225600000;  // the headless clock at start

  void open_window(const std::string& label) {
    fw::WindowParams w;
    w.label = label;
    ASSERT_TRUE(backend().create_window(w));
  }
  std::vector<Stretch> log_lines() {
    std::vector<Stretch> out;
    auto text = read_file(dir_ / "usage.jsonl");
    if (!text) return out;
    for (const auto& l : split(*text, '\n')) {
      if (l.empty()) continue;
      auto s = parse_stretch_line(l);
      EXPECT_TRUE(s) << l;
      if (s) out.push_back(*s);
    }
    return out;
  }
  json call(const std::string& name, const json& args = json::object()) {
    return line(to_compact(json{{"call", name}, {"args", args}}));
  }
};

TEST_F(LocalRecords, FocusAndTheCheckpointThreadWriteStretches) {
  start();
  open_window("notes");
  backend().set_focus("notes", true);
  backend().advance(60'000);  // the checkpoint cuts the stretch; "notes" keeps the focus
  EXPECT_EQ(log_lines(), (std::vector<Stretch>{{"notes", kStart + 60'000, 60'000, 1}}));

  backend().advance(30'000);
  backend().set_focus("notes", false);
  backend().set_focus("_launcher", true);
  backend().advance(30'000);  // the next checkpoint, 30 s into the launcher's visit
  EXPECT_EQ(log_lines(), (std::vector<Stretch>{{"notes", kStart + 60'000, 60'000, 1},
                                               {"notes", kStart + 90'000, 30'000, 0},
                                               {"launcher", kStart + 120'000, 30'000, 1}}));

  // Back to "notes" for 20 s, then the window goes away while it has the focus.
  backend().set_focus("_launcher", false);
  backend().set_focus("notes", true);
  backend().advance(20'000);
  backend().person_closes("notes");
  backend().advance(200'000);  // nothing holds the focus: the checkpoints write nothing
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], (Stretch{"notes", kStart + 140'000, 20'000, 1}));
}

TEST_F(LocalRecords, UsageRecordsTotalTheLogUntilDone) {
  start();
  EXPECT_EQ(call("usage_records"), json({{"ok", json::array()}}));
  open_window("notes");
  open_window("_tool-calc");
  // Two visits of "notes" (45 s and 15 s), one of the tool window (a half second: no record).
  backend().set_focus("notes", true);
  backend().advance(45'000);
  backend().set_focus("notes", false);
  backend().set_focus("_tool-calc", true);
  backend().advance(500);
  backend().set_focus("_tool-calc", false);
  backend().set_focus("notes", true);
  backend().advance(15'000);
  backend().set_focus("notes", false);

  const std::string notes_id = usage_record_id({"notes", kStart + 45'000, 45'000, 1});
  const json notes = {{"id", notes_id}, {"at", kStart + 60'500}, {"app", "notes"}, {"seconds", 60}, {"visits", 2}};
  EXPECT_EQ(call("usage_records"), json({{"ok", {notes}}}));
  EXPECT_FALSE(fs::exists(dir_ / "usage.jsonl"));
  EXPECT_FALSE(fs::exists(dir_ / "usage.part.jsonl"));

  // Not confirmed: the same record again, once, beside the new one.
  backend().set_focus("_launcher", true);
  backend().advance(10'000);
  backend().set_focus("_launcher", false);
  const json launcher = {{"id", usage_record_id({"launcher", kStart + 70'500, 10'000, 1})},
                         {"at", kStart + 70'500},
                         {"app", "launcher"},
                         {"seconds", 10},
                         {"visits", 1}};
  EXPECT_EQ(call("usage_records"), json({{"ok", {notes, launcher}}}));

  EXPECT_EQ(call("usage_done", {{"ids", {notes_id, "unknown"}}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call("usage_records"), json({{"ok", {launcher}}}));
  EXPECT_EQ(call("usage_done", {{"ids", {launcher["id"]}}}), json({{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(dir_ / "usage.taken.jsonl"));
  EXPECT_EQ(call("usage_done", {{"ids", {1}}}),
            json({{"error", "invalid arguments for usage_done: ids[0]: expected a string"}}));
}

TEST_F(LocalRecords, UsageClearDropsEveryFileAndTheMarkerStaysTheShellsToRead) {
  start();
  open_window("notes");
  backend().set_focus("notes", true);
  backend().advance(5'000);
  backend().set_focus("notes", false);
  ASSERT_EQ(call("usage_records")["ok"].size(), 1u);
  backend().set_focus("notes", true);
  backend().advance(5'000);
  backend().set_focus("notes", false);
  ASSERT_TRUE(fs::exists(dir_ / "usage.jsonl"));
  EXPECT_EQ(call("usage_clear"), json({{"ok", nullptr}}));
  for (const char* f : {"usage.jsonl", "usage.part.jsonl", "usage.taken.jsonl"}) EXPECT_FALSE(fs::exists(dir_ / f)) << f;
  EXPECT_EQ(call("usage_records"), json({{"ok", json::array()}}));
  // Recording never makes the marker: the installation stays fresh for the launcher.
  EXPECT_FALSE(fs::exists(dir_ / "usage.known"));
  EXPECT_EQ(call("shell_info")["ok"]["fresh"], true);
}

TEST_F(LocalRecords, TheEndOfTheLoopWritesTheStretchInProgress) {
  start();
  open_window("notes");
  backend().set_focus("notes", true);
  backend().advance(20'000);
  driver_->shell().host().quit();
  backend().run_until_idle();
  EXPECT_EQ(log_lines(), (std::vector<Stretch>{{"notes", kStart + 20'000, 20'000, 1}}));
}

TEST_F(LocalRecords, SetUpInstallsCrashCapture) {
  start();
  EXPECT_TRUE(crash_capture_installed());
  EXPECT_FALSE(fs::exists(dir_ / "crashes.jsonl"));  // nothing failed
}

TEST_F(LocalRecords, CrashRecordsDoneAndClearOverAFile) {
  const std::int64_t at = kStart - 3'600'000;
  auto rec = [](std::int64_t t, const std::string& rest) {
    return "{\"id\":\"\",\"at\":" + std::to_string(t) + ",\"kind\":" + rest + "}\n";
  };
  std::string file;
  file += rec(at, R"("panic","what":"Panic","version":"0.3.4","process":"main","frames":[{"function":"main.cpp:12","module":"src/main.cpp","line":12}])");
  file += rec(at + 2'000, R"("native_crash","what":"Exception_0000000B","process":"main")");  // within 15 s of the panic
  file += rec(at + 60'000, R"("web_process","process":"web","app":"u-abc12345","foreground":false)");
  file += rec(at + 120'000, R"("web_process","process":"web","app":"notes","foreground":true)");
  file += "not a record\n";
  file += rec(at + 180'000, R"("oops","process":"main")");
  std::ofstream(dir_ / "crashes.jsonl") << file;
  start();

  const json got = call("crash_records");
  ASSERT_TRUE(got["ok"].is_array()) << got;
  ASSERT_EQ(got["ok"].size(), 3u) << got;
  const json panic = got["ok"][0];
  EXPECT_EQ(panic["kind"], "panic");
  EXPECT_EQ(panic["count"], 1);
  EXPECT_EQ(panic["fingerprint"], "panic|main|Panic||main.cpp:12");
  EXPECT_EQ(panic["frames"], json::parse(R"([{"function":"main.cpp:12","module":"main.cpp","line":12}])"));
  EXPECT_EQ(got["ok"][1]["app"], "build");
  EXPECT_EQ(got["ok"][1]["fingerprint"], "web_process|web||build|");
  // "notes" is no app the host knows: the answer leaves it out, the fingerprint keeps it.
  EXPECT_FALSE(got["ok"][2].contains("app"));
  EXPECT_EQ(got["ok"][2]["fingerprint"], "web_process|web||notes|");
  // The file was rewritten compacted.
  EXPECT_EQ(split(read_file(dir_ / "crashes.jsonl").value(), '\n').size(), 4u);

  EXPECT_EQ(call("crash_done", {{"ids", {panic["id"]}}}), json({{"ok", nullptr}}));
  const json after = call("crash_records")["ok"];
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], got["ok"][1]);
  EXPECT_EQ(after[1], got["ok"][2]);

  EXPECT_EQ(call("crash_clear"), json({{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(dir_ / "crashes.jsonl"));
  EXPECT_EQ(call("crash_records"), json({{"ok", json::array()}}));
  EXPECT_EQ(call("crash_clear"), json({{"ok", nullptr}}));  // a missing file is no error
}

TEST_F(LocalRecords, AWindowsFailedWebProcessIsRecordedForItsApp) {
  start();
  // Catalog apps that are not installed from the web keep their names in the answer.
  auto entry = [](const std::string& slug) {
    return json{{"slug", slug},
                {"name", slug},
                {"icon", "https://" + slug + ".apps.plenfold.example/icon.png"},
                {"themeColor", "#a0b0c0"},
                {"installable", "standalone"}};
  };
  const std::string body = to_compact(json{{"entries", {entry("notes"), entry("calc")}}});
  ASSERT_EQ(call("catalog_keep", {{"answer", {{"status", 200}, {"body", body}}}})["ok"]["changed"], true);

  struct Case {
    std::string label;
    bool foreground;
    std::optional<std::string> app;  // as crash_records answers it
  } cases[] = {
      {"notes", true, "notes"},
      {"_tool-calc", false, "calc"},
      {"_launcher", true, "launcher"},
      {"u-abc12345", false, "build"},
      {"weather", true, std::nullopt},  // not an app the host knows
  };
  auto& host = driver_->shell().host();
  for (const auto& c : cases) {
    host.crash().record_web_process_failure(c.label, c.foreground);
    backend().advance(20'000);  // apart, so that no two are merged
  }
  const json got = call("crash_records")["ok"];
  ASSERT_EQ(got.size(), std::size(cases)) << got;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const json& r = got[i];
    EXPECT_EQ(r["kind"], "web_process") << c.label;
    EXPECT_EQ(r["process"], "web") << c.label;
    EXPECT_EQ(r["version"], "0.3.4") << c.label;
    EXPECT_EQ(r["at"], kStart + 20'000 * static_cast<std::int64_t>(i)) << c.label;
    EXPECT_EQ(r["foreground"], c.foreground) << c.label;
    if (c.app) {
      EXPECT_EQ(r["app"], *c.app) << c.label;
    } else {
      EXPECT_FALSE(r.contains("app")) << c.label;
    }
  }
}

TEST_F(LocalRecords, EveryWindowsWebProcessIsWatched) {
  start();
  const json entry = {{"slug", "notes"},
                      {"name", "Notes"},
                      {"icon", "https://notes.apps.plenfold.example/icon.png"},
                      {"themeColor", "#a0b0c0"},
                      {"installable", "standalone"}};
  const std::string body = to_compact(json{{"entries", {entry}}});
  ASSERT_EQ(call("catalog_keep", {{"answer", {{"status", 200}, {"body", body}}}})["ok"]["changed"], true);
  ASSERT_TRUE(call("open_app", {{"slug", "notes"}, {"path", nullptr}})["ok"].is_null());
  backend().set_focus("notes", true);

  // The app window's and the launcher's web processes fail in turn; a process that the
  // program ended itself leaves nothing.
  struct Case {
    std::string label;
    fw::WebProcessFailure failure;
  } failures[] = {
      {"notes", fw::WebProcessFailure::kCrashed},
      {"notes", fw::WebProcessFailure::kOther},
      {"_launcher", fw::WebProcessFailure::kExceededMemoryLimit},
      {"_launcher", fw::WebProcessFailure::kOther},
  };
  for (const auto& f : failures) {
    backend().fail_web_process(f.label, f.failure);
    backend().advance(20'000);  // apart, so that no two are merged
  }
  const json got = call("crash_records")["ok"];
  ASSERT_EQ(got.size(), 2u) << got;
  EXPECT_EQ(got[0]["kind"], "web_process");
  EXPECT_EQ(got[0]["app"], "notes");
  EXPECT_EQ(got[0]["foreground"], true);
  EXPECT_EQ(got[0]["at"], kStart);
  EXPECT_EQ(got[1]["kind"], "web_process");
  EXPECT_EQ(got[1]["app"], "launcher");
  EXPECT_EQ(got[1]["foreground"], false);
  EXPECT_EQ(got[1]["at"], kStart + 40'000);
}

}  // namespace
}  // namespace plenfold
