// Idle app windows put their pages to sleep on the virtual clock and wake them where they were.
#include "tests/integration/fixture.hpp"

#include <fstream>
#include <iterator>

#include "plenfold/framework/headless.hpp"

namespace plenfold {
namespace {

constexpr const char* kNotes = "https://notes.apps.plenfold.example";
// Virtual-clock durations are in milliseconds, so one minute is 60 000 and the 30-minute default
// idle time is 1 800 000.
constexpr std::int64_t kMinute = 60 * 1000;

// Every case here starts a shell whose catalog holds only the notes app, opened at /list/7?x=1 and
// focused; kPage is the page the window then shows, with from=shell placed before the app's own
// query.
class Hibernate : public ShellFixture {
 protected:
  // after_ms, when given, becomes the driver's hibernate_after_ms; left empty, the shell falls
  // back to its kept or default idle time. The catalog answer is fed as a 200 reply whose body is
  // the compact entries text, and catalog_keep must report a change before open_app can find the
  // app.
  void start_with_notes(std::optional<std::int64_t> after_ms = std::nullopt) {
    DriverOptions o;
    o.hibernate_after_ms = after_ms;
    start(std::move(o));
    json entries = json::array({{{"slug", "notes"},
                                 {"name", "Notes"},
                                 {"icon", "https://notes.apps.plenfold.example/icon.png"},
                                 {"themeColor", "#a0b0c0"},
                                 {"installable", "standalone"}}});
    const json answer = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    ASSERT_EQ(line(to_compact(json{{"call", "catalog_keep"}, {"args", {{"answer", answer}}}}))["ok"]["changed"], true);
    ASSERT_EQ(call("open_app", {{"slug", "notes"}, {"path", "/list/7?x=1"}}), kNull);
    // Focus is set by hand, so each case begins with the window focused and not counting toward
    // sleep.
    backend().set_focus("notes", true);
  }
  json call(const std::string& name, const json& args) {
    return line(to_compact(json{{"call", name}, {"args", args}}));
  }
  // Used between table cases inside one test, so a setting file or window left by one case cannot
  // reach the next; the driver is destroyed before its directory is removed.
  void fresh() {
    driver_.reset();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Assumes the notes window exists, since window() is dereferenced without a check.
  bool asleep() { return backend().window("notes")->asleep; }
  // The reply of a command that succeeds with no value.
  static inline const json kNull = json({{"ok", nullptr}});
  static inline const std::string kPage = std::string(kNotes) + "/list/7?from=shell&x=1";
};

// Each case begins from a fresh directory and shell, runs its setup, then passes wait_ms of
// virtual time and checks both the window state and the hibernate log line.
TEST_F(Hibernate, IdleWindowsSleepAtTheLimitUnlessBusy) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> after_ms;  // nothing: the default, 30 minutes
    std::function<void()> meanwhile;  // after the window opened, before time passes
    std::int64_t wait_ms;
    bool sleeps;
  } cases[] = {
      {"focused never sleeps", std::nullopt, [] {}, 120 * kMinute, false},
      {"unfocused, a moment before the limit", std::nullopt,
       [this] { backend().set_focus("notes", false); }, 30 * kMinute - 1, false},
      {"unfocused, at the limit", std::nullopt, [this] { backend().set_focus("notes", false); },
       30 * kMinute, true},
      {"hidden, at the limit", std::nullopt,
       [this] { EXPECT_EQ(call("hide_app", {{"slug", "notes"}}), kNull); }, 30 * kMinute, true},
      {"a shorter setting", 5 * kMinute, [this] { backend().set_focus("notes", false); }, 5 * kMinute,
       true},
      {"0 is never", 0, [this] { backend().set_focus("notes", false); }, 600 * kMinute, false},
      {"focus back restarts the count", std::nullopt,
       [this] {
         backend().set_focus("notes", false);
         backend().advance(20 * kMinute);
         backend().set_focus("notes", true);
         backend().set_focus("notes", false);
       },
       29 * kMinute, false},
      {"a download under way keeps it awake", std::nullopt,
       [this] {
         // The save answer is queued before the download starts so the download has a destination
         // and stays under way while time passes.
         backend().queue_save_answer(dir_ / "a.csv");
         (void)backend().start_download("notes", std::string(kNotes) + "/a.csv", "a.csv");
         backend().set_focus("notes", false);
       },
       120 * kMinute, false},
      {"playing audio keeps it awake", std::nullopt,
       [this] {
         backend().set_playing_audio("notes", true);
         backend().set_focus("notes", false);
       },
       120 * kMinute, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    start_with_notes(c.after_ms);
    c.meanwhile();
    // Stderr is captured only around the advance, so the hibernate line found there comes from the
    // passing of time and not from setup.
    testing::internal::CaptureStderr();
    backend().advance(c.wait_ms);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(asleep(), c.sleeps);
    EXPECT_EQ(err.find("window notes hibernated") != std::string::npos, c.sleeps) << err;
    if (c.sleeps) {
      // A sleeping window is unloaded to about:blank, both in the backend's record and in what
      // current_url reports.
      EXPECT_EQ(backend().window("notes")->url, "about:blank");
      EXPECT_EQ(backend().current_url("notes").value(), "about:blank");
    }
  }
}

// The window is hidden, unfocused and left for the default 30 minutes, then each case wakes it a
// different way; the first three wake at the kept page, open_app with a path navigates to the new
// one.
TEST_F(Hibernate, AWindowWakesAtItsPageWhenShownFocusedOrOpened) {
  struct Case {
    const char* name;
    std::function<void()> wake;
    std::string page;
  } cases[] = {
      {"focus", [this] { backend().set_focus("notes", true); }, kPage},
      {"show_app", [this] { EXPECT_EQ(call("show_app", {{"slug", "notes"}}), kNull); }, kPage},
      {"open_app without a path", [this] { EXPECT_EQ(call("open_app", {{"slug", "notes"}, {"path", nullptr}}), kNull); },
       kPage},
      {"open_app with a path",
       [this] { EXPECT_EQ(call("open_app", {{"slug", "notes"}, {"path", "/b"}}), kNull); },
       std::string(kNotes) + "/b?from=shell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    start_with_notes();
    // A copy taken while awake, to compare id, title and load count after waking.
    const auto before = *backend().window("notes");
    EXPECT_EQ(call("hide_app", {{"slug", "notes"}}), kNull);
    backend().set_focus("notes", false);
    backend().advance(30 * kMinute);
    ASSERT_TRUE(asleep());
    // While it sleeps, the page it will come back to is the one it showed.
    EXPECT_EQ(driver_->shell().host().app_windows().app_window_pages(),
              (std::vector<std::pair<std::string, std::optional<std::string>>>{{"notes", "/list/7?from=shell&x=1"}}));

    testing::internal::CaptureStderr();
    c.wake();
    // Waking may post work to the backend; draining it first makes the checks below see the loaded
    // page.
    backend().run_until_idle();
    const std::string err = testing::internal::GetCapturedStderr();
    const auto w = backend().window("notes");
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->asleep);
    EXPECT_EQ(w->id, before.id);  // the same window, title and menu kept
    EXPECT_EQ(w->title, before.title);
    EXPECT_EQ(w->url, c.page);
    // Exactly one load per wake, whether of the kept page or of the new address.
    EXPECT_EQ(w->loads, before.loads + 1);
    // A new address wakes it by navigating there; otherwise it wakes at the kept one.
    EXPECT_EQ(err.find("window notes woke") != std::string::npos, c.page == kPage) << err;

    // Awake again, it sleeps again after the next idle period.
    backend().set_focus("notes", false);
    // The count restarts after waking, so another full 30 idle minutes puts it back to sleep.
    backend().advance(30 * kMinute);
    EXPECT_TRUE(asleep());
  }
}

TEST_F(Hibernate, ClosingASleepingWindowForgetsIt) {
  start_with_notes();
  backend().set_focus("notes", false);
  backend().advance(30 * kMinute);
  ASSERT_TRUE(asleep());
  // Closing drops the page the sleeping window kept, so the reopen below starts from the app's
  // root.
  ASSERT_EQ(call("close_app", {{"slug", "notes"}}), kNull);
  EXPECT_FALSE(backend().has_window("notes"));
  // A new window of the app opens at its own address, not the one the old window kept.
  ASSERT_EQ(call("open_app", {{"slug", "notes"}, {"path", nullptr}}), kNull);
  backend().set_focus("notes", true);
  // With no path, the new window opens at the app's root with from=shell as its only query.
  EXPECT_EQ(backend().window("notes")->url, std::string(kNotes) + "/?from=shell");
  EXPECT_FALSE(asleep());
}

// The person's idle time, through the launcher's command.
class IdleSleepSetting : public Hibernate {
 protected:
  // The arguments are sent as raw text, so malformed numbers and repeated members reach the host's
  // own parser instead of being normalised by the json library first.
  json idle_sleep(const std::string& args_text = "{}") {
    return line(to_compact(json{{"call", "idle_sleep"}, {"args_text", args_text}}));
  }
  // overridden is true when a fixed hibernate_after_ms from the driver options wins over the kept
  // choice.
  static json setting(int minutes, bool overridden = false) {
    return json{{"ok", {{"minutes", minutes}, {"overridden", overridden}}}};
  }
  // Reads the whole setting file; a missing file reads as an empty string.
  std::string file_text() {
    std::ifstream in(dir_ / "idle-sleep.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(IdleSleepSetting, OnlyTheFixedChoicesAreTakenAndKept) {
  start_with_notes();
  // With nothing chosen yet, the reply is the 30-minute default and no file is written.
  EXPECT_EQ(idle_sleep(), setting(30));
  EXPECT_FALSE(fs::exists(dir_ / "idle-sleep.json"));
  struct Case {
    const char* args;
    json answer;
  } cases[] = {
      {R"({"minutes":5})", setting(5)},
      {R"({"minutes":15})", setting(15)},
      {R"({"minutes":60})", setting(60)},
      {R"({"minutes":0})", setting(0)},
      {R"({"minutes":30})", setting(30)},
      {R"({"minutes":45})", json{{"error", "unknown idle time: 45"}}},
      {R"({"minutes":-5})", json{{"error", "unknown idle time: -5"}}},
      {R"({"minutes":1800})", json{{"error", "unknown idle time: 1800"}}},
      {R"({"minutes":18446744073709551615})", json{{"error", "unknown idle time: 18446744073709551615"}}},
      {R"({"minutes":30.0})", json{{"error", "invalid arguments for idle_sleep: `minutes` must be an integer, not a number"}}},
      {R"({"minutes":"30"})", json{{"error", "invalid arguments for idle_sleep: `minutes` must be an integer, not a string"}}},
      {R"({"minutes":null})", json{{"error", "invalid arguments for idle_sleep: `minutes` must be an integer, not null"}}},
      {R"({"minutes":5,"minutes":60})", json{{"error", "invalid arguments for idle_sleep: repeated member \"minutes\""}}},
  };
  // Alternates between 15 and 60 before each case: 30 becomes 15, then 60, then 15, so every case
  // starts from a value different from its own argument and a refused call visibly leaves the
  // previous one.
  int kept = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Each call starts from another kept choice, so a refused one shows it changed nothing.
    kept = kept == 15 ? 60 : 15;
    ASSERT_EQ(idle_sleep(to_compact(json{{"minutes", kept}})), setting(kept));
    const auto out = idle_sleep(c.args);
    EXPECT_EQ(out, c.answer);
    // An accepted call reports the new minutes; a refused one leaves the value set just before it.
    const int now = out.contains("ok") ? out["ok"]["minutes"].get<int>() : kept;
    EXPECT_EQ(idle_sleep(), setting(now));
    // The file always holds the compact form of the current choice, also after a refused call.
    EXPECT_EQ(file_text(), "{\"minutes\":" + std::to_string(now) + "}");
  }
  // Only the launcher may ask or change it.
  EXPECT_EQ(line(R"({"call":"idle_sleep","from":"notes","channel":false,"args":{"minutes":0}})"),
            json({{"error", "only the launcher may do this"}}));
  // A launcher-only command with no arguments from another caller still gets some error text; its
  // wording is not checked.
  EXPECT_EQ(line(R"({"call":"idle_sleep","from":"notes"})")["error"].is_string(), true);
}

TEST_F(IdleSleepSetting, TheChoiceOutlivesARestartAndABadFileIsNotUsed) {
  start_with_notes();
  testing::internal::CaptureStderr();
  ASSERT_EQ(idle_sleep(R"({"minutes":0})"), setting(0));
  // Choosing 0 logs at once that idle windows will never sleep.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("app-host: idle app windows never sleep\n"), std::string::npos);
  // With nothing kept, the default says nothing at start; a kept choice does (below).
  driver_.reset();
  // With the file removed, the next start has nothing kept and must log nothing about idle time.
  fs::remove(dir_ / "idle-sleep.json");
  testing::internal::CaptureStderr();
  start();
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("app-host: idle app windows"), std::string::npos);
  EXPECT_EQ(idle_sleep(), setting(30));
  ASSERT_EQ(idle_sleep(R"({"minutes":0})"), setting(0));

  testing::internal::CaptureStderr();
  // restart() reuses the same directory, so the kept 0 is read back and logged at start.
  restart();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("app-host: idle app windows never sleep\n"), std::string::npos);
  EXPECT_EQ(idle_sleep(), setting(0));

  struct Case {
    const char* text;
    const char* why;
  } bad[] = {
      {"{\"minutes\":7}", "minutes is not one of the choices"},
      {"{\"minutes\":30,\"x\":1}", "unknown member x"},
      {"never", ""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    driver_.reset();
    // The file is written while no driver runs, so the next start reads exactly this text.
    std::ofstream(dir_ / "idle-sleep.json", std::ios::trunc) << c.text;
    testing::internal::CaptureStderr();
    start();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("app-host: idle-sleep.json is not used: ") + c.why), std::string::npos) << err;
    // A rejected file announces no idle time at start, and the default of 30 minutes applies.
    EXPECT_EQ(err.find("app-host: idle app windows sleep"), std::string::npos) << err;
    EXPECT_EQ(idle_sleep(), setting(30));
  }
}

// A changed choice is measured from when the window went idle, not from the change. Trace for
// "longer": 10 idle minutes, then 60 chosen, so sleep comes 60 - 10 = 50 minutes after the change;
// for "from never, already past it", 40 idle minutes exceed the new 30, so it sleeps at once.
TEST_F(IdleSleepSetting, ANewChoiceCountsFromWhenEachWindowWentIdle) {
  struct Case {
    const char* name;
    int before;
    std::int64_t idle_ms;  // how long the window was idle when the choice changed
    int after;
    std::int64_t sleeps_after_ms;  // from the change; -1: not in the next ten hours
  } cases[] = {
      {"shorter, already past it: at once", 30, 10 * kMinute, 5, 0},
      {"shorter, not yet past it", 30, 10 * kMinute, 15, 5 * kMinute},
      {"longer", 30, 10 * kMinute, 60, 50 * kMinute},
      {"never", 30, 10 * kMinute, 0, -1},
      {"from never, already past it", 0, 40 * kMinute, 30, 0},
      {"from never, not yet past it", 0, 10 * kMinute, 60, 50 * kMinute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    start_with_notes();
    ASSERT_EQ(idle_sleep(to_compact(json{{"minutes", c.before}})), setting(c.before));
    backend().set_focus("notes", false);
    backend().advance(c.idle_ms);
    ASSERT_FALSE(asleep());
    ASSERT_EQ(idle_sleep(to_compact(json{{"minutes", c.after}})), setting(c.after));
    if (c.sleeps_after_ms < 0) {
      // Ten hours of virtual time stand in for never.
      backend().advance(600 * kMinute);
      EXPECT_FALSE(asleep());
      continue;
    }
    if (c.sleeps_after_ms > 0) {
      // Stopping one millisecond short, then taking the last one, pins sleep to the exact
      // boundary.
      backend().advance(c.sleeps_after_ms - 1);
      EXPECT_FALSE(asleep());
    }
    backend().advance(1);
    // With a zero delay the sleep is only posted by the change, so queued work is drained before
    // checking.
    backend().run_until_idle();
    EXPECT_TRUE(asleep());
  }
}

TEST_F(IdleSleepSetting, AFocusedOrSleepingWindowIsLeftAsItIs) {
  start_with_notes();
  // Focused: a shorter choice starts no count.
  ASSERT_EQ(idle_sleep(R"({"minutes":5})"), setting(5));
  // Five minutes is the new choice, yet a focused window stays awake for two hours.
  backend().advance(120 * kMinute);
  EXPECT_FALSE(asleep());
  // Asleep: a new choice does not wake it, and focus does.
  backend().set_focus("notes", false);
  backend().advance(5 * kMinute);
  ASSERT_TRUE(asleep());
  // Setting never while asleep leaves the window asleep until focus wakes it.
  ASSERT_EQ(idle_sleep(R"({"minutes":0})"), setting(0));
  backend().run_until_idle();
  EXPECT_TRUE(asleep());
  backend().set_focus("notes", true);
  backend().run_until_idle();
  EXPECT_FALSE(asleep());
  // Woken by focus, it returns to the page it showed before sleeping.
  EXPECT_EQ(backend().window("notes")->url, kPage);
  // Never: idle for ten hours, still awake.
  backend().set_focus("notes", false);
  backend().advance(600 * kMinute);
  EXPECT_FALSE(asleep());
}

TEST_F(IdleSleepSetting, ADevelopersFixedTimeWinsButTheChoiceIsKept) {
  start_with_notes(5 * kMinute);
  testing::internal::CaptureStderr();
  // The fixed five minutes from the driver options wins, so the reply marks the choice as
  // overridden.
  EXPECT_EQ(idle_sleep(R"({"minutes":0})"), setting(0, true));
  // 300 s is the fixed 5 * kMinute in seconds.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("app-host: idle app windows never sleep (this run is fixed at 300 s)"),
            std::string::npos);
  // The overridden choice is still written, so a later run without the fixed time can use it.
  EXPECT_EQ(file_text(), "{\"minutes\":0}");
  backend().set_focus("notes", false);
  backend().advance(5 * kMinute);
  EXPECT_TRUE(asleep());
  // Without the fixed time, the kept choice decides.
  restart();
  // After the restart the window is opened and focused again before the kept 0 is checked.
  ASSERT_EQ(call("open_app", {{"slug", "notes"}, {"path", nullptr}}), kNull);
  backend().set_focus("notes", true);
  EXPECT_EQ(idle_sleep(), setting(0));
  backend().set_focus("notes", false);
  backend().advance(600 * kMinute);
  EXPECT_FALSE(asleep());
}

}  // namespace
}  // namespace plenfold
