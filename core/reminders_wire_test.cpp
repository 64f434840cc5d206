/*
 * Tests the reminders file round trip, the clamping of the start tick, both argument readers and
 * the behaviour of the ReminderState commands. The fixture gives each test its own temporary data
 * directory, a fixed system time kNow and a monotonic clock mono_ that tests move by hand. Its
 * replace and status helpers write any save job the way the host does and keep the last effects in
 * last_fx_ for checks. Most tests drive a record through a sequence of calls and inspect its
 * fields and the file between steps.
 */
#include "core/reminders_wire.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/time.hpp"

namespace plenfold {
namespace {

namespace fs = std::filesystem;

// A time that does not parse fails the current test and yields 0.
std::int64_t utc_ms(const char* rfc3339) {
  const auto v = parse_rfc3339(rfc3339);
  EXPECT_TRUE(v.has_value()) << rfc3339;
  return v.value_or(0);
}

// ---- the file ------------------------------------------------------------------------------

TEST(RemindersFile, WrittenCompactInKeyOrder) {
  AppSchedules apps;
  // Object members come out sorted by key, not in the order they were given.
  apps["b-app"] = {json::parse(R"({"rule":{"kind":"daily","times":["08:00"]},"id":"x","late":false})")};
  // a-app is written before b-app although it was inserted second.
  apps["a-app"] = {json(1), json("caf\u00e9"), json(nullptr)};
  EXPECT_EQ(write_reminders_file(apps, std::string("2025-03-01T07:00:00Z")),
            R"({"apps":{"a-app":[1,"café",null],"b-app":[{"id":"x","late":false,"rule":{"kind":"daily","times":["08:00"]}}]},"last_poll":"2025-03-01T07:00:00Z"})");
  // No apps give an empty object, and no last poll gives null.
  EXPECT_EQ(write_reminders_file({}, std::nullopt), R"({"apps":{},"last_poll":null})");
  EXPECT_EQ(write_reminders_file(AppSchedules{{"a", {}}}, std::nullopt), R"({"apps":{"a":[]},"last_poll":null})");
  // A string that is not UTF-8 costs that string's bad bytes, not every app's schedules.
  EXPECT_EQ(write_reminders_file(AppSchedules{{"a", {json("x\xff")}}}, std::nullopt),
            "{\"apps\":{\"a\":[\"x\xEF\xBF\xBD\"]},\"last_poll\":null}");
}

// Each case lists whether the text is usable, how many apps it holds and the last poll read from
// it.
TEST(RemindersFile, Read) {
  struct Case {
    const char* text;
    bool usable;
    std::size_t apps;
    std::optional<std::string> last_poll;
  } cases[] = {
      {R"({"apps":{"a":[1],"b":[]},"last_poll":"2025-03-01T07:00:00Z"})", true, 2, "2025-03-01T07:00:00Z"},
      {R"({})", true, 0, std::nullopt},
      {R"({"last_poll":null})", true, 0, std::nullopt},
      {R"({"apps":{"a":[{}]},"other":5})", true, 1, std::nullopt},
      {R"({"last_poll":"not a time"})", true, 0, "not a time"},
      {R"([{"a":[1,2]},"2025-03-01T07:00:00Z"])", true, 1, "2025-03-01T07:00:00Z"},
      {R"([{"a":[1]},null])", true, 1, std::nullopt},
      {R"([{"a":[1]}])", true, 1, std::nullopt},
      {R"([])", true, 0, std::nullopt},
      {R"([{"a":[1]},null,3])", false, 0, std::nullopt},
      {R"({"apps":{"a":[1],"b":{}}})", false, 0, std::nullopt},
      {R"({"apps":{"a":[1],"b":null}})", false, 0, std::nullopt},
      {R"({"apps":null})", false, 0, std::nullopt},
      {R"({"apps":[]})", false, 0, std::nullopt},
      {R"({"last_poll":5})", false, 0, std::nullopt},
      {R"("apps")", false, 0, std::nullopt},
      {R"({"apps":{})", false, 0, std::nullopt},
      {"", false, 0, std::nullopt},
  };
  // ASSERT stops the test at the first case whose usability differs.
  for (const auto& c : cases) {
    const auto f = read_reminders_file(c.text);
    ASSERT_EQ(f.has_value(), c.usable) << c.text;
    if (!f) continue;
    EXPECT_EQ(f->apps.size(), c.apps) << c.text;
    EXPECT_EQ(f->last_poll, c.last_poll) << c.text;
  }

  // What was written reads back to the same bytes, also values nested deeper than the strict
  // reader's default depth.
  json deep = json::array();
  // Two hundred levels of nesting, deeper than the strict reader's default depth.
  for (int i = 0; i < 200; ++i) deep = json::array({deep});
  AppSchedules apps{{"a-app", {json::parse(R"({"id":"x","n":[1,2.5,true]})"), deep}}, {"b-app", {}}};
  const std::string text = write_reminders_file(apps, std::string("2025-03-01T07:00:00Z"));
  const auto back = read_reminders_file(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->apps, apps);
  // Rewriting what was read gives the same bytes.
  EXPECT_EQ(write_reminders_file(back->apps, back->last_poll), text);
}

// now is 12:00Z; the 26-hour lower bound falls at 2025-03-07T10:00Z.
TEST(RemindersFile, StartTick) {
  const std::int64_t now = utc_ms("2025-03-08T12:00:00Z");
  struct Case {
    std::optional<std::string> last_poll;
    const char* tick;
  } cases[] = {
      {std::nullopt, "2025-03-08T11:45:00Z"},
      {"yesterday", "2025-03-08T11:45:00Z"},
      {"2025-03-08T10:00:00Z", "2025-03-08T10:00:00Z"},
      {"2025-03-07T10:00:00Z", "2025-03-07T10:00:00Z"},
      {"2025-03-01T12:00:00Z", "2025-03-07T10:00:00Z"},  // a week old: 26 hours before now
      {"2025-03-09T12:00:00Z", "2025-03-08T12:00:00Z"},  // ahead of the clock: now
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(start_tick(c.last_poll, now)), c.tick) << c.last_poll.value_or("-");
}

// ---- command arguments ---------------------------------------------------------------------

TEST(ReplaceArgs, SlugsLateOrderAndRepeats) {
  // water's own late false overrides the true in its schedule. Bad Slug is dropped, alarm's null
  // late becomes false, and the second pills element wins over the first.
  const json args = json::parse(R"({"apps":[
    {"app":"water","schedules":[{"id":"w","late":true},"not an object",7],"late":false},
    {"app":"Bad Slug","schedules":[{"id":"b"}]},
    {"app":"pills","schedules":[{"id":"p1"}],"late":true},
    {"app":"alarm","schedules":[{"id":"a"}],"late":null},
    {"app":"pills","schedules":[{"id":"p2"},{"id":"p3","late":false}],"late":true}
  ]})");
  const auto r = read_replace_args(args);
  ASSERT_TRUE(r.ok()) << r.error();
  // Three entries, because Bad Slug is dropped and the two pills elements merge.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].first, "alarm");
  EXPECT_EQ(json((*r)[0].second), json::parse(R"([{"id":"a","late":false}])"));
  EXPECT_EQ((*r)[1].first, "pills");
  EXPECT_EQ(json((*r)[1].second), json::parse(R"([{"id":"p2","late":true},{"id":"p3","late":true}])"));
  EXPECT_EQ((*r)[2].first, "water");
  EXPECT_EQ(json((*r)[2].second), json::parse(R"([{"id":"w","late":false},"not an object",7])"));

  // Members other than apps are ignored.
  EXPECT_TRUE(read_replace_args(json::parse(R"({"apps":[],"extra":1})")).ok());

  const char* refused[] = {
      R"([])",
      R"({})",
      R"({"apps":null})",
      R"({"apps":{}})",
      R"({"apps":[5]})",
      R"({"apps":[{"schedules":[]}]})",
      R"({"apps":[{"app":5,"schedules":[]}]})",
      R"({"apps":[{"app":"a"}]})",
      R"({"apps":[{"app":"a","schedules":{}}]})",
      R"({"apps":[{"app":"a","schedules":[],"late":"yes"}]})",
      // A bad element is refused even when its slug would have been dropped.
      R"({"apps":[{"app":"Bad Slug","schedules":"x"}]})",
  };
  for (const char* text : refused) {
    const auto bad = read_replace_args(json::parse(text));
    EXPECT_FALSE(bad.ok()) << text;
    if (!bad.ok()) {
      // rfind with position 0 returning 0 checks that the error starts with the prefix.
      EXPECT_EQ(bad.error().rfind("invalid arguments: ", 0), 0u) << bad.error();
    }
  }
}

TEST(StatusArgs, OptionalMembersOfTheirTypes) {
  const auto all = read_status_args(json::parse(
      R"({"signedIn":true,"wanted":false,"permission":"denied","answered":true,"user":"u1","x":1})"));
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->signed_in, true);
  EXPECT_EQ(all->wanted, false);
  EXPECT_EQ(all->permission, "denied");
  EXPECT_EQ(all->answered, true);
  EXPECT_EQ(all->user, "u1");

  // Null members read as missing, not as errors.
  const auto none = read_status_args(json::parse(R"({"signedIn":null,"user":null})"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->signed_in.has_value());
  EXPECT_FALSE(none->user.has_value());

  for (const char* text : {R"([])", R"({"signedIn":"true"})", R"({"wanted":1})", R"({"permission":true})",
                           R"({"answered":"yes"})", R"({"user":42})"}) {
    EXPECT_FALSE(read_status_args(json::parse(text)).ok()) << text;
  }
}

// ---- the shared record ---------------------------------------------------------------------

// A data directory of its own, a fixed system time and a monotonic clock the test moves.
class ReminderStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep directories of parallel runs apart. remove_all clears
    // leftovers from an earlier run.
    dir_ = fs::temp_directory_path() / ("plenfold-reminders-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  ReminderState start(std::int64_t now = kNow) { return ReminderState::start(dir_, now); }

  // What the host does with a command's effects.
  void apply(const ReminderEffects& fx) {
    if (fx.save) {
      const Status st = write_atomically(fx.save->path, fx.save->bytes);
      // ASSERT in a void helper ends only this helper, though the failure is still recorded.
      ASSERT_TRUE(st.ok()) << st.error();
    }
  }
  json replace(ReminderState& s, const std::string& apps_json) {
    ReminderEffects fx;
    // Wraps the given list as the apps member of the arguments.
    auto r = s.reminders_replace(json{{"apps", json::parse(apps_json)}}, mono_, fx);
    EXPECT_TRUE(r.ok());
    apply(fx);
    last_fx_ = fx;
    // A failed command returns null JSON after the EXPECT has recorded the failure.
    return r.ok() ? *r : json();
  }
  json status(ReminderState& s, const std::string& args_json = "{}") {
    ReminderEffects fx;
    auto r = s.reminders_status(json::parse(args_json), mono_, fx);
    EXPECT_TRUE(r.ok());
    apply(fx);
    last_fx_ = fx;
    return r.ok() ? *r : json();
  }
  // "<missing>" marks that no file was written.
  std::string file() { return read_file(dir_ / "reminders.json").value_or("<missing>"); }

  static constexpr std::int64_t kNow = 1740812400000;  // 2025-03-01T07:00:00Z
  // One schedule with two daily times, so it builds two slots.
  static constexpr const char* kDaily = R"([{"app":"pills","schedules":[
      {"id":"p","rule":{"kind":"daily","times":["08:00","20:00"]},"tz":"UTC","payload":{"title":"Pill"}}]}])";

  fs::path dir_;
  // An arbitrary starting point of the monotonic clock.
  std::int64_t mono_ = 5'000'000;
  ReminderEffects last_fx_;
};

TEST_F(ReminderStateTest, OffUntilTheLauncherReportsASignedInUser) {
  ReminderState s = start();
  EXPECT_EQ(s.file_path, dir_ / "reminders.json");
  EXPECT_EQ(s.icons_dir, dir_ / "reminder-icons");
  // With no file, the last tick starts 15 minutes before now.
  EXPECT_EQ(s.last_tick_ms, kNow - 900'000);
  EXPECT_FALSE(s.enabled);

  // While off, replace answers 0 and stores, saves and wakes nothing.
  EXPECT_EQ(replace(s, kDaily), json(0));
  EXPECT_TRUE(s.apps.empty());
  EXPECT_FALSE(last_fx_.save.has_value());
  EXPECT_FALSE(last_fx_.wake_clock);
  EXPECT_EQ(file(), "<missing>");

  status(s, R"({"signedIn":true})");
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(last_fx_.wake_clock);
  EXPECT_EQ(s.wake_counter, 1u);
  EXPECT_FALSE(last_fx_.save.has_value());

  // A second report does not wake the clock again.
  status(s, R"({"signedIn":true})");
  EXPECT_FALSE(last_fx_.wake_clock);

  // Two slots from the two daily times.
  EXPECT_EQ(replace(s, kDaily), json(2));
  EXPECT_TRUE(last_fx_.wake_clock);
  EXPECT_EQ(s.wake_counter, 2u);
  EXPECT_EQ(last_fx_.icon_apps, std::vector<std::string>{"pills"});
  EXPECT_EQ(s.last_replace_mono_ms, mono_);
  EXPECT_EQ(s.last_save_mono_ms, mono_);
  // late was added, keys come out sorted, and last_poll is the tick, kNow minus 15 min.
  EXPECT_EQ(file(),
            R"({"apps":{"pills":[{"id":"p","late":false,"payload":{"title":"Pill"},"rule":{"kind":"daily","times":["08:00","20:00"]},"tz":"UTC"}]},"last_poll":"2025-03-01T06:45:00Z"})");
  // next is the first firing after the last tick of 06:45Z.
  EXPECT_EQ(status(s), json::parse(R"({"supported":true,"count":2,"wantsRefresh":false,"next":"2025-03-01T08:00:00Z"})"));
}

TEST_F(ReminderStateTest, ReplaceSwapsEveryAppsSchedules) {
  ReminderState s = start();
  status(s, R"({"signedIn":true})");
  replace(s, R"([{"app":"water","schedules":[]},{"app":"pills","schedules":[{"id":"x"}]}])");
  EXPECT_EQ(s.apps.size(), 2u);
  // Apps missing from the new list lose their schedules; invalid schedules are kept as given.
  EXPECT_EQ(replace(s, R"([{"app":"pills","schedules":[{"junk":1},5],"late":true}])"), json(0));
  EXPECT_EQ(json(s.apps), json::parse(R"({"pills":[{"junk":1,"late":true},5]})"));
  EXPECT_EQ(replace(s, "[]"), json(0));
  EXPECT_EQ(file(), R"({"apps":{},"last_poll":"2025-03-01T06:45:00Z"})");
  // With no apps stored, no icons are asked for.
  EXPECT_TRUE(last_fx_.icon_apps.empty());
}

TEST_F(ReminderStateTest, WantsRefresh) {
  ReminderState s = start();
  // With no replace yet, a refresh is asked even while off.
  EXPECT_TRUE(status(s)["wantsRefresh"]);  // no replace yet
  status(s, R"({"signedIn":true})");
  replace(s, kDaily);
  EXPECT_FALSE(status(s)["wantsRefresh"]);
  // Exactly kRefreshAfterMs later is not more than it, so still false; one millisecond more makes
  // it true.
  mono_ += 900'000;
  EXPECT_FALSE(status(s)["wantsRefresh"]);
  mono_ += 1;
  EXPECT_TRUE(status(s)["wantsRefresh"]);

  // The flag set by the clock, notify.ask or a closing window is answered once.
  replace(s, kDaily);
  // Set directly, as the clock or a closing window would.
  s.wants_refresh = true;
  EXPECT_TRUE(status(s)["wantsRefresh"]);
  EXPECT_FALSE(s.wants_refresh);
  EXPECT_FALSE(status(s)["wantsRefresh"]);

  // While reminders are off the flag waits.
  status(s, R"({"signedIn":false})");
  s.wants_refresh = true;
  status(s);
  EXPECT_TRUE(s.wants_refresh);
}

// Closing the launcher only puts it away while reminders may come: slots are there, or the
// launcher is to gather the schedules again and has not handed them over yet (a minute at
// most).
TEST_F(ReminderStateTest, KeepsRunningWhileSchedulesAreThereOrOnTheirWay) {
  ReminderState s = start();
  // Off, so never needed.
  EXPECT_FALSE(s.needs_process(mono_));
  status(s, R"({"signedIn":true})");  // on, no schedules yet
  EXPECT_FALSE(s.needs_process(mono_));
  replace(s, "[]");
  EXPECT_FALSE(s.needs_process(mono_));

  // An app window closes: the flag, then the launcher reports and fetches.
  s.wants_refresh = true;
  EXPECT_TRUE(s.needs_process(mono_));
  EXPECT_TRUE(status(s)["wantsRefresh"]);
  EXPECT_FALSE(s.wants_refresh);
  // The last millisecond of the kHandOverMs wait.
  EXPECT_TRUE(s.needs_process(mono_ + 59'999));
  EXPECT_FALSE(s.needs_process(mono_ + 60'000));  // the launcher never handed them over
  replace(s, kDaily);
  // Slots alone keep it needed after the wait has run out.
  EXPECT_TRUE(s.needs_process(mono_ + 60'000));  // slots
  EXPECT_FALSE(status(s)["wantsRefresh"]);       // nothing asked for: slots alone keep it
  replace(s, "[]");
  EXPECT_FALSE(s.needs_process(mono_));

  // Reminders off: never. (Without a tray the closing rules never keep the process for them.)
  s.wants_refresh = true;
  // Signing out makes it false whatever the flag says.
  status(s, R"({"signedIn":false})");
  EXPECT_FALSE(s.needs_process(mono_));
}

TEST_F(ReminderStateTest, SigningOutForgetsEverything) {
  ReminderState s = start();
  status(s, R"({"signedIn":true,"user":"u1"})");
  replace(s, kDaily);
  // Fills the clock's own fields so the sign-out can be seen clearing them.
  s.pending.push_back(DueReminder{s.slots.begin()->second, kNow, "08:00"});
  s.pending_since_mono_ms = mono_;
  s.shown_ids[7] = ShownReminder{"pills", "/"};
  s.shown_order.push_back(7);
  s.last_shown = LastShown{"pills", "/", kNow};
  const std::uint32_t wakes = s.wake_counter;

  // wantsRefresh is true because signing out reset the last replace time.
  EXPECT_EQ(status(s, R"({"signedIn":false})"),
            json::parse(R"({"supported":true,"count":0,"wantsRefresh":true,"next":null})"));
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.apps.empty());
  EXPECT_TRUE(s.slots.empty());
  EXPECT_TRUE(s.pending.empty());
  EXPECT_FALSE(s.pending_since_mono_ms.has_value());
  EXPECT_TRUE(s.shown_ids.empty());
  EXPECT_TRUE(s.shown_order.empty());
  EXPECT_FALSE(s.last_shown.has_value());
  EXPECT_FALSE(s.last_replace_mono_ms.has_value());
  // Signing out wakes the clock exactly once.
  EXPECT_EQ(s.wake_counter, wakes + 1);
  // user is cleared because the call named none.
  EXPECT_FALSE(s.user.has_value());
  // The saved file keeps last_poll but no apps.
  EXPECT_EQ(file(), R"({"apps":{},"last_poll":"2025-03-01T06:45:00Z"})");

  // Signing out again with nothing stored writes nothing and wakes nobody.
  status(s, R"({"signedIn":false})");
  EXPECT_FALSE(last_fx_.save.has_value());
  EXPECT_FALSE(last_fx_.wake_clock);

  // Stored schedules from an earlier run are wiped even though reminders were never on.
  replace(s, kDaily);  // off: ignored
  ReminderState fresh = start();
  // Stands for schedules loaded at start, while reminders were never on.
  fresh.apps["pills"] = {json::object()};
  status(fresh, R"({"signedIn":false})");
  EXPECT_TRUE(fresh.apps.empty());
  EXPECT_TRUE(last_fx_.save.has_value());
}

TEST_F(ReminderStateTest, ReportedUserWantedAndPermission) {
  ReminderState s = start();
  // Without signedIn nothing is taken from the call.
  status(s, R"({"wanted":false,"permission":"denied","user":"u1"})");
  EXPECT_FALSE(s.user_reported);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.permission, NotifyPermission::kGranted);

  struct Case {
    const char* args;
    bool wanted;
    NotifyPermission permission;
    std::optional<std::string> user;
  } cases[] = {
      {R"({"signedIn":true})", true, NotifyPermission::kGranted, std::nullopt},
      {R"({"signedIn":true,"wanted":true,"permission":"granted","user":"u1"})", true, NotifyPermission::kGranted, "u1"},
      {R"({"signedIn":true,"wanted":false,"permission":"denied","user":"u1"})", false, NotifyPermission::kDenied, "u1"},
      {R"({"signedIn":true,"permission":"Denied"})", true, NotifyPermission::kOther, std::nullopt},
      {R"({"signedIn":true,"permission":"prompt"})", true, NotifyPermission::kOther, std::nullopt},
      {R"({"signedIn":false,"user":"u2"})", true, NotifyPermission::kGranted, "u2"},
  };
  for (const auto& c : cases) {
    status(s, c.args);
    // The last case signs out but still records the reported fields.
    EXPECT_TRUE(s.user_reported) << c.args;
    EXPECT_EQ(s.wanted, c.wanted) << c.args;
    EXPECT_EQ(s.permission, c.permission) << c.args;
    EXPECT_EQ(s.user, c.user) << c.args;
  }
  EXPECT_FALSE(s.signed_in);

  s.asked_at_mono_ms = mono_;
  // answered counts only together with signedIn.
  status(s, R"({"answered":true})");  // without signedIn: kept
  EXPECT_TRUE(s.asked_at_mono_ms.has_value());
  status(s, R"({"signedIn":true,"answered":false})");
  EXPECT_TRUE(s.asked_at_mono_ms.has_value());
  status(s, R"({"signedIn":true,"answered":true})");
  EXPECT_FALSE(s.asked_at_mono_ms.has_value());

  ReminderEffects fx;
  // A wrong type fails the status command before anything changes.
  EXPECT_FALSE(s.reminders_status(json::parse(R"({"signedIn":1})"), mono_, fx).ok());
  EXPECT_FALSE(s.reminders_replace(json::parse(R"({"apps":{}})"), mono_, fx).ok());
}

TEST_F(ReminderStateTest, RestartKeepsSchedulesAndLastPoll) {
  ReminderState s = start();
  status(s, R"({"signedIn":true})");
  replace(s, kDaily);
  const json before = status(s);

  // Two hours later: the stored last poll is the last tick; the schedules come back; the
  // reminders stay off until the launcher reports again.
  ReminderState again = start(kNow + 7'200'000);
  EXPECT_FALSE(again.enabled);
  EXPECT_EQ(again.last_tick_ms, kNow - 900'000);
  EXPECT_EQ(again.apps, s.apps);
  EXPECT_EQ(again.slots.size(), 2u);
  EXPECT_EQ(status(again)["count"], before["count"]);
  EXPECT_EQ(status(again)["next"], before["next"]);

  // A week later the last tick starts 26 hours back.
  const std::int64_t week = kNow + 7 * 86'400'000LL;
  // A week later the last tick is clamped to 26 hours before the new now.
  EXPECT_EQ(start(week).last_tick_ms, week - 93'600'000);
}

TEST_F(ReminderStateTest, StartCutsEachAppTo400) {
  json list = json::array();
  for (int i = 0; i < 500; ++i) {
    list.push_back(json{{"id", "s" + std::to_string(i)},
                        {"rule", {{"kind", "daily"}, {"times", {"08:00"}}}},
                        {"tz", "UTC"},
                        {"payload", {{"title", "t"}}}});
  }
  // Five hundred one-time daily schedules are written for one app.
  ASSERT_TRUE(write_atomically(dir_ / "reminders.json",
                               write_reminders_file(AppSchedules{{"pills", list.get<std::vector<json>>()}}, std::nullopt))
                  .ok());
  ReminderState s = start();
  // Start keeps the first 400, each building one slot.
  EXPECT_EQ(s.apps["pills"].size(), 400u);
  EXPECT_EQ(s.slots.size(), 400u);
  EXPECT_EQ(s.icon_apps(), std::vector<std::string>{"pills"});
}

TEST_F(ReminderStateTest, UnusableFileAndNoDataDirectory) {
  // pills holds an object, which makes the whole file unusable, so its valid last_poll is dropped
  // too.
  ASSERT_TRUE(write_atomically(dir_ / "reminders.json", R"({"apps":{"pills":{}},"last_poll":"2025-03-01T06:00:00Z"})").ok());
  ReminderState s = start();
  EXPECT_TRUE(s.apps.empty());
  EXPECT_FALSE(s.last_poll.has_value());
  EXPECT_EQ(s.last_tick_ms, kNow - 900'000);

  // Without a data directory, commands still work but never produce save jobs.
  ReminderState nowhere = ReminderState::start(std::nullopt, kNow);
  EXPECT_FALSE(nowhere.file_path.has_value());
  EXPECT_FALSE(nowhere.icons_dir.has_value());
  status(nowhere, R"({"signedIn":true})");
  EXPECT_EQ(replace(nowhere, kDaily), json(2));
  EXPECT_FALSE(last_fx_.save.has_value());
  // last_poll is still set by the save, although nothing was written.
  EXPECT_EQ(nowhere.last_poll, "2025-03-01T06:45:00Z");
}

TEST(ReminderStateAnswers, FixedTexts) {
  // The fixed answer's keys come out sorted by the dump.
  EXPECT_EQ(ReminderState::status_answer(false).dump(),
            R"({"count":0,"next":null,"supported":false,"wantsRefresh":false})");
  EXPECT_EQ(ReminderState::save_failure_line("could not create /x/reminders.tmp: Permission denied"),
            "could not keep the reminders: could not create /x/reminders.tmp: Permission denied\n");
}

}  // namespace
}  // namespace plenfold
