/*
 * Tests the reminder core. It covers a zone database that accepts only exact zone names from a
 * directory, and the readers for times, dates and weekday codes. It covers expand_schedule, which
 * turns one JSON schedule into per-time slots, and next_firing, which finds a slot's next instant
 * strictly after a given millisecond. It also covers build_slots, slot_map and earliest_firing,
 * which merge the schedules of many apps. Helpers at the top build a Berlin schedule with id "s1"
 * and use cctz to convert between local wall-clock text and Unix milliseconds, so expectations can
 * be written as readable local or RFC 3339 strings.
 */
#include "core/reminders.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/time.hpp"

namespace plenfold {
namespace {

namespace fs = std::filesystem;

// Looks a name up in the system database. On a miss it records a test failure but falls back to
// UTC, so the caller can keep running.
cctz::time_zone zone(const char* name) {
  auto tz = ZoneDatabase::system().find(name);
  EXPECT_TRUE(tz.has_value()) << name;
  return tz.value_or(cctz::utc_time_zone());
}

// "2025-01-06 08:00" read in a zone, as Unix ms.
std::int64_t local_ms(const char* text, const char* zone_name) {
  cctz::time_point<cctz::seconds> tp;
  // cctz::parse fills tp in whole seconds, and multiplying by 1000 gives the Unix milliseconds
  // that next_firing takes. A parse failure fails the test and leaves tp at its default.
  EXPECT_TRUE(cctz::parse("%Y-%m-%d %H:%M", text, zone(zone_name), &tp)) << text;
  return tp.time_since_epoch().count() * 1000;
}

std::int64_t utc_ms(const char* rfc3339) {
  // Returns 0 when the text is not RFC 3339, after recording the failure, so a bad fixture shows
  // up as a failure rather than an exception from value().
  const auto v = parse_rfc3339(rfc3339);
  EXPECT_TRUE(v.has_value()) << rfc3339;
  return v.value_or(0);
}

std::string local_text(std::int64_t ms, const cctz::time_zone& tz) {
  // Drops the millisecond part with integer division, then formats with the weekday, e.g.
  // "2025-01-07 Tue 08:00", so expectations also check the day of the week.
  const cctz::time_point<cctz::seconds> tp(cctz::seconds(ms / 1000));
  return cctz::format("%Y-%m-%d %a %H:%M", tp, tz);
}

// The next n firings of a slot after `from`, each looked up from the one before.
std::vector<std::string> firings(const ReminderSlot& slot, std::int64_t from, int n, bool utc = false) {
  // Collects up to n results and stops early when next_firing returns nothing, so an expected list
  // shorter than n, or empty, means the slot ran out. Feeding each result back as `from` relies on
  // next_firing being strictly after its argument; otherwise the loop would return one instant n
  // times.
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const auto at = next_firing(slot, from);
    if (!at) break;
    // With utc set the result is RFC 3339 in UTC. The daylight-saving cases use this because local
    // wall time alone would hide which offset applied.
    out.push_back(utc ? format_rfc3339(*at) : local_text(*at, slot.tz));
    from = *at;
  }
  return out;
}

json schedule(const std::string& rule_json, const char* tz = "Europe/Berlin") {
  // A minimal valid schedule: id "s1", the given rule and zone, and a payload with all four
  // fields. Tests change copies of it to hit one rule at a time.
  return json{{"id", "s1"},
              {"rule", json::parse(rule_json)},
              {"tz", tz},
              {"payload", {{"title", "Take a pill"}, {"body", "with water"}, {"path", "/pills"}, {"locale", "de"}}}};
}

ReminderSlot only_slot(const json& s) {
  auto slots = expand_schedule("pills", s);
  EXPECT_EQ(slots.size(), 1u) << s.dump();
  // On a wrong count the test has already failed; returning a default slot avoids reading from an
  // empty vector.
  return slots.empty() ? ReminderSlot{} : slots.front();
}

std::vector<std::string> keys(const std::vector<ReminderSlot>& slots) {
  std::vector<std::string> out;
  // Keys keep the order of the slots, so comparisons also check the order expand_schedule
  // produced.
  for (const auto& s : slots) out.push_back(s.key);
  return out;
}

// ---- time zones ----------------------------------------------------------------------------

TEST(ZoneDatabase, SystemNamesMatchExactly) {
  // The system database must hold more than 300 names. Backward names such as US/Eastern and
  // Asia/Calcutta count as names, as the loop below checks.
  const auto& db = ZoneDatabase::system();
  EXPECT_GT(db.size(), 300u);
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "UTC", "Etc/UTC",
                           "US/Eastern", "Asia/Calcutta"}) {
    EXPECT_TRUE(db.find(name).has_value()) << name;
  }
  // Case, spacing, paths, relative segments, cctz's own special forms and the database's
  // files that are not names of its zones.
  for (const char* name :
       {"", "europe/berlin", "EUROPE/BERLIN", "Europe/Berlin ", " Europe/Berlin", "Europe//Berlin", "Europe/Berlin/",
        "./UTC", "../x", "..", "/etc/passwd", "/usr/share/zoneinfo/Europe/Berlin", "Europe/../../etc/passwd",
        "Europe/../Europe/Berlin", "localtime", "posixrules", "posix/Europe/Berlin", "right/UTC", "file:UTC",
        "libc:localtime", "Fixed/UTC+01:00", "Mars/Olympus_Mons", "zone.tab", "tzdata.zi"}) {
    // Each rejected form must fail both find and knows, so neither entry point accepts a string
    // that is only a file path, a cctz special form or a non-zone file.
    EXPECT_FALSE(db.find(name).has_value()) << '"' << name << '"';
    EXPECT_FALSE(db.knows(name)) << '"' << name << '"';
  }
}

// A small zoneinfo directory: only what its list names is loaded, even when other files in it
// are real zone files.
class ZoneDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process id and the test name, so concurrent runs and the two
    // tests below never share a directory. remove_all first clears anything left from an earlier
    // run.
    dir_ = fs::temp_directory_path() / ("plenfold-zones-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Test");
    // Real zone bytes are copied in so that files under other names are valid zone files. value()
    // throws if the host lacks this file, so the fixture needs a system zoneinfo tree.
    berlin_ = read_file("/usr/share/zoneinfo/Europe/Berlin").value();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& name, const std::string& bytes) {
    // Names may contain slashes, so parent directories are created before each write.
    fs::create_directories((dir_ / name).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, before any database
    // is built from the directory.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  fs::path dir_;
  std::string berlin_;
};

TEST_F(ZoneDir, OnlyListedNamesLoad) {
  // A tzdata.zi list where Z lines name zones and L lines name links. The comment and R lines must
  // not add names, and the entries with a parent segment or an absolute path must not be taken.
  put("tzdata.zi",
      "# version test\n"
      "R X 1 2 - Ja 1 0 0 -\n"
      "Z Test/Zone 1 - CET\n"
      "L Test/Zone Test/Link\n"
      "Z Test/Missing 1 - CET\n"
      "Z ../Escape 1 - CET\n"
      "L Test/Zone /etc/Abs\n");
  put("Test/Zone", berlin_);
  put("Test/Link", berlin_);
  put("Unlisted", berlin_);
  ZoneDatabase db(dir_);
  // Three names survive: the zone, the link and Test/Missing. size therefore counts listed names
  // even when find later fails for lack of a file.
  EXPECT_EQ(db.size(), 3u);  // Test/Zone, Test/Link, Test/Missing
  const auto tz = db.find("Test/Zone");
  ASSERT_TRUE(tz.has_value());
  // An offset of 3600 at the Unix epoch shows the copied Berlin bytes were read: one hour east of
  // UTC in winter.
  EXPECT_EQ(tz->lookup(cctz::time_point<cctz::seconds>(cctz::seconds(0))).offset, 3600);
  EXPECT_TRUE(db.find("Test/Link").has_value());
  EXPECT_FALSE(db.find("Test/Missing").has_value());  // listed, but no file
  EXPECT_FALSE(db.find("Unlisted").has_value());      // a zone file, but not listed
  EXPECT_FALSE(db.find("../Escape").has_value());
  EXPECT_FALSE(db.find("/etc/Abs").has_value());
  EXPECT_FALSE(db.find("Europe/Berlin").has_value());  // not in this database
  // UTC is found although the list never names it.
  EXPECT_TRUE(db.find("UTC").has_value());             // always
}

// With no tzdata.zi the directory is walked, and of the five files only Area/City counts.
// Area/Notes is not a zone file, and posix/, localtime and posixrules are left out even though
// they hold valid zone bytes.
TEST_F(ZoneDir, WithoutListWalksZoneFiles) {
  put("Area/City", berlin_);
  put("Area/Notes", "not a zone file");
  put("posix/Area/City", berlin_);
  put("localtime", berlin_);
  put("posixrules", berlin_);
  ZoneDatabase db(dir_);
  EXPECT_EQ(db.size(), 1u);
  EXPECT_TRUE(db.find("Area/City").has_value());
  for (const char* name : {"Area/Notes", "posix/Area/City", "localtime", "posixrules"}) {
    EXPECT_FALSE(db.find(name).has_value()) << name;
  }
}

// ---- field readers -------------------------------------------------------------------------

TEST(ReminderFields, TimesDatesAndWeekdays) {
  // A time must be a two-digit hour 00-23, a colon and a two-digit minute 00-59. The result is
  // hours*3600 + minutes*60, so 08:05 is 28800 + 300 = 29100 and 23:59 is 86340.
  struct TimeCase {
    const char* text;
    std::optional<std::uint32_t> secs;
  } times[] = {
      {"00:00", 0},        {"23:59", 86340},    {"08:05", 29100},    {"24:00", std::nullopt},
      {"12:60", std::nullopt}, {"12:5", std::nullopt}, {"8:00", std::nullopt}, {"12:05:00", std::nullopt},
      {"+8:00", std::nullopt}, {" 8:00", std::nullopt}, {"12-00", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : times) EXPECT_EQ(parse_time_of_day(c.text), c.secs) << c.text;

  struct DateCase {
    const char* text;
    std::optional<LocalDay> day;
  } dates[] = {
      {"2025-03-10", LocalDay(2025, 3, 10)}, {"2025-3-1", LocalDay(2025, 3, 1)},
      {"2024-02-29", LocalDay(2024, 2, 29)}, {"2025-02-29", std::nullopt},
      {"2025-04-31", std::nullopt},          {"2025-13-01", std::nullopt},
      {"2025-00-10", std::nullopt},          {"2025-03-10T08:00", std::nullopt},
      {"2025/03/10", std::nullopt},          {"2025-03-", std::nullopt},
      {"", std::nullopt},
  };
  // Dates accept a one-digit month or day but must name a real calendar day. 29 February passes
  // only in a leap year, 31 April fails, and trailing text or another separator fails.
  for (const auto& c : dates) EXPECT_EQ(parse_local_date(c.text), c.day) << c.text;

  // Weekday codes are two upper-case letters counted from Monday as 0 to Sunday as 6. This number
  // is the bit position used in WeekdaysRule masks below.
  EXPECT_EQ(parse_weekday_code("MO"), 0);
  EXPECT_EQ(parse_weekday_code("SU"), 6);
  EXPECT_EQ(parse_weekday_code("mo"), std::nullopt);
  EXPECT_EQ(parse_weekday_code("MON"), std::nullopt);
}

// ---- expand_schedule -----------------------------------------------------------------------

TEST(ExpandSchedule, SlotFields) {
  // Times are given out of order to show that slots and their keys follow the list order, with
  // "#HH:MM" appended to "app:id".
  json s = schedule(R"({"kind":"daily","times":["20:00","08:00"]})");
  // The payload is cleaned. The title is trimmed and loses its tab and U+0085 without a space left
  // behind. The body keeps its newline but loses BEL. A path with a parent segment becomes "/",
  // and the locale is cut to its first 10 bytes.
  s["payload"] = {{"title", "  Take\ta pill\u0085  "},
                  {"body", "line one\nline two\u0007"},
                  {"path", "/a/../b"},
                  {"locale", "pt-BR-x-long-tag"}};
  // late is carried through as given; when absent it reads false, as checked after the erase
  // below.
  s["late"] = true;
  const auto slots = expand_schedule("pills", s);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(keys(slots), (std::vector<std::string>{"pills:s1#20:00", "pills:s1#08:00"}));
  const ReminderSlot& a = slots[0];
  EXPECT_EQ(a.app, "pills");
  EXPECT_EQ(a.title, "Takea pill");
  EXPECT_EQ(a.body, "line one\nline two");
  EXPECT_EQ(a.path, "/");  // not a path inside the app
  EXPECT_EQ(a.locale, "pt-BR-x-lo");
  EXPECT_EQ(a.time, 20u * 3600);
  EXPECT_EQ(slots[1].time, 8u * 3600);
  EXPECT_EQ(a.zone, "Europe/Berlin");
  EXPECT_TRUE(a.late);
  EXPECT_EQ(a.rule, ReminderRule(DailyRule{}));
  EXPECT_FALSE(a.start.has_value());
  EXPECT_FALSE(a.end.has_value());

  // A query and fragment on an in-app path are kept unchanged.
  s["payload"]["path"] = "/a/b?x=1#y";
  s.erase("late");
  const auto kept = expand_schedule("pills", s);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[0].path, "/a/b?x=1#y");
  EXPECT_FALSE(kept[0].late);

  // A one-off slot's key has no time suffix. Its date becomes start and its clock time becomes
  // time: 10*3600 + 15*60 = 36900.
  const auto once = only_slot(schedule(R"({"kind":"once","at":"2025-03-01T10:15"})"));
  EXPECT_EQ(once.key, "pills:s1");
  EXPECT_EQ(once.rule, ReminderRule(OnceRule{}));
  EXPECT_EQ(once.start, LocalDay(2025, 3, 1));
  EXPECT_EQ(once.time, 10u * 3600 + 15 * 60);
}

// Each case copies the base schedule, applies one change and counts slots; 0 means the whole
// schedule is dropped, not just the bad part.
TEST(ExpandSchedule, RuleViolationsSkipTheSchedule) {
  const json base = schedule(R"({"kind":"daily","times":["08:00"]})");
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::size_t slots;
  } cases[] = {
      {"valid", [](json&) {}, 1},
      {"not an object", [](json& s) { s = json::array({s}); }, 0},
      {"no id", [](json& s) { s.erase("id"); }, 0},
      {"empty id", [](json& s) { s["id"] = ""; }, 0},
      {"id of 64 bytes", [](json& s) { s["id"] = std::string(64, 'i'); }, 1},
      {"id of 65 bytes", [](json& s) { s["id"] = std::string(65, 'i'); }, 0},
      {"numeric id", [](json& s) { s["id"] = 7; }, 0},
      {"no rule", [](json& s) { s.erase("rule"); }, 0},
      {"rule not an object", [](json& s) { s["rule"] = "daily"; }, 0},
      {"active false", [](json& s) { s["active"] = false; }, 0},
      {"active true", [](json& s) { s["active"] = true; }, 1},
      {"active not a boolean", [](json& s) { s["active"] = "no"; }, 1},
      {"held true", [](json& s) { s["held"] = true; }, 0},
      {"held false", [](json& s) { s["held"] = false; }, 1},
      {"tz wrong case", [](json& s) { s["tz"] = "europe/berlin"; }, 0},
      {"tz unknown", [](json& s) { s["tz"] = "Mars/Olympus_Mons"; }, 0},
      {"tz a path", [](json& s) { s["tz"] = "../../../../etc/localtime"; }, 0},
      {"tz missing", [](json& s) { s.erase("tz"); }, 0},
      {"tz UTC", [](json& s) { s["tz"] = "UTC"; }, 1},
      {"no payload", [](json& s) { s.erase("payload"); }, 0},
      {"payload not an object", [](json& s) { s["payload"] = "hi"; }, 0},
      {"title only spaces", [](json& s) { s["payload"]["title"] = " \t\u3000 "; }, 0},
      {"no title", [](json& s) { s["payload"].erase("title"); }, 0},
      {"no body, path or locale", [](json& s) { s["payload"] = {{"title", "t"}}; }, 1},
      {"unknown kind", [](json& s) { s["rule"]["kind"] = "hourly"; }, 0},
      {"no kind", [](json& s) { s["rule"].erase("kind"); }, 0},
      {"times empty", [](json& s) { s["rule"]["times"] = json::array(); }, 0},
      {"times 48", [](json& s) { s["rule"]["times"] = json::array(); for (int i = 0; i < 48; ++i) s["rule"]["times"].push_back(format_time_of_day(i * 1800)); }, 48},
      {"times 49", [](json& s) { s["rule"]["times"] = json::array(); for (int i = 0; i < 49; ++i) s["rule"]["times"].push_back("08:00"); }, 0},
      {"one bad time", [](json& s) { s["rule"]["times"] = {"09:00", "8:00"}; }, 0},
      {"time not a string", [](json& s) { s["rule"]["times"] = {800}; }, 0},
      {"times not an array", [](json& s) { s["rule"]["times"] = "08:00"; }, 0},
      {"unparsable startDate is absent", [](json& s) { s["rule"]["startDate"] = "soon"; }, 1},
  };
  // Notable boundaries: an id of 64 bytes passes and one of 65 fails. A non-boolean active counts
  // as active, while held true drops the schedule. 48 distinct times pass, but 49 fail even when
  // all are equal. A whitespace-only title, including the ideographic space, counts as missing,
  // and an unparsable startDate is ignored rather than fatal.
  for (const auto& c : cases) {
    json s = base;
    // change gets the copy by reference, so each case starts from the untouched base.
    c.change(s);
    EXPECT_EQ(expand_schedule("pills", s).size(), c.slots) << c.name;
  }
}

// Covers each kind's own fields and ranges. weekdays needs a code list, and an empty list is
// accepted. monthly needs an integer day 1-31, so 5.0 and "5" fail. yearly needs a month 1-12.
// every_days needs a step 1-366 and an anchor date, and every_hours a step 1-24 with both from and
// to. once needs an "at" of exactly YYYY-MM-DDTHH:MM on a real date. A null days field counts as
// absent.
TEST(ExpandSchedule, KindKeys) {
  struct Case {
    const char* rule;
    std::size_t slots;
  } cases[] = {
      {R"({"kind":"weekdays","times":["08:00"],"days":["MO","FR"]})", 1},
      {R"({"kind":"weekdays","times":["08:00"],"days":[]})", 1},
      {R"({"kind":"weekdays","times":["08:00"],"days":["MO","XX"]})", 0},
      {R"({"kind":"weekdays","times":["08:00"],"days":["mo"]})", 0},
      {R"({"kind":"weekdays","times":["08:00"],"days":[0]})", 0},
      {R"({"kind":"weekdays","times":["08:00"],"days":"MO"})", 0},
      {R"({"kind":"weekdays","times":["08:00"]})", 0},
      {R"({"kind":"monthly","times":["08:00"],"day":31})", 1},
      {R"({"kind":"monthly","times":["08:00"],"day":0})", 0},
      {R"({"kind":"monthly","times":["08:00"],"day":32})", 0},
      {R"({"kind":"monthly","times":["08:00"],"day":5.0})", 0},
      {R"({"kind":"monthly","times":["08:00"],"day":"5"})", 0},
      {R"({"kind":"monthly","times":["08:00"],"day":-1})", 0},
      {R"({"kind":"yearly","times":["08:00"],"month":2,"day":29})", 1},
      {R"({"kind":"yearly","times":["08:00"],"month":13,"day":1})", 0},
      {R"({"kind":"yearly","times":["08:00"],"day":1})", 0},
      {R"({"kind":"every_days","times":["08:00"],"everyDays":366,"anchor":"2025-01-06"})", 1},
      {R"({"kind":"every_days","times":["08:00"],"everyDays":0,"anchor":"2025-01-06"})", 0},
      {R"({"kind":"every_days","times":["08:00"],"everyDays":367,"anchor":"2025-01-06"})", 0},
      {R"({"kind":"every_days","times":["08:00"],"everyDays":3})", 0},
      {R"({"kind":"every_days","times":["08:00"],"everyDays":3,"anchor":"6 Jan"})", 0},
      {R"({"kind":"every_hours","everyHours":5,"from":"08:00","to":"20:00"})", 3},
      {R"({"kind":"every_hours","everyHours":0,"from":"08:00","to":"20:00"})", 0},
      {R"({"kind":"every_hours","everyHours":25,"from":"08:00","to":"20:00"})", 0},
      {R"({"kind":"every_hours","everyHours":5,"from":"8:00","to":"20:00"})", 0},
      {R"({"kind":"every_hours","everyHours":5,"from":"08:00"})", 0},
      {R"({"kind":"every_hours","everyHours":5,"from":"08:00","to":"20:00","days":null})", 3},
      {R"({"kind":"every_hours","everyHours":5,"from":"08:00","to":"20:00","days":"MO"})", 0},
      {R"({"kind":"every_hours","everyHours":5,"from":"08:00","to":"20:00","days":["MO",1]})", 0},
      {R"({"kind":"once","at":"2025-03-01T10:00"})", 1},
      {R"({"kind":"once","at":"2025-03-01 10:00"})", 0},
      {R"({"kind":"once","at":"2025-03-01T10:00:00"})", 0},
      {R"({"kind":"once","at":"2025-02-30T10:00"})", 0},
      {R"({"kind":"once"})", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_schedule("pills", schedule(c.rule)).size(), c.slots) << c.rule;
}

// every_hours expands to one slot per time from `from` in steps of everyHours, keeping a time
// equal to `to`. Stepping 08:00 by 5 gives 08, 13 and 18, since 23 is past 20:00, while 06:30 by 4
// lands exactly on 14:30. When `to` is before `from`, as with 21:00 to 06:00, the range does not
// wrap past midnight and only `from` remains.
TEST(ExpandSchedule, EveryHoursTimes) {
  struct Case {
    const char* rule;
    std::vector<std::string> keys;
  } cases[] = {
      {R"({"kind":"every_hours","everyHours":5,"from":"08:00","to":"20:00"})",
       {"pills:s1#08:00", "pills:s1#13:00", "pills:s1#18:00"}},
      {R"({"kind":"every_hours","everyHours":1,"from":"22:00","to":"23:30"})", {"pills:s1#22:00", "pills:s1#23:00"}},
      {R"({"kind":"every_hours","everyHours":1,"from":"21:00","to":"06:00"})", {"pills:s1#21:00"}},
      {R"({"kind":"every_hours","everyHours":24,"from":"00:00","to":"23:59"})", {"pills:s1#00:00"}},
      {R"({"kind":"every_hours","everyHours":4,"from":"06:30","to":"14:30"})",
       {"pills:s1#06:30", "pills:s1#10:30", "pills:s1#14:30"}},
      {R"({"kind":"every_hours","everyHours":12,"from":"00:00","to":"23:59"})", {"pills:s1#00:00", "pills:s1#12:00"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(expand_schedule("pills", schedule(c.rule))), c.keys) << c.rule;

  const auto daily = expand_schedule("pills", schedule(R"({"kind":"every_hours","everyHours":6,"from":"09:00","to":"21:00"})"));
  ASSERT_FALSE(daily.empty());
  // Without days the expanded slots use the daily rule; with days they use a weekday mask.
  EXPECT_EQ(daily[0].rule, ReminderRule(DailyRule{}));
  const auto weekend = expand_schedule(
      "pills", schedule(R"({"kind":"every_hours","everyHours":6,"from":"09:00","to":"21:00","days":["SA","SU"]})"));
  ASSERT_FALSE(weekend.empty());
  // SA is 5 and SU is 6, so the mask sets bits 5 and 6: 0b1100000.
  EXPECT_EQ(weekend[0].rule, ReminderRule(WeekdaysRule{0b1100000}));
}

// ---- next_firing per rule ------------------------------------------------------------------

TEST(NextFiring, PerRuleKind) {
  struct Case {
    const char* rule;
    const char* from;  // local time in Europe/Berlin
    std::vector<std::string> expect;
  } cases[] = {
      {R"({"kind":"daily","times":["08:00"]})", "2025-01-06 12:00",
       {"2025-01-07 Tue 08:00", "2025-01-08 Wed 08:00", "2025-01-09 Thu 08:00"}},
      {R"({"kind":"daily","times":["08:00"]})", "2025-01-06 07:59",
       {"2025-01-06 Mon 08:00", "2025-01-07 Tue 08:00"}},
      {R"({"kind":"weekdays","times":["09:30"],"days":["MO","WE"]})", "2025-01-07 00:00",
       {"2025-01-08 Wed 09:30", "2025-01-13 Mon 09:30", "2025-01-15 Wed 09:30", "2025-01-20 Mon 09:30"}},
      {R"({"kind":"weekdays","times":["09:30"],"days":["SU"]})", "2025-01-05 09:30",
       {"2025-01-12 Sun 09:30"}},
      {R"({"kind":"weekdays","times":["09:30"],"days":[]})", "2025-01-05 09:30", {}},
      // every third day from a Monday anchor, never before it
      {R"({"kind":"every_days","times":["07:00"],"everyDays":3,"anchor":"2025-01-06"})", "2024-12-20 00:00",
       {"2025-01-06 Mon 07:00", "2025-01-09 Thu 07:00", "2025-01-12 Sun 07:00", "2025-01-15 Wed 07:00"}},
      {R"({"kind":"every_days","times":["07:00"],"everyDays":366,"anchor":"2024-01-01"})", "2024-01-01 08:00",
       {"2025-01-01 Wed 07:00", "2026-01-02 Fri 07:00"}},
      {R"({"kind":"monthly","times":["08:00"],"day":31})", "2025-01-01 00:00",
       {"2025-01-31 Fri 08:00", "2025-02-28 Fri 08:00", "2025-03-31 Mon 08:00", "2025-04-30 Wed 08:00",
        "2025-05-31 Sat 08:00"}},
      {R"({"kind":"monthly","times":["08:00"],"day":30})", "2024-02-01 00:00",
       {"2024-02-29 Thu 08:00", "2024-03-30 Sat 08:00"}},
      {R"({"kind":"yearly","times":["08:00"],"month":2,"day":29})", "2025-01-01 00:00",
       {"2025-02-28 Fri 08:00", "2026-02-28 Sat 08:00", "2027-02-28 Sun 08:00", "2028-02-29 Tue 08:00"}},
      {R"({"kind":"yearly","times":["08:00"],"month":4,"day":31})", "2025-01-01 00:00",
       {"2025-04-30 Wed 08:00", "2026-04-30 Thu 08:00"}},
      {R"({"kind":"once","at":"2025-03-01T10:00"})", "2025-01-01 00:00", {"2025-03-01 Sat 10:00"}},
      {R"({"kind":"once","at":"2025-03-01T10:00"})", "2025-03-01 10:00", {}},
      // one-off more than 400 days ahead: not yet
      {R"({"kind":"once","at":"2026-03-01T10:00"})", "2025-01-01 00:00", {}},
      {R"({"kind":"daily","times":["08:00"],"startDate":"2025-01-10","endDate":"2025-01-12"})", "2025-01-01 00:00",
       {"2025-01-10 Fri 08:00", "2025-01-11 Sat 08:00", "2025-01-12 Sun 08:00"}},
      {R"({"kind":"daily","times":["08:00"],"startDate":"2025-01-12","endDate":"2025-01-10"})", "2025-01-01 00:00", {}},
      {R"({"kind":"daily","times":["08:00"],"endDate":"2024-12-31"})", "2025-01-01 00:00", {}},
      {R"({"kind":"daily","times":["08:00"],"startDate":"2027-01-01"})", "2025-01-01 00:00", {}},
      {R"({"kind":"daily","times":["08:00"],"startDate":"2027-01-01"})", "2026-12-01 00:00", {"2027-01-01 Fri 08:00"}},
      {R"({"kind":"daily","times":["08:00"],"startDate":"nonsense"})", "2025-01-01 00:00", {"2025-01-01 Wed 08:00"}},
  };
  // Monthly day 31 clamps to each month's last day. For every_days 366 asked at 08:00 on the
  // anchor, that day's 07:00 has passed. The next firing is 366 days on, 2025-01-01 because 2024
  // is a leap year, then 2026-01-02. A startDate two years ahead yields nothing until the lookup
  // starts a month before it.
  for (const auto& c : cases) {
    const auto slot = only_slot(schedule(c.rule));
    // An empty expectation still asks once, so it checks that even the first lookup returns
    // nothing.
    const int n = c.expect.empty() ? 1 : static_cast<int>(c.expect.size());
    EXPECT_EQ(firings(slot, local_ms(c.from, "Europe/Berlin"), n), c.expect) << c.rule << " from " << c.from;
  }
}

// next_firing skips days that cannot match; it must land where a day-by-day walk lands.
TEST(NextFiring, SameAsWalkingEveryDay) {
  auto month_length = [](const LocalDay& d) {
    // Days in d's month: the first day of the next month minus the first day of this one, e.g. 29
    // for February 2024.
    return static_cast<int>(LocalDay(cctz::civil_month(d) + 1) - LocalDay(cctz::civil_month(d)));
  };
  // A plain reference test for each rule. It matches a set weekday bit, or whole multiples of
  // every_days on or after the anchor. Monthly and yearly days are clamped to the month length, so
  // day 31 matches 30 April. A one-off matches only its start date, and every day matches the
  // daily rule.
  auto matches = [&](const ReminderSlot& slot, const LocalDay& d) {
    if (const auto* r = std::get_if<WeekdaysRule>(&slot.rule)) return ((r->days >> static_cast<int>(cctz::get_weekday(d))) & 1) != 0;
    if (const auto* r = std::get_if<EveryDaysRule>(&slot.rule)) return d >= r->anchor && (d - r->anchor) % r->every_days == 0;
    if (const auto* r = std::get_if<MonthlyRule>(&slot.rule)) return d.day() == std::min(r->day, month_length(d));
    if (const auto* r = std::get_if<YearlyRule>(&slot.rule)) {
      return d.month() == r->month && d.day() == std::min(r->day, month_length(d));
    }
    if (std::holds_alternative<OnceRule>(slot.rule)) return d == *slot.start;
    return true;
  };
  // Without skipped hours (UTC) the firing is the first matching day's time after t.
  auto walk = [&](const ReminderSlot& slot, std::int64_t t) -> std::optional<std::int64_t> {
    // The walk starts a day before t's local day and checks at > t, so it keeps the earliest
    // candidate. Days before start are skipped, and the walk ends at the first day after end.
    const LocalDay first = local_day(t, slot.tz) - 1;
    // After 402 days the walk gives up, so next_firing must also report nothing that far ahead.
    for (int i = 0; i < 402; ++i) {
      const LocalDay d = first + i;
      if (slot.end && d > *slot.end) return std::nullopt;
      if ((slot.start && d < *slot.start) || !matches(slot, d)) continue;
      // Whole days since 1970-01-01 in seconds plus the slot's seconds of the day. This is exact
      // only in UTC, which is why every rule here uses that zone.
      const std::int64_t at = ((cctz::civil_second(d) - cctz::civil_second(1970, 1, 1, 0, 0, 0)) + slot.time) * 1000;
      if (at > t) return at;
    }
    return std::nullopt;
  };
  const char* rules[] = {
      R"({"kind":"weekdays","times":["12:00"],"days":["SU"]})",
      R"({"kind":"weekdays","times":["12:00"],"days":["MO","TH","FR"]})",
      R"({"kind":"every_days","times":["12:00"],"everyDays":7,"anchor":"2024-03-03"})",
      R"({"kind":"every_days","times":["12:00"],"everyDays":45,"anchor":"2025-01-31"})",
      R"({"kind":"monthly","times":["12:00"],"day":1})",
      R"({"kind":"monthly","times":["12:00"],"day":29})",
      R"({"kind":"monthly","times":["12:00"],"day":31})",
      R"({"kind":"yearly","times":["12:00"],"month":1,"day":1})",
      R"({"kind":"yearly","times":["12:00"],"month":2,"day":29})",
      R"({"kind":"yearly","times":["12:00"],"month":12,"day":31})",
      R"({"kind":"once","at":"2025-02-28T12:00"})",
      R"({"kind":"daily","times":["12:00"],"startDate":"2024-06-15","endDate":"2025-06-14"})",
      R"({"kind":"monthly","times":["12:00"],"day":30,"startDate":"2025-03-31","endDate":"2026-03-29"})",
  };
  for (const char* rule : rules) {
    const auto slot = only_slot(schedule(rule, "UTC"));
    // Each step is three days and one hour, so t moves an hour later on the clock and three
    // weekdays on. Across the 30 months it reaches every hour of the day on every weekday.
    for (std::int64_t t = utc_ms("2023-12-01T12:00:00Z"); t < utc_ms("2026-06-01T00:00:00Z"); t += 86'400'000LL * 3 + 3'600'000) {
      // ASSERT ends the test at the first mismatch, so one bad rule does not flood the output.
      ASSERT_EQ(next_firing(slot, t), walk(slot, t)) << rule << " after " << format_rfc3339(t);
    }
  }
}

TEST(NextFiring, StrictlyAfterT) {
  const auto slot = only_slot(schedule(R"({"kind":"daily","times":["08:00"]})"));
  const std::int64_t at = local_ms("2025-01-06 08:00", "Europe/Berlin");
  // Only a firing strictly after t counts. One ms before gets this day's 08:00, while exactly at
  // it or 999 ms later gets the next day's, 86,400,000 ms on, as Berlin has no clock change in
  // January.
  EXPECT_EQ(next_firing(slot, at - 1), at);
  EXPECT_EQ(next_firing(slot, at), at + 86'400'000);
  EXPECT_EQ(next_firing(slot, at + 999), at + 86'400'000);
}

// Each case is a daily rule in the named zone, and expectations are UTC instants. A wall time that
// does not exist is shifted forward by the gap, so 02:30 fires at 03:30 and 02:00 at 03:00. A
// repeated wall time fires only at its first occurrence.
TEST(NextFiring, DaylightSavingChanges) {
  struct Case {
    const char* zone;
    const char* time;
    const char* from;  // UTC
    std::vector<std::string> expect;
  } cases[] = {
      // Berlin, 30 March 2025: 02:00 jumps to 03:00; 02:30 fires at 03:30 CEST.
      {"Europe/Berlin", "02:30", "2025-03-29T12:00:00Z",
       {"2025-03-30T01:30:00Z", "2025-03-31T00:30:00Z"}},
      // Berlin, 26 October 2025: 02:00-03:00 happens twice; only the first 02:30 fires.
      {"Europe/Berlin", "02:30", "2025-10-25T12:00:00Z",
       {"2025-10-26T00:30:00Z", "2025-10-27T01:30:00Z"}},
      {"Europe/Berlin", "03:00", "2025-03-29T12:00:00Z", {"2025-03-30T01:00:00Z"}},
      {"Europe/Berlin", "02:00", "2025-03-29T12:00:00Z", {"2025-03-30T01:00:00Z"}},
      // New York, 9 March and 2 November 2025.
      {"America/New_York", "02:30", "2025-03-08T12:00:00Z", {"2025-03-09T07:30:00Z", "2025-03-10T06:30:00Z"}},
      {"America/New_York", "01:30", "2025-11-01T12:00:00Z",
       {"2025-11-02T05:30:00Z", "2025-11-03T06:30:00Z"}},
      // Sydney: clocks go back on 6 April 2025 (03:00 to 02:00) and forward on 5 October
      // 2025 (02:00 to 03:00).
      {"Australia/Sydney", "02:30", "2025-04-05T00:00:00Z",
       {"2025-04-05T15:30:00Z", "2025-04-06T16:30:00Z"}},
      {"Australia/Sydney", "02:30", "2025-10-04T00:00:00Z",
       {"2025-10-04T16:30:00Z", "2025-10-05T15:30:00Z"}},
      // Apia skipped the whole of 30 December 2011: even three hours earlier is skipped, so
      // that day has no firing.
      {"Pacific/Apia", "12:00", "2011-12-28T12:00:00Z",
       {"2011-12-28T22:00:00Z", "2011-12-29T22:00:00Z", "2011-12-30T22:00:00Z"}},
  };
  // New York: 02:30 on 9 March becomes 03:30 EDT, 07:30Z, and the next day 02:30 EDT is 06:30Z;
  // 01:30 on 2 November fires first in EDT at 05:30Z, then in EST at 06:30Z. Sydney: from 5 April
  // 00:00Z, already 11:00 local, the first 02:30 is the repeated one on the 6th, at 15:30Z; on 5
  // October the skipped 02:30 fires at 03:30 AEDT, 16:30Z on the 4th.
  for (const auto& c : cases) {
    const auto slot =
        only_slot(schedule(std::string(R"({"kind":"daily","times":[")") + c.time + "\"]}", c.zone));
    // For Apia the local dates jump from the 29th to the 31st. The three firings therefore fall 24
    // hours apart in UTC, with none for the 30th.
    EXPECT_EQ(firings(slot, utc_ms(c.from), static_cast<int>(c.expect.size()), true), c.expect)
        << c.zone << " " << c.time << " from " << c.from;
  }
}

// pausedUntil moves the first firing day. A pause ending exactly at local midnight keeps that day,
// but any later instant, even 0.1 ms later, moves to the next day. A Z form of the same instant
// behaves the same, and a trailing .000 equals midnight.
TEST(NextFiring, PauseDay) {
  struct Case {
    const char* paused_until;
    const char* first;
  } cases[] = {
      {"2025-03-10T00:00:00+01:00", "2025-03-10 Mon 08:00"},
      {"2025-03-09T23:00:00Z", "2025-03-10 Mon 08:00"},  // the same midnight in Berlin
      {"2025-03-10T09:00:00+01:00", "2025-03-11 Tue 08:00"},
      {"2025-03-10T00:00:00.5+01:00", "2025-03-11 Tue 08:00"},
      {"2025-03-10T00:00:00.0001+01:00", "2025-03-11 Tue 08:00"},
      {"2025-03-10T00:00:00.000+01:00", "2025-03-10 Mon 08:00"},
      {"2025-03-10T00:00:01+01:00", "2025-03-11 Tue 08:00"},
      {"2025-03-10", "2025-03-01 Sat 08:00"},  // not RFC 3339: no pause
      {"2025-02-01T00:00:00Z", "2025-03-01 Sat 08:00"},
  };
  // Each slot is asked from 1 March local midnight, so a pause that is ignored or already over
  // leaves the 1 March firing.
  for (const auto& c : cases) {
    json s = schedule(R"({"kind":"daily","times":["08:00"]})");
    s["pausedUntil"] = c.paused_until;
    const auto slot = only_slot(s);
    EXPECT_EQ(firings(slot, local_ms("2025-03-01 00:00", "Europe/Berlin"), 1),
              std::vector<std::string>{c.first})
        << c.paused_until;
  }

  // A later start date wins over the pause day, an earlier one does not.
  json s = schedule(R"({"kind":"daily","times":["08:00"],"startDate":"2025-03-20"})");
  // A pause to 09:00 on the 10th makes the 11th the earliest day. The effective start is the later
  // of this and startDate: the 20th with startDate 20 March, the 11th with startDate 5 March.
  s["pausedUntil"] = "2025-03-10T09:00:00+01:00";
  EXPECT_EQ(only_slot(s).start, LocalDay(2025, 3, 20));
  s["rule"]["startDate"] = "2025-03-05";
  EXPECT_EQ(only_slot(s).start, LocalDay(2025, 3, 11));

  // A one-off before the pause day is dropped; on the pause day it is kept.
  json once = schedule(R"({"kind":"once","at":"2025-03-10T08:00"})");
  // The one-off's date, the 10th, falls before the effective start, the 11th, so expansion drops
  // it entirely. A pause ending at midnight on the 10th keeps the 10th and the slot.
  once["pausedUntil"] = "2025-03-10T09:00:00+01:00";
  EXPECT_TRUE(expand_schedule("pills", once).empty());
  once["pausedUntil"] = "2025-03-10T00:00:00+01:00";
  EXPECT_EQ(expand_schedule("pills", once).size(), 1u);
}

// ---- build_slots and earliest_firing -------------------------------------------------------

json daily_schedules(int n, int times_each) {
  // Builds n daily schedules with ids s0 to s(n-1), each with times_each whole-hour times from
  // 00:00. The slot count is n*times_each, and each schedule's first key ends in "#00:00".
  json list = json::array();
  for (int i = 0; i < n; ++i) {
    json s = schedule(R"({"kind":"daily","times":[]})");
    s["id"] = "s" + std::to_string(i);
    for (int t = 0; t < times_each; ++t) s["rule"]["times"].push_back(format_time_of_day(t * 3600));
    list.push_back(std::move(s));
  }
  return list;
}

TEST(BuildSlots, CapsAndOrder) {
  // 401 schedules: the 401st is not looked at.
  AppSchedules one{{"pills", daily_schedules(401, 1).get<std::vector<json>>()}};
  // Each of the 401 schedules gives one slot, but only the first 400 schedules of an app are read,
  // so the last key belongs to s399.
  const auto slots = build_slots(one);
  ASSERT_EQ(slots.size(), 400u);
  EXPECT_EQ(slots.back().key, "pills:s399#00:00");

  // 1200 + 1200 slots: the second app is cut at 2000 in all, the third gets none; invalid
  // slugs are skipped; apps go in slug order; bad schedules do not spoil good ones.
  auto many = daily_schedules(400, 3).get<std::vector<json>>();
  // Each app offers 400*3 = 1200 slots. a-app comes first by slug, and replacing its entry at
  // index 5 with a string loses that schedule's three slots, leaving 1197. b-app therefore starts
  // at index 1197 and is cut to 2000 - 1197 = 803 slots, and c-app gets none.
  AppSchedules apps{{"b-app", many}, {"a-app", many}, {"c-app", many}, {"Bad Slug", many}};
  apps["a-app"][5] = json("not a schedule");
  const auto all = build_slots(apps);
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.front().key, "a-app:s0#00:00");
  EXPECT_EQ(all[1197 - 1].app, "a-app");
  EXPECT_EQ(all[1197].key, "b-app:s0#00:00");
  EXPECT_EQ(all.back().app, "b-app");
  for (const auto& s : all) EXPECT_NE(s.app, "Bad Slug");
}

TEST(BuildSlots, LaterSlotOfTheSameKeyWins) {
  json first = schedule(R"({"kind":"daily","times":["08:00","08:00"]})");
  json second = first;
  second["payload"]["title"] = "Second";
  const auto slots = build_slots(AppSchedules{{"pills", {first, second}}});
  // Both copies keep both equal times, so build_slots returns all four slots under one key,
  // "pills:s1#08:00". slot_map collapses them to one entry, and the kept slot carries the later
  // schedule's title.
  EXPECT_EQ(slots.size(), 4u);
  const SlotMap map = slot_map(slots);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second.title, "Second");
}

TEST(EarliestFiring, SmallestInstantThenKeyOrder) {
  // An empty map yields no firing.
  EXPECT_FALSE(earliest_firing(SlotMap{}, 0).has_value());
  json list = json::array();
  auto add = [&](const char* id, const char* rule, const char* tz) {
    json s = schedule(rule, tz);
    s["id"] = id;
    list.push_back(s);
  };
  // In January New York is UTC-5 and Berlin UTC+1, so 03:00 and 09:00 local are both 08:00Z. The
  // tie goes to the smaller key, and "pills:berlin#09:00" sorts before "pills:ny#03:00".
  add("ny", R"({"kind":"daily","times":["03:00"]})", "America/New_York");      // 08:00Z
  add("berlin", R"({"kind":"daily","times":["09:00"]})", "Europe/Berlin");    // 08:00Z, key first
  add("utc", R"({"kind":"daily","times":["08:30"]})", "UTC");                 // 08:30Z
  add("gone", R"({"kind":"once","at":"2020-01-01T00:00"})", "UTC");           // never
  const SlotMap slots = slot_map(build_slots(AppSchedules{{"pills", list.get<std::vector<json>>()}}));
  // The past one-off is still a slot in the map, though it never fires.
  ASSERT_EQ(slots.size(), 4u);
  const auto first = earliest_firing(slots, utc_ms("2025-01-06T07:00:00Z"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(format_rfc3339(first->at_ms), "2025-01-06T08:00:00Z");
  EXPECT_EQ(first->slot->key, "pills:berlin#09:00");
  // Asking again from the winning instant skips both 08:00Z slots, because a firing must be
  // strictly later, which leaves the UTC slot at 08:30Z.
  const auto after = earliest_firing(slots, first->at_ms);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->slot->key, "pills:utc#08:30");
}

}  // namespace
}  // namespace plenfold
