/*
 * Drives clock_pass through sleeps, missed "late" firings, replaces, day boundaries, clock jumps,
 * daylight-saving changes and saving. Each case starts from a state built by `with` from schedule
 * JSON. Unix times come from RFC 3339 text, and the monotonic clock is passed as separate numbers
 * so that holds can be stepped to the millisecond. The last tests check the notification text per
 * locale, the id, the shown-ids cap and how a slot key splits into its schedule.
 */
#include "core/reminder_clock.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"

namespace plenfold {
namespace {

// Text that does not parse fails the test and yields 0, so a typo shows as a failure rather than
// as a silent epoch.
std::int64_t utc(const char* rfc3339) {
  const auto v = parse_rfc3339(rfc3339);
  EXPECT_TRUE(v.has_value()) << rfc3339;
  return v.value_or(0);
}

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;

// One schedule's JSON as the state's apps hold it: title "Pill <id>", path "/p/<id>", UTC, not
// late and body "Take it" unless given.
json schedule(const std::string& id, const std::string& rule, bool late = false, const std::string& tz = "UTC",
              const std::string& locale = "", const std::string& body = "Take it") {
  return json{{"id", id},
              {"rule", json::parse(rule)},
              {"tz", tz},
              {"late", late},
              {"payload", {{"title", "Pill " + id}, {"body", body}, {"path", "/p/" + id}, {"locale", locale}}}};
}

const std::string kDaily8 = R"({"kind":"daily","times":["08:00"]})";

// The record as the clock sees it once the launcher has switched reminders on.
ReminderState with(AppSchedules apps, std::int64_t last_tick) {
  ReminderState s;
  s.apps = std::move(apps);
  s.rebuild_slots();
  s.enabled = true;
  s.last_tick_ms = last_tick;
  return s;
}

// Each due reminder as its slot key, with " missed HH:MM" appended for a missed one, so whole
// passes compare as one list.
std::vector<std::string> keys(const ClockPass& p) {
  std::vector<std::string> out;
  for (const auto& d : p.due) out.push_back(d.slot.key + (d.missed_time ? " missed " + *d.missed_time : ""));
  return out;
}

TEST(ReminderClock, SleepWithinTheLookbackShowsAnOrdinaryReminder) {
  // Asleep from 07:00 to 08:10: the 08:00 firing is 10 minutes old on waking.
  auto s = with({{"notes", {schedule("pill", kDaily8, true)}}}, utc("2026-01-05T07:00:00Z"));
  // The 08:00 firing lies within the lookback from 08:10, so collect_due finds it as an ordinary
  // reminder.
  auto p = clock_pass(s, utc("2026-01-05T08:10:00Z"), 0);
  ASSERT_EQ(keys(p), (std::vector<std::string>{"notes:pill#08:00"}));
  EXPECT_EQ(p.due[0].at_ms, utc("2026-01-05T08:00:00Z"));
  EXPECT_EQ(reminder_text(p.due[0]), "Pill pill\nTake it");
  EXPECT_EQ(s.last_tick_ms, utc("2026-01-05T08:10:00Z"));
  // The gap since 07:00 is long enough for collect_missed to run, but the schedule already fired
  // this pass, so nothing is held.
  EXPECT_TRUE(s.pending.empty());
  // Never twice: the next pass at the same or a later time finds nothing.
  EXPECT_TRUE(clock_pass(s, utc("2026-01-05T08:10:00Z"), 20).due.empty());
  // The window starts at the last tick, 08:10:00, and holds no firing.
  EXPECT_TRUE(clock_pass(s, utc("2026-01-05T08:10:05Z"), 5000).due.empty());
}

TEST(ReminderClock, MissedLateFiringIsHeldFor90SecondsOrUntilTheNextReplace) {
  const auto slept = utc("2026-01-05T07:00:00Z");
  const auto woke = utc("2026-01-05T09:00:00Z");
  for (const bool late : {true, false}) {
    SCOPED_TRACE(late);
    auto s = with({{"notes", {schedule("pill", kDaily8, late)}}}, slept);
    // 08:00 is older than the lookback from 09:00. With "late" it goes to the pending list instead
    // of being due; without it, it is dropped.
    auto p = clock_pass(s, woke, 1'000'000);
    EXPECT_TRUE(p.due.empty());
    if (!late) {
      // Without "late" a missed firing is never shown.
      EXPECT_TRUE(s.pending.empty());
      EXPECT_TRUE(clock_pass(s, woke + 90 * kSecond, 1'090'000).due.empty());
      continue;
    }
    ASSERT_EQ(s.pending.size(), 1u);
    EXPECT_EQ(s.pending_since_mono_ms, 1'000'000);
    EXPECT_TRUE(s.wants_refresh);
    // 1'089'999 - 1'000'000 = 89'999, still short of the 90'000 hold.
    EXPECT_TRUE(clock_pass(s, woke + 89 * kSecond, 1'089'999).due.empty());
    // Exactly 90'000 since the hold began releases it. still_wanted passes: same day, the slot
    // still exists, is late and fires at 08:00.
    p = clock_pass(s, woke + 90 * kSecond, 1'090'000);
    ASSERT_EQ(keys(p), (std::vector<std::string>{"notes:pill#08:00 missed 08:00"}));
    EXPECT_EQ(reminder_text(p.due[0]), "Missed at 08:00\nPill pill\nTake it");
    EXPECT_FALSE(s.pending_since_mono_ms);
    // The list was emptied on release, and the new window from 09:01:30 holds no firing.
    EXPECT_TRUE(clock_pass(s, woke + 100 * kSecond, 1'100'000).due.empty());
  }

  // The launcher's replace ends the wait at once, when the schedule still fires at 08:00.
  auto s = with({{"notes", {schedule("pill", kDaily8, true)}}}, slept);
  (void)clock_pass(s, woke, 1'000'000);
  // The replace at 1'005'000 is later than the hold's start at 1'000'000, so the next pass
  // releases without waiting 90 seconds.
  s.last_replace_mono_ms = 1'005'000;
  EXPECT_EQ(clock_pass(s, woke + 6 * kSecond, 1'006'000).due.size(), 1u);

  // A replace that moved the time to 08:30 drops the held 08:00.
  s = with({{"notes", {schedule("pill", kDaily8, true)}}}, slept);
  (void)clock_pass(s, woke, 1'000'000);
  // The slots are now keyed by 08:30. The held key for 08:00 is gone and its rule is daily, so
  // still_wanted drops it.
  s.apps = {{"notes", {schedule("pill", R"({"kind":"daily","times":["08:30"]})", true)}}};
  s.rebuild_slots();
  s.last_replace_mono_ms = 1'005'000;
  EXPECT_TRUE(clock_pass(s, woke + 6 * kSecond, 1'006'000).due.empty());
  EXPECT_TRUE(s.pending.empty());

  // A replace that took the "late" mark away drops it too.
  s = with({{"notes", {schedule("pill", kDaily8, true)}}}, slept);
  (void)clock_pass(s, woke, 1'000'000);
  // The key stays the same, but the slot is no longer late, which still_wanted refuses.
  s.apps = {{"notes", {schedule("pill", kDaily8, false)}}};
  s.rebuild_slots();
  s.last_replace_mono_ms = 1'005'000;
  EXPECT_TRUE(clock_pass(s, woke + 6 * kSecond, 1'006'000).due.empty());

  // A one-off whose app handed it over no more is still shown; a removed daily one is not.
  for (const bool once : {true, false}) {
    s = with({{"notes", {schedule("pill", once ? R"({"kind":"once","at":"2026-01-05T08:00"})" : kDaily8, true)}}}, slept);
    (void)clock_pass(s, woke, 1'000'000);
    // With no slots at all, only the held entry's own rule decides: a one-off is shown, a daily
    // one is not.
    s.apps.clear();
    s.rebuild_slots();
    s.last_replace_mono_ms = 1'005'000;
    EXPECT_EQ(clock_pass(s, woke + 6 * kSecond, 1'006'000).due.size(), once ? 1u : 0u) << once;
  }
}

TEST(ReminderClock, MissedTimeIsTheSlotsLocalTime) {
  // 08:00 in Berlin in winter is 07:00 UTC; the line says 08:00.
  auto s = with({{"notes", {schedule("pill", kDaily8, true, "Europe/Berlin", "de")}}}, utc("2026-01-05T05:00:00Z"));
  (void)clock_pass(s, utc("2026-01-05T09:00:00Z"), 0);
  // 90'000 - 0 reaches the hold, so the entry is released.
  auto p = clock_pass(s, utc("2026-01-05T09:01:30Z"), 90'000);
  ASSERT_EQ(p.due.size(), 1u);
  EXPECT_EQ(reminder_text(p.due[0]), "Verpasst um 08:00\nPill pill\nTake it");
}

TEST(ReminderClock, MissedFiringOfThePreviousDayIsNeverShown) {
  // Asleep from 23:00 to 01:00: the 23:30 firing belongs to yesterday.
  auto s = with({{"notes", {schedule("late-night", R"({"kind":"daily","times":["23:30"]})", true)}}},
                utc("2026-01-04T23:00:00Z"));
  // The 23:30 firing falls on the 4th while now is on the 5th, so collect_missed skips it.
  EXPECT_TRUE(clock_pass(s, utc("2026-01-05T01:00:00Z"), 0).due.empty());
  EXPECT_TRUE(s.pending.empty());
  // A held entry that outlives its day is dropped when its wait ends.
  s = with({{"notes", {schedule("pill", R"({"kind":"daily","times":["23:00"]})", true)}}}, utc("2026-01-05T22:00:00Z"));
  (void)clock_pass(s, utc("2026-01-05T23:59:00Z"), 0);
  ASSERT_EQ(s.pending.size(), 1u);
  // The wait ends on the 6th, and still_wanted's day check drops the entry held on the 5th.
  EXPECT_TRUE(clock_pass(s, utc("2026-01-06T00:00:30Z"), 91'000).due.empty());
}

TEST(ReminderClock, SixMissedSchedulesShowTheFiveLatest) {
  std::vector<json> list;
  for (int i = 0; i < 6; ++i) {
    list.push_back(schedule("s" + std::to_string(i), R"({"kind":"daily","times":["08:0)" + std::to_string(i) + R"("]})", true));
  }
  auto s = with({{"notes", list}}, utc("2026-01-05T07:00:00Z"));
  (void)clock_pass(s, utc("2026-01-05T10:00:00Z"), 0);
  // Six schedules, one slot each, give six pending entries, since each schedule keeps its own.
  EXPECT_EQ(s.pending.size(), 6u);
  auto p = clock_pass(s, utc("2026-01-05T10:01:30Z"), 90'000);
  // Released oldest first and cut to the latest five, so s0 at 08:00 is dropped.
  EXPECT_EQ(keys(p), (std::vector<std::string>{"notes:s1#08:01 missed 08:01", "notes:s2#08:02 missed 08:02",
                                               "notes:s3#08:03 missed 08:03", "notes:s4#08:04 missed 08:04",
                                               "notes:s5#08:05 missed 08:05"}));
}

TEST(ReminderClock, OneMissedReminderPerScheduleForItsLatestTime) {
  auto s = with({{"notes", {schedule("pill", R"({"kind":"daily","times":["08:00","09:00"]})", true)}}},
                utc("2026-01-05T07:00:00Z"));
  (void)clock_pass(s, utc("2026-01-05T10:00:00Z"), 0);
  auto p = clock_pass(s, utc("2026-01-05T10:01:30Z"), 90'000);
  // Both slots belong to the schedule notes:pill, and only the later firing is held.
  EXPECT_EQ(keys(p), (std::vector<std::string>{"notes:pill#09:00 missed 09:00"}));

  // A schedule that has a firing due now has nothing missed besides.
  s = with({{"notes", {schedule("pill", R"({"kind":"daily","times":["08:00","09:55"]})", true)}}},
           utc("2026-01-05T07:00:00Z"));
  p = clock_pass(s, utc("2026-01-05T10:00:00Z"), 0);
  // 09:55 lies within the lookback and is due, which puts notes:pill in the fired set, so 08:00 is
  // not held.
  EXPECT_EQ(keys(p), (std::vector<std::string>{"notes:pill#09:55"}));
  EXPECT_TRUE(s.pending.empty());
}

TEST(ReminderClock, OrdinaryRemindersComeFirstByInstantThenKeyThenTheMissedOnes) {
  auto s = with({{"b-app", {schedule("x", R"({"kind":"daily","times":["08:00"]})")}},
                 {"a-app", {schedule("y", R"({"kind":"daily","times":["08:05"]})"),
                            schedule("z", R"({"kind":"daily","times":["08:00"]})")}},
                 {"c-app", {schedule("held", R"({"kind":"daily","times":["06:00"]})", true)}}},
                utc("2026-01-05T05:00:00Z"));
  (void)clock_pass(s, utc("2026-01-05T07:59:00Z"), 0);
  // A replace at mono 1 is later than the hold's start at 0, so the pass at mono 2 releases the
  // 06:00 entry.
  s.last_replace_mono_ms = 1;
  auto p = clock_pass(s, utc("2026-01-05T08:06:00Z"), 2);
  // z sorts before x at the same instant because "a-app" is less than "b-app"; the missed entry
  // follows all ordinary ones.
  EXPECT_EQ(keys(p), (std::vector<std::string>{"a-app:z#08:00", "b-app:x#08:00", "a-app:y#08:05",
                                               "c-app:held#06:00 missed 06:00"}));
}

TEST(ReminderClock, OnlyTheLast15MinutesAreDue) {
  // One slot per hour, last handled three hours ago: only the firing within the lookback is
  // due; the older ones are not "late", so nothing is held either.
  auto s = with({{"notes", {schedule("tick", R"({"kind":"every_hours","everyHours":1,"from":"00:00","to":"23:00"})")}}},
                utc("2026-01-05T07:00:00Z"));
  // The window starts at the lookback's start, not at 07:00. The 08:00 and 09:00 firings fall
  // before it and are not late, so they are neither due nor held.
  auto p = clock_pass(s, utc("2026-01-05T10:00:00Z"), 0);
  EXPECT_EQ(keys(p), (std::vector<std::string>{"notes:tick#10:00"}));
}

TEST(ReminderClock, NobodyWantingRemindersDropsThem) {
  auto s = with({{"notes", {schedule("pill", kDaily8, true), schedule("now", R"({"kind":"daily","times":["09:00"]})")}}},
                utc("2026-01-05T07:00:00Z"));
  s.user_reported = true;
  s.wanted = false;
  // 09:00 is due and the late 08:00 would be held, but the report of not wanting reminders clears
  // both.
  auto p = clock_pass(s, utc("2026-01-05T09:00:00Z"), 0);
  EXPECT_TRUE(p.due.empty());
  EXPECT_TRUE(s.pending.empty());
  EXPECT_FALSE(s.pending_since_mono_ms);
  // Not yet reported counts as wanted.
  s = with({{"notes", {schedule("now", R"({"kind":"daily","times":["09:00"]})")}}}, utc("2026-01-05T08:59:00Z"));
  // user_reported stays false by default, which counts as wanted.
  EXPECT_EQ(clock_pass(s, utc("2026-01-05T09:00:00Z"), 0).due.size(), 1u);
}

TEST(ReminderClock, Waits) {
  const auto now = utc("2026-01-05T07:59:57Z");
  struct Case {
    const char* name;
    AppSchedules apps;
    std::int64_t now, wait;
    bool enabled = true;
  } cases[] = {
      {"no slots", {}, now, 10'000},
      {"due in 3 s", {{"notes", {schedule("pill", kDaily8)}}}, now, 3'000},
      {"due in 5 ms", {{"notes", {schedule("pill", kDaily8)}}}, utc("2026-01-05T08:00:00Z") - 5, 20},
      {"due in an hour", {{"notes", {schedule("pill", R"({"kind":"daily","times":["09:00"]})")}}}, now, 10'000},
      {"reminders off", {{"notes", {schedule("pill", kDaily8)}}}, now, 10'000, false},
  };
  for (auto& c : cases) {
    // The last tick is one minute before now, so the next firing after it is measured from close
    // to now.
    auto s = with(c.apps, c.now - kMinute);
    s.enabled = c.enabled;
    // 3 s gives 3'000; 5 ms is raised to 20; an hour and no slots both give the 10'000 ceiling;
    // switched off returns the default at once.
    EXPECT_EQ(clock_pass(s, c.now, 0).wait_ms, c.wait) << c.name;
  }
}

TEST(ReminderClock, ClockSetBackwardsFiresNothingUntilItPassesTheLastTick) {
  auto s = with({{"notes", {schedule("pill", R"({"kind":"daily","times":["08:00","09:00"]})")}}},
                utc("2026-01-05T07:59:00Z"));
  // The tick moves to 08:00:30 after 08:00 is shown.
  EXPECT_EQ(clock_pass(s, utc("2026-01-05T08:00:30Z"), 0).due.size(), 1u);
  const auto tick = s.last_tick_ms;
  // Back to 07:00, then forward through 08:00 again: the 08:00 reminder stays shown once.
  for (const char* at : {"2026-01-05T07:00:00Z", "2026-01-05T07:59:59Z", "2026-01-05T08:00:00Z", "2026-01-05T08:00:30Z"}) {
    // Each time here is at or behind the tick, so the pass finds nothing and keeps the tick. The
    // next firing after it, 09:00, is more than 10 s away.
    auto p = clock_pass(s, utc(at), 1000);
    EXPECT_TRUE(p.due.empty()) << at;
    EXPECT_EQ(s.last_tick_ms, tick) << at;
    // The wait is measured to the next firing after the last tick, at most 10 s.
    EXPECT_EQ(p.wait_ms, 10'000) << at;
  }
  // 09:00 is past the tick, and the window from the lookback's start holds it.
  EXPECT_EQ(keys(clock_pass(s, utc("2026-01-05T09:00:00Z"), 2000)), (std::vector<std::string>{"notes:pill#09:00"}));
}

TEST(ReminderClock, DaylightSavingChangesFireOnce) {
  auto s = with({{"notes", {schedule("night", R"({"kind":"daily","times":["02:30"]})", false, "Europe/Berlin")}}},
                utc("2026-03-29T00:00:00Z"));
  // Spring: 02:30 does not exist; it fires at 03:30 new time (01:30 UTC).
  EXPECT_TRUE(clock_pass(s, utc("2026-03-29T01:29:59Z"), 0).due.empty());
  auto p = clock_pass(s, utc("2026-03-29T01:30:00Z"), 1000);
  ASSERT_EQ(p.due.size(), 1u);
  EXPECT_EQ(p.due[0].at_ms, utc("2026-03-29T01:30:00Z"));
  // Autumn: 02:30 happens twice; only the first (00:30 UTC) fires.
  s = with(s.apps, utc("2026-10-25T00:00:00Z"));
  int shown = 0;
  // Steps of 10 s, with the monotonic clock equal to the Unix time, through both occurrences of
  // 02:30.
  for (std::int64_t t = utc("2026-10-25T00:00:10Z"); t <= utc("2026-10-25T02:00:00Z"); t += 10 * kSecond) {
    for (const auto& d : clock_pass(s, t, t).due) {
      ++shown;
      EXPECT_EQ(d.at_ms, utc("2026-10-25T00:30:00Z"));
    }
  }
  EXPECT_EQ(shown, 1);
}

TEST(ReminderClock, Saving) {
  auto s = with({{"notes", {schedule("pill", kDaily8)}}}, utc("2026-01-05T07:59:00Z"));
  // A pass only returns the save job without writing it, so an unusable path still yields the
  // bytes.
  s.file_path = "/nonexistent/reminders.json";
  // The first pass saves (never saved yet), idle passes within a minute do not, a due
  // reminder always does.
  EXPECT_TRUE(clock_pass(s, utc("2026-01-05T07:59:10Z"), 0).save);
  // Idle and 10'000 after the first save, short of the minute.
  EXPECT_FALSE(clock_pass(s, utc("2026-01-05T07:59:20Z"), 10'000).save);
  auto p = clock_pass(s, utc("2026-01-05T08:00:00Z"), 50'000);
  // A due reminder saves even though less than a minute has passed.
  ASSERT_TRUE(p.save);
  EXPECT_NE(p.save->bytes.find(R"("last_poll":"2026-01-05T08:00:00Z")"), std::string::npos) << p.save->bytes;
  // 109'999 - 50'000 = 59'999, one short of kSaveEveryMs; 110'000 reaches it.
  EXPECT_FALSE(clock_pass(s, utc("2026-01-05T08:00:10Z"), 109'999).save);
  EXPECT_TRUE(clock_pass(s, utc("2026-01-05T08:00:20Z"), 110'000).save);
}

TEST(ReminderNotification, MissedLinesByExactLocale) {
  struct Case {
    const char* locale;
    const char* line;
  } cases[] = {
      {"zh-tw", "錯過於 08:00"},
      {"ar", "فاتك عند 08:00"},
      {"bn", "08:00-এ মিস হয়েছে"},
      {"cs", "Zmeškáno v 08:00"},
      {"de", "Verpasst um 08:00"},
      {"el", "Χάθηκε στις 08:00"},
      {"es", "Perdido a las 08:00"},
      {"fa", "در 08:00 از دست رفت"},
      {"fr", "Manqué à 08:00"},
      {"he", "הוחמץ ב-08:00"},
      {"hi", "08:00 पर छूट गया"},
      {"hu", "Elmulasztva: 08:00"},
      {"id", "Terlewat pukul 08:00"},
      {"it", "Perso alle 08:00"},
      {"ja", "08:00のリマインダーを逃しました"},
      {"ko", "08:00에 놓침"},
      {"mr", "08:00 ला चुकले"},
      {"ms", "Terlepas pada 08:00"},
      {"nl", "Gemist om 08:00"},
      {"pl", "Pominięto o 08:00"},
      {"pt", "Perdido às 08:00"},
      {"ro", "Ratat la 08:00"},
      {"ru", "Пропущено в 08:00"},
      {"sv", "Missad 08:00"},
      {"ta", "08:00-க்கு தவறியது"},
      {"te", "08:00కి మిస్ అయింది"},
      {"th", "พลาดเมื่อ 08:00"},
      {"tr", "Kaçırıldı: 08:00"},
      {"uk", "Пропущено о 08:00"},
      {"ur", "08:00 پر چھوٹ گئی"},
      {"vi", "Đã lỡ lúc 08:00"},
      {"zh", "错过于 08:00"},
      // Anything else, matched exactly: English.
      {"en", "Missed at 08:00"},
      {"", "Missed at 08:00"},
      {"pt-BR", "Missed at 08:00"},
      {"PT", "Missed at 08:00"},
      {"zh-TW", "Missed at 08:00"},
      {"zh-cn", "Missed at 08:00"},
      {"de ", "Missed at 08:00"},
  };
  for (const auto& c : cases) {
    DueReminder d;
    d.slot.title = "Pill";
    d.slot.locale = c.locale;
    d.missed_time = "08:00";
    // Every locale outside the table falls back to English, including case changes, a region and a
    // trailing space.
    EXPECT_EQ(reminder_text(d), std::string(c.line) + "\nPill") << "locale '" << c.locale << "'";
  }
}

TEST(ReminderNotification, TextAndId) {
  DueReminder d;
  d.slot.title = "Pill";
  // An empty body adds no newline.
  EXPECT_EQ(reminder_text(d), "Pill");  // empty body: the title alone
  d.slot.body = "Two of them\nwith water";
  // Newlines inside the body are kept as they are.
  EXPECT_EQ(reminder_text(d), "Pill\nTwo of them\nwith water");

  // FNV-1a 32 over the key and the seconds as 8 little-endian bytes, top bit cleared.
  EXPECT_EQ(reminder_notification_id("notes:pill#08:00", 1740816000LL * 1000), 1065353831);  // hash 0xbf800267
  EXPECT_EQ(reminder_notification_id("timer:x", 0), 2096405264);
  EXPECT_EQ(reminder_notification_id("a:b#09:00", 1767600000LL * 1000), 769491341);
  // Ids one minute apart differ for this key.
  EXPECT_NE(reminder_notification_id("a:b#09:00", 1767600000LL * 1000),
            reminder_notification_id("a:b#09:00", 1767600060LL * 1000));
}

TEST(ReminderNotification, ShownIdsKeepThe64Latest) {
  ReminderState s;
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 65; ++i) {
    DueReminder d;
    d.slot.key = "notes:s" + std::to_string(i);
    d.slot.app = "notes";
    d.slot.path = "/n/" + std::to_string(i);
    d.at_ms = 1000LL * i;
    ids.push_back(reminder_notification_id(d.slot.key, d.at_ms));
    // The 65th call pushes the order list past 64, which removes the first id.
    record_shown(s, ids.back(), d);
  }
  // Map and order list stay the same size, which shows that no id repeated among the 65.
  EXPECT_EQ(s.shown_ids.size(), 64u);
  EXPECT_EQ(s.shown_order.size(), 64u);
  EXPECT_EQ(s.shown_ids.count(static_cast<std::uint32_t>(ids[0])), 0u);
  ASSERT_EQ(s.shown_ids.count(static_cast<std::uint32_t>(ids[1])), 1u);
  EXPECT_EQ(s.shown_ids.at(static_cast<std::uint32_t>(ids[64])).path, "/n/64");
  ASSERT_TRUE(s.last_shown);
  EXPECT_EQ(s.last_shown->path, "/n/64");
  EXPECT_EQ(s.last_shown->at_ms, 64000);
}

TEST(ReminderNotification, ScheduleOfAKey) {
  EXPECT_EQ(schedule_of("notes:pill#08:00"), "notes:pill");
  // Only the last '#' separates the time.
  EXPECT_EQ(schedule_of("notes:a#b#08:00"), "notes:a#b");
  // A key without '#' is its own schedule.
  EXPECT_EQ(schedule_of("notes:once"), "notes:once");
}

}  // namespace
}  // namespace plenfold
