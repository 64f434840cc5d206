#pragma once
// Reminder schedules: reading the schedule objects that apps hand over, expanding them into
// slots (one schedule at one time of day), and finding the next firing instant of a slot in
// its own time zone, daylight-saving changes included.
//
// Instants are Unix milliseconds (UTC). Nothing here reads a clock: "now" is an argument.
// Time zones come from the system's IANA database; a zone name from an app is only ever
// looked up in the database's own list of names, never turned into a file path.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include "core/json.hpp"

namespace plenfold {

// ---- time zones ----------------------------------------------------------------------------

// The IANA database of one zoneinfo directory. The list of names is read once, from the
// directory's "tzdata.zi" (its zone and link lines), or, when that file is missing, by walking
// the directory for files that begin with "TZif". A zone is loaded only when its name is in that
// list, matched exactly, and only from the list's own copy of the name; "UTC" always works,
// without the directory. Loaded zones are kept. Safe to use from several threads.
class ZoneDatabase {
 public:
  explicit ZoneDatabase(std::filesystem::path dir);
  ZoneDatabase(const ZoneDatabase&) = delete;
  ZoneDatabase& operator=(const ZoneDatabase&) = delete;
  ~ZoneDatabase();

  // The system database, /usr/share/zoneinfo, read at first use.
  static const ZoneDatabase& system();

  // The zone of exactly this name, or nothing when the database has no such zone (or its
  // file does not load).
  std::optional<cctz::time_zone> find(std::string_view name) const;
  bool knows(std::string_view name) const { return names_.count(name) != 0 || name == "UTC"; }
  std::size_t size() const { return names_.size(); }

 private:
  struct Cache;
  std::filesystem::path dir_;
  std::set<std::string, std::less<>> names_;
  std::unique_ptr<Cache> cache_;
};

// Whether a name from the database's list may be joined to its directory: relative, segments
// of letters, digits, "_", "-", "+" and ".", none empty, "." or "..".
bool is_safe_zone_name(std::string_view name);

// ---- schedules and slots -------------------------------------------------------------------

// A local calendar day.
using LocalDay = cctz::civil_day;

struct OnceRule {
  friend bool operator==(const OnceRule&, const OnceRule&) = default;
};
struct DailyRule {
  friend bool operator==(const DailyRule&, const DailyRule&) = default;
};
struct WeekdaysRule {
  std::uint8_t days = 0;  // bit n set: weekday n (Monday 0 ... Sunday 6)
  friend bool operator==(const WeekdaysRule&, const WeekdaysRule&) = default;
};
struct EveryDaysRule {
  LocalDay anchor;
  int every_days = 1;  // 1 to 366
  friend bool operator==(const EveryDaysRule&, const EveryDaysRule&) = default;
};
struct MonthlyRule {
  int day = 1;  // 1 to 31
  friend bool operator==(const MonthlyRule&, const MonthlyRule&) = default;
};
struct YearlyRule {
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  friend bool operator==(const YearlyRule&, const YearlyRule&) = default;
};
using ReminderRule = std::variant<OnceRule, DailyRule, WeekdaysRule, EveryDaysRule, MonthlyRule, YearlyRule>;

// One schedule at one time of day: the unit that fires.
struct ReminderSlot {
  std::string key;  // slug ":" id, then "#HH:MM" for every kind but "once"
  std::string app;
  std::string title, body, path, locale;
  ReminderRule rule;
  std::uint32_t time = 0;  // seconds since local midnight
  std::optional<LocalDay> start;
  std::optional<LocalDay> end;
  std::string zone;    // the zone's name
  cctz::time_zone tz;  // the zone itself
  bool late = false;
};

// Slots by key; when two slots share a key the one produced later replaces the earlier.
using SlotMap = std::map<std::string, ReminderSlot>;

// Each app's schedules as handed over (JSON values of any kind), by slug.
using AppSchedules = std::map<std::string, std::vector<json>>;

inline constexpr std::size_t kSchedulesPerApp = 400;
inline constexpr std::size_t kSlotsInAll = 2000;

// "HH:MM": exactly five bytes, two digits, a colon, two digits; hour 0-23, minute 0-59.
// Gives seconds since midnight.
std::optional<std::uint32_t> parse_time_of_day(std::string_view text);
// "YYYY-MM-DD" (month and day may have one digit); a real calendar date.
std::optional<LocalDay> parse_local_date(std::string_view text);
// "MO" ... "SU" to 0 ... 6.
std::optional<int> parse_weekday_code(std::string_view text);
// "HH:MM" of seconds since midnight.
std::string format_time_of_day(std::uint32_t seconds);

// The slots of one schedule value; empty when the schedule breaks any rule (it is then
// skipped without error).
std::vector<ReminderSlot> expand_schedule(std::string_view app, const json& schedule,
                                          const ZoneDatabase& zones = ZoneDatabase::system());

// The slots of every app in slug order: apps whose key is not an app slug are skipped, only
// the first 400 schedules of each app are looked at, and the list stops at 2000 slots.
std::vector<ReminderSlot> build_slots(const AppSchedules& apps, const ZoneDatabase& zones = ZoneDatabase::system());

// The slot list by key (a later slot replaces an earlier one of the same key).
SlotMap slot_map(std::vector<ReminderSlot> slots);

// The first firing instant strictly after t_ms, looking from the day before t's local date to
// 400 days after it; nothing when the slot does not fire in that window.
std::optional<std::int64_t> next_firing(const ReminderSlot& slot, std::int64_t t_ms);

struct Firing {
  std::int64_t at_ms;
  const ReminderSlot* slot;  // points into the map given to earliest_firing
};

// The smallest next_firing over all slots after t_ms; among equal instants the first slot in
// key order wins.
std::optional<Firing> earliest_firing(const SlotMap& slots, std::int64_t t_ms);

// The local date of an instant in a zone.
LocalDay local_day(std::int64_t t_ms, const cctz::time_zone& tz);

}  // namespace plenfold
