/*
 * Turns the JSON schedule objects that apps hand over into reminder slots, one per schedule and
 * time of day, and finds the next instant each slot fires in its own time zone. build_slots runs
 * expand_schedule over each app and that validates every field. slot_map then keys the slots, and
 * earliest_firing asks next_firing about each one. next_firing walks local days with days_to_match
 * and turns a matching day and time into an instant with resolve_local. Zone names are matched
 * against a list read once from the zoneinfo directory, and loaded zones are cached under a mutex
 * inside ZoneDatabase.
 */
#include "core/reminders.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/files.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace plenfold {

namespace fs = std::filesystem;

// ---- time zones ----------------------------------------------------------------------------

bool is_safe_zone_name(std::string_view name) {
  // Rejecting "." and ".." segments below means a listed name joined to the directory cannot climb
  // out of it.
  if (name.empty() || name.size() > 255) return false;
  for (std::string_view seg : split(name, '/')) {
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '+' || c == '.';
      if (!ok) return false;
    }
  }
  return true;
}

// Holds the load result for each name, failures included as an empty optional, so a file that
// failed to load is not read again; the mutex exists because find is const and may run on several
// threads.
struct ZoneDatabase::Cache {
  std::mutex mu;
  std::map<std::string, std::optional<cctz::time_zone>, std::less<>> zones;
};

namespace {

// Zone names from tzdata.zi: "Z NAME ..." and "L TARGET NAME".
bool read_zone_list(const fs::path& dir, std::set<std::string, std::less<>>& names) {
  // The file is capped at 16 MiB; if it cannot be read, the constructor falls back to walking the
  // directory.
  auto text = read_file(dir / "tzdata.zi", 16u << 20, Links::kFollow);
  if (!text) return false;
  for (std::string_view line : split(*text, '\n')) {
    // Only zone ("Z") and link ("L") lines count, and the letter must be followed by a space or
    // tab.
    if (line.size() < 2 || (line[0] != 'Z' && line[0] != 'L') || (line[1] != ' ' && line[1] != '\t')) continue;
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    // Splits the line into whitespace-separated fields; "\r" counts as whitespace so CRLF files
    // still parse.
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      const std::size_t b = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      if (i > b) fields.push_back(line.substr(b, i - b));
    }
    // A zone line names the zone in field 1, a link line in field 2 (its own name, after the
    // target); e.g. "L Europe/London Europe/Jersey" yields "Europe/Jersey".
    const std::size_t at = line[0] == 'Z' ? 1 : 2;
    if (fields.size() > at && is_safe_zone_name(fields[at])) names.emplace(fields[at]);
  }
  return true;
}

bool begins_with_tzif(const fs::path& p) {
  auto head = read_file(p, 64u << 20, Links::kFollow);
  // A file shorter than four bytes compares unequal and is not taken as a zone.
  return head && head->compare(0, 4, "TZif") == 0;
}

// Without tzdata.zi: every file under the directory that begins with "TZif", leaving out the
// "posix" and "right" copies and the "localtime" and "posixrules" aliases.
void walk_zone_files(const fs::path& dir, std::set<std::string, std::less<>>& names) {
  std::error_code ec;
  // Any error opening or advancing the walk ends it quietly with whatever names were found so far.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    // The name relative to the directory with forward slashes, e.g. dir/America/New_York gives
    // "America/New_York", which is the form find later looks up.
    const std::string name = p.lexically_relative(dir).generic_string();
    if (it->is_directory(ec)) {
      // Only the top-level "posix" and "right" trees are skipped; directories elsewhere are
      // descended.
      if (it.depth() == 0 && (name == "posix" || name == "right")) it.disable_recursion_pending();
      continue;
    }
    if (name == "localtime" || name == "posixrules" || !is_safe_zone_name(name)) continue;
    // Every remaining candidate is read (up to 64 MiB) just to test its first four bytes.
    if (it->is_regular_file(ec) && begins_with_tzif(p)) names.insert(name);
  }
}

}  // namespace

// names_ is filled here and never changed afterwards, so find and knows read it without taking the
// lock.
ZoneDatabase::ZoneDatabase(fs::path dir) : dir_(std::move(dir)), cache_(std::make_unique<Cache>()) {
  if (!read_zone_list(dir_, names_)) walk_zone_files(dir_, names_);
}

ZoneDatabase::~ZoneDatabase() = default;

// A function-local static: it is built once, on first call, even when several threads call at the
// same time.
const ZoneDatabase& ZoneDatabase::system() {
  static const ZoneDatabase db([] {
    const char* env = std::getenv("TZDIR");
    // TZDIR is used only when it is an absolute path; anything else falls back to the system
    // directory.
    if (env != nullptr && env[0] == '/') return fs::path(env);
    return fs::path("/usr/share/zoneinfo");
  }());
  return db;
}

std::optional<cctz::time_zone> ZoneDatabase::find(std::string_view name) const {
  // "UTC" needs neither the list nor the directory, so it works even when the directory is empty
  // or missing.
  if (name == "UTC") return cctz::utc_time_zone();
  const auto listed = names_.find(name);
  if (listed == names_.end()) return std::nullopt;
  // The lock is held across the file load, so concurrent first lookups of any zones take turns.
  std::lock_guard<std::mutex> lk(cache_->mu);
  auto it = cache_->zones.find(name);
  if (it == cache_->zones.end()) {
    // The path is made of the directory and the list's own copy of the name.
    cctz::time_zone tz;
    std::optional<cctz::time_zone> loaded;
    try {
      // A false return and a thrown exception both end up cached as an empty result, so later
      // calls return nothing at once.
      if (cctz::load_time_zone((dir_ / *listed).string(), &tz)) loaded = tz;
    } catch (const std::exception&) {
      loaded.reset();
    }
    it = cache_->zones.emplace(*listed, loaded).first;
  }
  return it->second;
}

// ---- reading schedule values ---------------------------------------------------------------

namespace {

// A member that is present and not null.
const json* member(const json& obj, const char* key) {
  const auto it = obj.find(key);
  // A JSON null is treated like a missing key, so "key": null never satisfies a rule.
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

const std::string* string_member(const json& obj, const char* key) {
  const json* v = member(obj, key);
  return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::optional<bool> bool_member(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<int> int_member(const json& obj, const char* key, int lo, int hi) {
  const json* v = member(obj, key);
  if (v == nullptr) return std::nullopt;
  // Whatever uint_in_range refuses gives nothing; every caller passes lo of at least 1, so the
  // casts keep the bounds' values.
  const auto n = uint_in_range(*v, static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi));
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<LocalDay> date_member(const json& obj, const char* key) {
  const std::string* s = string_member(obj, key);
  return s != nullptr ? parse_local_date(*s) : std::nullopt;
}

// "times": 1 to 48 valid time strings.
std::optional<std::vector<std::uint32_t>> times_member(const json& rule) {
  const json* v = member(rule, "times");
  // One non-string or badly shaped element refuses the whole list, not just that entry.
  if (v == nullptr || !v->is_array() || v->empty() || v->size() > 48) return std::nullopt;
  std::vector<std::uint32_t> out;
  for (const json& e : *v) {
    if (!e.is_string()) return std::nullopt;
    const auto t = parse_time_of_day(e.get_ref<const std::string&>());
    if (!t) return std::nullopt;
    out.push_back(*t);
  }
  return out;
}

// An array of weekday codes as a bit set; any other element spoils the whole list.
std::optional<std::uint8_t> weekday_list(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::uint8_t days = 0;
  for (const json& e : v) {
    if (!e.is_string()) return std::nullopt;
    const auto d = parse_weekday_code(e.get_ref<const std::string&>());
    if (!d) return std::nullopt;
    // Duplicates only set the same bit again; an empty array gives 0, a list that days_to_match
    // never matches.
    days = static_cast<std::uint8_t>(days | (1u << *d));
  }
  return days;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Rounds toward minus infinity: floor_div(-1500, 1000) gives -1 from the division, then -2, so
  // instants before 1970 land on the earlier second.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

cctz::time_point<cctz::seconds> to_time_point(std::int64_t unix_s) {
  return cctz::time_point<cctz::seconds>(cctz::seconds(unix_s));
}

// Whether an RFC 3339 text carries a fraction of a second other than zero.
bool has_nonzero_fraction(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  // parse_rfc3339 yields whole milliseconds, so a fraction such as ".0004" would otherwise be
  // lost; only the digits right after the first dot are checked.
  for (std::size_t i = dot + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (text[i] != '0') return true;
  }
  return false;
}

// The first local day on which a paused schedule may fire again.
std::optional<LocalDay> pause_day(const json& schedule, const cctz::time_zone& tz) {
  const std::string* text = string_member(schedule, "pausedUntil");
  if (text == nullptr) return std::nullopt;
  const auto ms = parse_rfc3339(*text);
  if (!ms) return std::nullopt;
  const cctz::civil_second local = tz.lookup(to_time_point(floor_div(*ms, 1000))).cs;
  const LocalDay day(local);
  // A pause ending exactly at local midnight of day D allows D itself; ending at 00:00:30 or with
  // any nonzero fraction pushes it to D+1.
  const bool midnight = cctz::civil_second(day) == local && *ms % 1000 == 0 && !has_nonzero_fraction(*text);
  return midnight ? day : day + 1;
}

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A century year is leap only when divisible by 400; m must be 1 to 12, which every caller
  // ensures.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

template <class T>
std::optional<T> later_of(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

}  // namespace

std::optional<std::uint32_t> parse_time_of_day(std::string_view s) {
  if (s.size() != 5 || s[2] != ':') return std::nullopt;
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  const unsigned h = static_cast<unsigned>((s[0] - '0') * 10 + (s[1] - '0'));
  const unsigned m = static_cast<unsigned>((s[3] - '0') * 10 + (s[4] - '0'));
  if (h > 23 || m > 59) return std::nullopt;
  // E.g. "07:30" gives 7*3600 + 30*60 = 27000.
  return h * 3600 + m * 60;
}

std::optional<LocalDay> parse_local_date(std::string_view s) {
  // Reads a run of 1 to `max` digits.
  std::size_t pos = 0;
  // Each call reads up to max digits and advances the shared pos, so the three calls below consume
  // the text left to right.
  auto number = [&](std::size_t max, int& out) {
    std::size_t n = 0;
    out = 0;
    while (pos < s.size() && n < max && s[pos] >= '0' && s[pos] <= '9') {
      out = out * 10 + (s[pos++] - '0');
      ++n;
    }
    return n > 0;
  };
  int y, m, d;
  // The year takes 1 to 4 digits, so "24-1-5" is accepted as year 24.
  if (!number(4, y) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!number(2, m) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!number(2, d) || pos != s.size()) return std::nullopt;
  // Day is checked against the real month length, so a 30th of February is refused.
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return LocalDay(y, m, d);
}

std::optional<int> parse_weekday_code(std::string_view s) {
  // The index gives Monday 0 through Sunday 6, the same order days_to_match gets by casting
  // cctz::get_weekday to int.
  static constexpr std::array<std::string_view, 7> kCodes = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (s == kCodes[i]) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::string format_time_of_day(std::uint32_t seconds) {
  // The hour wraps at 24, so 27000 formats as "07:30" and 86400 as "00:00".
  const unsigned h = seconds / 3600 % 24, m = seconds / 60 % 60;
  std::string out = "00:00";
  out[0] = static_cast<char>('0' + h / 10);
  out[1] = static_cast<char>('0' + h % 10);
  out[3] = static_cast<char>('0' + m / 10);
  out[4] = static_cast<char>('0' + m % 10);
  return out;
}

std::vector<ReminderSlot> expand_schedule(std::string_view app, const json& schedule, const ZoneDatabase& zones) {
  std::vector<ReminderSlot> out;
  if (!schedule.is_object()) return out;
  const std::string* id = string_member(schedule, "id");
  // The id must be 1 to 64 bytes; it becomes part of every slot key.
  if (id == nullptr || id->empty() || id->size() > 64) return out;
  const json* rule = member(schedule, "rule");
  if (rule == nullptr || !rule->is_object()) return out;
  // Only an explicit false "active" or true "held" stops the schedule; a missing or non-boolean
  // value leaves it running.
  if (bool_member(schedule, "active") == false || bool_member(schedule, "held") == true) return out;

  const std::string* zone = string_member(schedule, "tz");
  if (zone == nullptr) return out;
  // The zone must be in the database's list; an unknown name drops the whole schedule.
  const auto tz = zones.find(*zone);
  if (!tz) return out;
  const json* payload = member(schedule, "payload");
  if (payload == nullptr || !payload->is_object()) return out;
  ReminderSlot base;
  if (const std::string* s = string_member(*payload, "title")) base.title = clean_text(*s, 120);
  // A title is required, and it must still be non-empty after clean_text.
  if (base.title.empty()) return out;
  if (const std::string* s = string_member(*payload, "body")) base.body = clean_text(*s, 500);
  if (const std::string* s = string_member(*payload, "locale")) base.locale = clean_text(*s, 10);
  const std::string* path = string_member(*payload, "path");
  // A missing or refused path falls back to "/".
  base.path = path != nullptr && check_app_path(*path) ? *path : "/";
  base.app = std::string(app);
  base.zone = *zone;
  base.tz = *tz;
  base.late = bool_member(schedule, "late").value_or(false);

  const std::optional<LocalDay> pause = pause_day(schedule, *tz);
  const std::string key = base.app + ":" + *id;

  const std::string* kind = string_member(*rule, "kind");
  if (kind == nullptr) return out;

  // "at" is a local date, "T", and exactly "HH:MM", so seconds or an offset make the text
  // unreadable.
  if (*kind == "once") {
    const std::string* at = string_member(*rule, "at");
    if (at == nullptr) return out;
    const auto t = at->find('T');
    if (t == std::string::npos) return out;
    const auto day = parse_local_date(std::string_view(*at).substr(0, t));
    const auto time = parse_time_of_day(std::string_view(*at).substr(t + 1));
    if (!day || !time) return out;
    // A once schedule whose day falls before the pause is dropped outright; otherwise its slot
    // keeps the bare key, with no time suffix.
    if (pause && *day < *pause) return out;
    base.key = key;
    base.rule = OnceRule{};
    base.start = day;
    base.time = *time;
    out.push_back(std::move(base));
    return out;
  }

  std::vector<std::uint32_t> times;
  if (*kind == "every_hours") {
    const auto every = int_member(*rule, "everyHours", 1, 24);
    const std::string* from_s = string_member(*rule, "from");
    const std::string* to_s = string_member(*rule, "to");
    if (!every || from_s == nullptr || to_s == nullptr) return out;
    const auto from = parse_time_of_day(*from_s);
    const auto to = parse_time_of_day(*to_s);
    if (!from || !to) return out;
    const auto days = rule->find("days");
    // Missing or null "days" means every day; a present but invalid list refuses the schedule.
    if (days == rule->end() || days->is_null()) {
      base.rule = DailyRule{};
    } else {
      const auto list = weekday_list(*days);
      if (!list) return out;
      base.rule = WeekdaysRule{*list};
    }
    times.push_back(*from);
    // Adds from+every hours while it stays within the day and not past "to"; e.g. from 08:00, to
    // 20:00, every 5 gives 08:00, 13:00, 18:00. When "to" is before "from", only "from" is kept.
    for (std::uint32_t prev = *from;;) {
      const std::uint32_t next = prev + static_cast<std::uint32_t>(*every) * 3600;
      if (next >= 86400 || next > *to || next <= prev) break;
      times.push_back(next);
      prev = next;
    }
  } else {
    auto read = times_member(*rule);
    if (!read) return out;
    times = std::move(*read);
    if (*kind == "daily") {
      base.rule = DailyRule{};
    } else if (*kind == "weekdays") {
      const json* days = member(*rule, "days");
      // Unlike every_hours, "weekdays" requires a days list.
      const auto list = days != nullptr ? weekday_list(*days) : std::nullopt;
      if (!list) return out;
      base.rule = WeekdaysRule{*list};
    } else if (*kind == "monthly") {
      const auto day = int_member(*rule, "day", 1, 31);
      if (!day) return out;
      // A day past the month's length is clamped later in days_to_match, so day 31 fires on the
      // last day of shorter months.
      base.rule = MonthlyRule{*day};
    } else if (*kind == "yearly") {
      const auto month = int_member(*rule, "month", 1, 12);
      const auto day = int_member(*rule, "day", 1, 31);
      if (!month || !day) return out;
      base.rule = YearlyRule{*month, *day};
    } else if (*kind == "every_days") {
      const auto every = int_member(*rule, "everyDays", 1, 366);
      const auto anchor = date_member(*rule, "anchor");
      if (!every || !anchor) return out;
      base.rule = EveryDaysRule{*anchor, *every};
    } else {
      return out;
    }
  }

  // The pause can only push the start later, never earlier than "startDate".
  base.start = later_of(date_member(*rule, "startDate"), pause);
  // An end before the start leaves a slot that next_firing never fires.
  base.end = date_member(*rule, "endDate");
  out.reserve(times.size());
  for (std::uint32_t t : times) {
    ReminderSlot slot = base;
    // Each time gets its own key, e.g. "app:id#07:30"; repeated times in "times" produce equal
    // keys, and slot_map keeps the last.
    slot.key = key + "#" + format_time_of_day(t);
    slot.time = t;
    out.push_back(std::move(slot));
  }
  return out;
}

std::vector<ReminderSlot> build_slots(const AppSchedules& apps, const ZoneDatabase& zones) {
  std::vector<ReminderSlot> out;
  for (const auto& [slug, schedules] : apps) {
    if (!is_app_slug(slug)) continue;
    // Only the first kSchedulesPerApp schedules of each app are expanded, whatever their validity.
    const std::size_t n = std::min(schedules.size(), kSchedulesPerApp);
    for (std::size_t i = 0; i < n; ++i) {
      for (ReminderSlot& slot : expand_schedule(slug, schedules[i], zones)) {
        // The cap stops the whole build, even partway through one schedule's slots.
        if (out.size() == kSlotsInAll) return out;
        out.push_back(std::move(slot));
      }
    }
  }
  return out;
}

SlotMap slot_map(std::vector<ReminderSlot> slots) {
  SlotMap out;
  for (ReminderSlot& s : slots) {
    std::string key = s.key;
    out.insert_or_assign(std::move(key), std::move(s));
  }
  return out;
}

// ---- firing times --------------------------------------------------------------------------

namespace {

int month_length(const LocalDay& day) { return days_in_month(day.year(), day.month()); }

// A skip far larger than next_firing's 402-day window, so the loop ends.
constexpr std::int64_t kNever = 1'000'000;

// How many days from `day` to the next day the rule matches: 0 when it matches `day` itself.
// Days in between never match, so skipping them is the same as looking at each.
std::int64_t days_to_match(const ReminderRule& rule, const ReminderSlot& slot, const LocalDay& day) {
  // The rule's day-of-month in day's month (clamped to the month's length).
  auto in_month = [&](int wanted) -> std::int64_t {
    // E.g. wanted 31 in a 30-day month on day 10 gives target 30 and a skip of 20; past the
    // target, the skip goes to the 1st of the next month, where the rule is checked again.
    const int length = month_length(day);
    const int target = std::min(wanted, length);
    if (day.day() <= target) return target - day.day();
    return length - day.day() + 1;  // the first of the next month
  };
  struct Visitor {
    const ReminderSlot& slot;
    const LocalDay& day;
    decltype(in_month)& month_day;
    std::int64_t operator()(const OnceRule&) const {
      // A once slot matches only its start day; after that day it never matches.
      if (!slot.start || day > *slot.start) return kNever;
      return *slot.start - day;
    }
    std::int64_t operator()(const DailyRule&) const { return 0; }
    std::int64_t operator()(const WeekdaysRule& r) const {
      const int wd = static_cast<int>(cctz::get_weekday(day));
      for (int k = 0; k < 7; ++k) {
        // Checks today and the next six weekdays by rotating through the bit set.
        if ((r.days >> ((wd + k) % 7)) & 1u) return k;
      }
      return kNever;
    }
    std::int64_t operator()(const EveryDaysRule& r) const {
      // E.g. every 3 days, with day 7 days after the anchor: past = 1, so the skip is 2.
      if (day < r.anchor) return r.anchor - day;
      const std::int64_t past = (day - r.anchor) % r.every_days;
      return past == 0 ? 0 : r.every_days - past;
    }
    std::int64_t operator()(const MonthlyRule& r) const { return month_day(r.day); }
    std::int64_t operator()(const YearlyRule& r) const {
      if (day.month() == r.month) return month_day(r.day);
      // Outside the wanted month, the walk hops to the 1st of each next month, at most 12 hops a
      // year.
      return month_length(day) - day.day() + 1;
    }
  };
  return std::visit(Visitor{slot, day, in_month}, rule);
}

std::int64_t unix_seconds(const cctz::time_point<cctz::seconds>& tp) { return tp.time_since_epoch().count(); }

// The instant of a local date-time: the earlier one when the hour is repeated; when it is
// skipped, the local time read with the offset in force three hours before it.
std::optional<std::int64_t> resolve_local(const cctz::civil_second& local, const cctz::time_zone& tz) {
  const auto found = tz.lookup(local);
  // For a repeated hour, pre is the earlier instant; for an ordinary time, pre is the only one.
  if (found.kind != cctz::time_zone::civil_lookup::SKIPPED) return unix_seconds(found.pre);
  // For a skipped time, the local time is read with the offset of three hours earlier. E.g. when
  // clocks jump from +1 to +2 at 02:00, local 02:30 becomes 01:30 UTC, i.e. 03:30 new time.
  const auto before = tz.lookup(local - 10800);
  if (before.kind == cctz::time_zone::civil_lookup::SKIPPED) return std::nullopt;
  const int offset = tz.lookup(before.pre).offset;
  // Seconds between the civil time and the civil epoch, less the offset, give Unix seconds.
  return (local - cctz::civil_second(1970, 1, 1, 0, 0, 0)) - offset;
}

}  // namespace

LocalDay local_day(std::int64_t t_ms, const cctz::time_zone& tz) {
  // floor_div makes negative milliseconds fall into the earlier second, and so the right local
  // day.
  return LocalDay(tz.lookup(to_time_point(floor_div(t_ms, 1000))).cs);
}

std::optional<std::int64_t> next_firing(const ReminderSlot& slot, std::int64_t t_ms) {
  // From the day before t's local date to 400 days after it.
  constexpr std::int64_t kDays = 402;
  // The window starts one local day early; any candidate not strictly after t_ms is passed over
  // below.
  const LocalDay first = local_day(t_ms, slot.tz) - 1;
  std::int64_t i = 0;
  while (i < kDays) {
    const LocalDay day = first + i;
    // Days only increase, so the first day past the end settles the answer.
    if (slot.end && day > *slot.end) return std::nullopt;
    if (slot.start && day < *slot.start) {
      i += *slot.start - day;
      continue;
    }
    if (const std::int64_t skip = days_to_match(slot.rule, slot, day); skip > 0) {
      i += skip;
      continue;
    }
    // A time that resolves to nothing, or not strictly after t_ms, moves on to the next day.
    if (const auto at = resolve_local(cctz::civil_second(day) + slot.time, slot.tz); at && *at * 1000 > t_ms) {
      return *at * 1000;
    }
    ++i;
  }
  return std::nullopt;
}

std::optional<Firing> earliest_firing(const SlotMap& slots, std::int64_t t_ms) {
  std::optional<Firing> best;
  for (const auto& [key, slot] : slots) {
    const auto at = next_firing(slot, t_ms);
    // The strict "<" keeps the earlier key on ties; the pointer stays valid only while the map is
    // unchanged.
    if (at && (!best || *at < best->at_ms)) best = Firing{*at, &slot};
  }
  return best;
}

}  // namespace plenfold
