// The reminder clock in the whole shell on virtual time: due reminders become notifications at
// their instant, sleep and wake, a clock set backwards, the icons, a click, and the closing
// rules with the keep-running rule.
#include "tests/integration/fixture.hpp"

#include "core/files.hpp"
#include "core/reminder_clock.hpp"
#include "core/time.hpp"

namespace plenfold {
namespace {

constexpr std::int64_t kMinute = 60'000;
// The headless clock starts at 2026-01-01T00:00:00Z.
constexpr std::int64_t kStart = 1767225600000;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "icon-bytes";

json daily(const std::string& id, const json& times, const std::string& path = "/", const std::string& body = "Take it") {
  return json{{"id", id},
              {"rule", {{"kind", "daily"}, {"times", times}}},
              {"tz", "UTC"},
              {"payload", {{"title", "Pill"}, {"body", body}, {"path", path}, {"locale", "en"}}}};
}

class ReminderClock : public ShellFixture {
 protected:
  void start_signed_in(DriverOptions o = {}) {
    start(std::move(o));
    json entries = json::array();
    entries.push_back({{"slug", "notes"}, {"name", "Notes"}, {"icon", "https://notes.apps.plenfold.example/icon.png"},
                       {"themeColor", "#a0b0c0"}, {"installable", "standalone"}});
    const json answer = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    ASSERT_EQ(call("catalog_keep", {{"answer", answer}})["ok"]["changed"], true);
    ASSERT_TRUE(call("reminders_status", {{"signedIn", true}}).contains("ok"));
  }
  json call(const std::string& name, const json& args) { return line(to_compact(json{{"call", name}, {"args", args}})); }
  json replace(const std::string& app, const json& schedules, bool late = false) {
    return call("reminders_replace", {{"apps", json::array({{{"app", app}, {"schedules", schedules}, {"late", late}}})}});
  }
  std::vector<fw::Notification> shown() { return backend().notifications(); }
  // Advances to `at` (Unix ms on the system clock).
  void advance_to(std::int64_t at) { backend().advance(at - backend().now_unix_ms()); }
};

TEST_F(ReminderClock, ADueReminderBecomesANotificationAtItsInstant) {
  start_signed_in();
  backend().scripted_http().script({.method = "GET", .url = "https://notes.apps.plenfold.example/icon-192.png",
                                    .response = {200, {}, kPng}});
  ASSERT_EQ(replace("notes", json::array({daily("pill", {"00:10"}, "/today?x=1")})), json({{"ok", 1}}));
  backend().run_until_idle();
  const fs::path icon = dir_ / "reminder-icons" / "notes.png";
  ASSERT_TRUE(fs::exists(icon));
  auto reqs = backend().scripted_http().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].request.time_limit_ms, 15'000);
  EXPECT_EQ(reqs[0].request.max_body_bytes, 524'288u);
  EXPECT_EQ(fw::header(reqs[0].request.headers, "user-agent"), "Plenfold/0.3.4 (linux)");

  const std::int64_t at = kStart + 10 * kMinute;
  advance_to(at - 1);
  EXPECT_TRUE(shown().empty());
  backend().advance(1);
  auto n = shown();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].title, "Notes");
  EXPECT_EQ(n[0].body, "Pill\nTake it");
  EXPECT_EQ(n[0].id, reminder_notification_id("notes:pill#00:10", at));
  EXPECT_EQ(n[0].data, (std::map<std::string, std::string>{{"slug", "notes"}, {"path", "/today?x=1"}}));
  ASSERT_TRUE(n[0].icon);
  EXPECT_EQ(*n[0].icon, icon);
  // Shown once, and the file records the tick.
  backend().advance(30 * kMinute);
  EXPECT_EQ(shown().size(), 1u);
  auto file = parse_strict(*read_file(dir_ / "reminders.json", 1 << 20));
  ASSERT_TRUE(file);
  EXPECT_NE((*file)["last_poll"], nullptr);

  // A click opens the app's window at the reminder's path.
  ASSERT_TRUE(backend().hide("_launcher"));
  backend().click_notification(n[0].id);
  auto w = backend().window("notes");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->url, "https://notes.apps.plenfold.example/today?from=shell&x=1");
  EXPECT_FALSE(backend().window("_launcher")->visible);
  // A notification the clock does not know shows the launcher.
  backend().click_notification(n[0].id ^ 1);
  EXPECT_TRUE(backend().window("_launcher")->visible);
}

TEST_F(ReminderClock, AnUnknownAppIsTitledBySlugAndItsClickShowsTheLauncher) {
  start_signed_in();
  // The icon download fails (nothing scripted): no icon, no error.
  ASSERT_EQ(replace("ghost", json::array({daily("x", {"00:01"}, "/", "")})), json({{"ok", 1}}));
  backend().advance(kMinute);
  auto n = shown();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].title, "ghost");
  EXPECT_EQ(n[0].body, "Pill");
  EXPECT_FALSE(n[0].icon);
  ASSERT_TRUE(backend().hide("_launcher"));
  backend().click_notification(n[0].id);
  EXPECT_FALSE(backend().has_window("ghost"));
  EXPECT_TRUE(backend().window("_launcher")->visible);
}

TEST_F(ReminderClock, IconsAreCheckedBeforeTheyAreKept) {
  start_signed_in();
  struct Case {
    const char* slug;
    fw::HttpResponse response;
    bool kept;
  } cases[] = {
      {"a-ok", {200, {}, kPng}, true},
      {"b-not-png", {200, {}, "GIF89a-not-a-png"}, false},
      {"c-short", {200, {}, std::string("\x89PNG\r\n\x1a", 7)}, false},
      {"d-status", {404, {}, kPng}, false},
      {"e-eight", {204, {}, std::string("\x89PNG\r\n\x1a\n", 8)}, true},
      {"f-largest", {200, {}, kPng + std::string(524'288 - kPng.size(), 'x')}, true},
      {"g-too-large", {200, {}, kPng + std::string(524'289 - kPng.size(), 'x')}, false},
  };
  json apps = json::array();
  for (const auto& c : cases) {
    backend().scripted_http().script(
        {.url = std::string("https://") + c.slug + ".apps.plenfold.example/icon-192.png", .response = c.response});
    apps.push_back({{"app", c.slug}, {"schedules", json::array({daily("x", {"09:00"})})}});
  }
  ASSERT_EQ(call("reminders_replace", {{"apps", apps}}), json({{"ok", 7}}));
  backend().run_until_idle();
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir_ / "reminder-icons" / (std::string(c.slug) + ".png")), c.kept) << c.slug;
  }
  // A kept icon is never fetched again; the others are asked for after the next replace.
  const auto before = backend().scripted_http().requests().size();
  ASSERT_EQ(call("reminders_replace", {{"apps", apps}}), json({{"ok", 7}}));
  backend().run_until_idle();
  EXPECT_EQ(backend().scripted_http().requests().size(), before + 4);
  // The body cap is the request's own: a longer body never arrives.
  EXPECT_EQ(backend().scripted_http().requests()[0].request.max_body_bytes, 524'288u);
}

TEST_F(ReminderClock, WakingWithinTheLookbackShowsTheReminderAtOnce) {
  for (const bool reported : {true, false}) {
    SCOPED_TRACE(reported);
    start_signed_in();
    ASSERT_EQ(replace("notes", json::array({daily("pill", {"00:10"})}), true), json({{"ok", 1}}));
    backend().advance(5 * kMinute);
    // Asleep from 00:05 to 00:15: monotonic time stands still.
    backend().sleep_system(10 * kMinute, reported);
    if (reported) {
      ASSERT_EQ(shown().size(), 1u);
      EXPECT_EQ(shown()[0].body, "Pill\nTake it");
    } else {
      // Without a wake report the clock's 10-second wait still catches it.
      EXPECT_TRUE(shown().empty());
      backend().advance(10'000);
      ASSERT_EQ(shown().size(), 1u);
    }
    driver_.reset();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

TEST_F(ReminderClock, DriverLinesForSleepAndTheSystemClock) {
  start_signed_in();
  ASSERT_EQ(replace("notes", json::array({daily("pill", {"00:10"}, "/p")})), json({{"ok", 1}}));
  EXPECT_EQ(line(R"({"event":"set-clock","by":-60000})"), json({{"ok", nullptr}}));
  EXPECT_EQ(backend().now_unix_ms(), kStart - kMinute);
  EXPECT_EQ(line(R"({"event":"sleep","ms":660000})"), json({{"ok", nullptr}}));
  auto list = line(R"({"list":"notifications"})")["ok"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["data"], json({{"path", "/p"}, {"slug", "notes"}}));
  EXPECT_EQ(line(R"({"event":"sleep","ms":1,"wake":"yes"})"), json({{"error", "\"wake\" must be a boolean"}}));
  EXPECT_EQ(line(R"({"event":"set-clock","by":1.5})"), json({{"error", "\"by\" must be an integer of milliseconds"}}));
}

TEST_F(ReminderClock, AMissedLateReminderWaitsForTheLauncherOr90Seconds) {
  start_signed_in();
  ASSERT_EQ(replace("notes", json::array({daily("pill", {"00:10"})}), true), json({{"ok", 1}}));
  backend().advance(5 * kMinute);
  backend().sleep_system(55 * kMinute);  // wakes at 01:00
  EXPECT_TRUE(shown().empty());
  // The launcher is asked to gather the schedules again.
  EXPECT_EQ(call("reminders_status", json::object())["ok"]["wantsRefresh"], true);
  backend().advance(89'000);
  EXPECT_TRUE(shown().empty());
  backend().advance(1'000);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].body, "Missed at 00:10\nPill\nTake it");

  // The next day, the launcher's replace ends the wait at once.
  backend().sleep_system(23 * 60 * kMinute - 90'000);  // 00:05 the next day
  backend().advance(kMinute);
  EXPECT_EQ(shown().size(), 1u);
  backend().sleep_system(54 * kMinute);
  backend().advance(5'000);
  EXPECT_EQ(shown().size(), 1u);
  ASSERT_EQ(replace("notes", json::array({daily("pill", {"00:10"})}), true), json({{"ok", 1}}));
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1].body, "Missed at 00:10\nPill\nTake it");
}

TEST_F(ReminderClock, AClockSetBackwardsFiresNothingTwice) {
  start_signed_in();
  ASSERT_EQ(replace("notes", json::array({daily("pill", {"00:10", "00:20"})})), json({{"ok", 2}}));
  backend().advance(10 * kMinute);
  ASSERT_EQ(shown().size(), 1u);
  backend().set_system_clock_by(-30 * kMinute);  // 23:40 the day before
  backend().advance(39 * kMinute);                // 00:19
  EXPECT_EQ(shown().size(), 1u);
  backend().advance(kMinute);  // 00:20
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1].id, reminder_notification_id("notes:pill#00:20", kStart + 20 * kMinute));
}

TEST_F(ReminderClock, NothingFiresWhileSignedOutOrUnwanted) {
  start_signed_in();
  ASSERT_EQ(replace("notes", json::array({daily("pill", {"00:10", "00:20"})})), json({{"ok", 2}}));
  call("reminders_status", {{"signedIn", true}, {"wanted", false}});
  backend().advance(10 * kMinute);
  EXPECT_TRUE(shown().empty());
  call("reminders_status", {{"signedIn", false}});
  backend().advance(10 * kMinute);
  EXPECT_TRUE(shown().empty());
}

TEST_F(ReminderClock, AFailedNotificationIsReportedAndCountsAsShown) {
  start_signed_in();
  ASSERT_EQ(replace("notes", json::array({daily("pill", {"00:10"})})), json({{"ok", 1}}));
  backend().set_notify_error("no notification service");
  ::testing::internal::CaptureStderr();
  backend().advance(10 * kMinute);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not show a reminder: no notification service\n"), std::string::npos) << err;
  auto g = driver_->shell().host().reminders()->state().lock();
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->shown_ids.size(), 1u);
}

// The closing rules: what closing the launcher does, then what the app window's going does.
TEST_F(ReminderClock, ClosingRules) {
  struct Case {
    const char* name;
    bool tray, signed_in, slots, app_open;
    bool launcher_hidden;  // closing the launcher only hid it
    bool quits_after_app;  // the app window's going ended the program
    bool asked_again = false;  // an app's closing has just asked for the schedules again
  } cases[] = {
      {"nothing keeps it", true, false, false, false, false, false},
      {"an app window open", true, false, false, true, true, true},
      {"reminders scheduled", true, true, true, false, true, false},
      {"reminders scheduled, app open", true, true, true, true, true, false},
      {"reminders on, no slots", true, true, false, false, false, false},
      // The launcher was just asked for the schedules again: until they come (a minute at
      // most), closing it only puts it away.
      {"reminders on, schedules on their way", true, true, false, false, true, false, true},
      // Closing an app window asks the launcher to gather the reminders again, which keeps
      // the program while reminders are on.
      {"reminders on, no slots, app open", true, true, false, true, true, false},
      {"slots stored, reminders off", true, false, true, false, false, false},
      {"no tray", false, true, true, false, false, false},
      {"no tray, app open", false, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    driver_.reset();
    DriverOptions o;
    o.data_dir = dir_;
    driver_ = std::make_unique<Driver>(o);
    if (!c.tray) backend().set_tray_error("no status area");
    if (c.slots && !c.signed_in) {
      // Schedules stored by an earlier run; nobody has signed in in this one.
      std::ofstream(dir_ / "reminders.json")
          << to_compact(json{{"apps", {{"notes", json::array({daily("pill", {"09:00"})})}}}, {"last_poll", nullptr}});
    }
    ::testing::internal::CaptureStderr();
    ASSERT_FALSE(driver_->start());
    (void)::testing::internal::GetCapturedStderr();
    if (c.signed_in) call("reminders_status", {{"signedIn", true}});
    if (c.slots && c.signed_in) {
      ASSERT_EQ(replace("notes", json::array({daily("pill", {"09:00"})})), json({{"ok", 1}}));
    }
    if (c.slots && !c.signed_in) {
      auto g = driver_->shell().host().reminders()->state().lock();
      ASSERT_TRUE(g);
      EXPECT_EQ((*g)->slots.size(), 1u);
    }

    if (c.asked_again) {
      auto g = driver_->shell().host().reminders()->state().lock();
      ASSERT_TRUE(g);
      (*g)->wants_refresh = true;
    }
    // The status answer clears the wants-refresh flag.
    call("reminders_status", json::object());
    if (c.app_open) {
      fw::WindowParams app;
      app.label = "notes";
      ASSERT_TRUE(backend().create_window(app));
    }
    backend().person_closes("_launcher");
    EXPECT_EQ(backend().has_window("_launcher"), c.launcher_hidden);
    if (c.launcher_hidden) {
      EXPECT_FALSE(backend().window("_launcher")->visible);
    }
    if (!c.app_open) {
      EXPECT_EQ(backend().exit_status().has_value(), !c.launcher_hidden);
      continue;
    }
    backend().person_closes("notes");
    EXPECT_EQ(backend().exit_status().has_value(), c.quits_after_app);
  }
}

}  // namespace
}  // namespace plenfold
