#pragma once
// The reminders record: the file "reminders.json" in which the apps' schedules survive
// restarts, the state shared by the two reminder commands, the reminder clock and the closing
// rules (`ReminderState`), and the commands' own logic (`reminders_replace`,
// `reminders_status`).
//
// ReminderState has no lock, thread or clock of its own. The host keeps it in a
// Guarded<ReminderState> and passes "now" in: Unix milliseconds from the system clock, and
// milliseconds from the monotonic clock (any fixed origin) where the record compares durations.
//
// What the host does with it:
//
// Start-up (once, before the reminder clock starts):
//   auto state = ReminderState::start(data_dir, system_now_ms);   // data_dir: optional path
//   register Guarded<ReminderState>{std::move(state)} beside HostState, plus one wake
//   signal for the clock;
//   start the icon downloads for state.icon_apps(); start the clock thread "reminders".
//   Reading the file is silent: a missing, unreadable or unusable file gives no schedules.
//
// reminders_replace / reminders_status (commands of the launcher only):
//   1. The command channel parses the arguments strictly (repeated members refused) and
//      checks their types; for reminders_replace, check_replace_apps on "apps".
//   2. A caller other than "_launcher": fail with "only the launcher may do this".
//   3. Lock. When the lock is unusable: reminders_replace answers 0 and stores nothing;
//      reminders_status answers ReminderState::status_answer(true) (nothing else is done).
//      When there is no ReminderState at all, reminders_status answers status_answer(false).
//   4. ReminderEffects fx; auto r = guard->reminders_replace(args, mono_now_ms, fx);
//      (or reminders_status). An error is an argument error: reject with its text.
//   5. Still holding the lock: if fx.save, write_atomically(fx.save->path, fx.save->bytes); on
//      failure write ReminderState::save_failure_line(error) to stderr (it ends with a
//      newline). Nothing else happens on failure: the record keeps its new values.
//   6. Release the lock. If fx.wake_clock, raise the clock's wake signal (the counter was
//      already incremented under the lock).
//   7. Start the icon downloads for fx.icon_apps (replace only; may be empty).
//   8. Answer *r.
//
// The clock's pass (core/reminder_clock.hpp) saves through `state.save(mono_now_ms)` with the
// lock held; its job is written as in step 5.
//
// Wake counter: whoever changes the schedules or the enabled flag calls wake() under the lock
// and raises the clock's wake signal after releasing it. A signal raised while the clock is
// busy makes its next wait return at once, so no change is slept through.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/reminders.hpp"
#include "core/result.hpp"

namespace plenfold {

// ---- the file ------------------------------------------------------------------------------

inline constexpr const char* kRemindersFile = "reminders.json";
inline constexpr const char* kReminderIconsDir = "reminder-icons";

struct RemindersFile {
  AppSchedules apps;
  std::optional<std::string> last_poll;
};

// Reads "reminders.json": an object with "apps" (object of arrays; may be missing) and
// "last_poll" (string; may be missing or null), other members ignored, or an array of those two
// values in that order. Nothing when the file is unusable (not JSON, a member of the wrong type,
// an app whose value is not an array). Lists are not cut here.
std::optional<RemindersFile> read_reminders_file(std::string_view text);

// The compact file form: {"apps":{slug:[...],...},"last_poll":"...Z" or null}, apps in byte
// order of their slugs, each schedule value as stored. "{}" if it cannot be written.
std::string write_reminders_file(const AppSchedules& apps, const std::optional<std::string>& last_poll);

// The last tick at start: last_poll clamped to [now - 26 h, now], or now - 15 min when there is
// no last_poll or it is not RFC 3339.
std::int64_t start_tick(const std::optional<std::string>& last_poll, std::int64_t now_ms);

// ---- command arguments ---------------------------------------------------------------------

// The apps of a reminders_replace call after the argument rules: elements whose "app" is not an
// app slug dropped, every object schedule's "late" set to its element's "late", sorted by slug,
// the last element of a slug winning.
using ReplaceApps = std::vector<std::pair<std::string, std::vector<json>>>;
Result<ReplaceApps> read_replace_args(const json& args);
// The shape rules alone for the value of "apps": an array of objects with "app" (string),
// "schedules" (array) and "late" (boolean or null, may be missing). The error names the
// element and member, as in "apps[2]: missing member schedules".
Status check_replace_apps(const json& apps);

struct StatusArgs {
  std::optional<bool> signed_in;
  std::optional<bool> wanted;
  std::optional<std::string> permission;
  std::optional<bool> answered;
  std::optional<std::string> user;
};
// Every member optional; null counts as missing; a value of another type is an error.
Result<StatusArgs> read_status_args(const json& args);

// ---- the shared record ---------------------------------------------------------------------

enum class NotifyPermission { kGranted = 0, kDenied = 1, kOther = 2 };

// A firing that is due (or was missed), with the slot it came from.
struct DueReminder {
  ReminderSlot slot;
  std::int64_t at_ms = 0;
  std::optional<std::string> missed_time;  // "HH:MM" local time of a missed firing
};

struct ShownReminder {
  std::string app;
  std::string path;
};

struct LastShown {
  std::string app;
  std::string path;
  std::int64_t at_ms = 0;
};

struct SaveJob {
  std::filesystem::path path;
  std::string bytes;
};

// What a command asks of the host besides its answer.
struct ReminderEffects {
  std::optional<SaveJob> save;          // write it (lock held); report a failure
  bool wake_clock = false;              // notify the clock's waiters after unlocking
  std::vector<std::string> icon_apps;  // start icon downloads for these slugs
};

struct ReminderState {
  static constexpr std::int64_t kLookbackMs = 900'000;       // 15 minutes
  static constexpr std::int64_t kRefreshAfterMs = 900'000;   // wantsRefresh again after this
  static constexpr std::int64_t kLastPollRangeMs = 93'600'000;  // 26 hours
  static constexpr std::int64_t kHandOverMs = 60'000;  // a refresh asked for is awaited this long

  // Schedules and slots.
  AppSchedules apps;  // as the launcher handed them over, "late" set
  SlotMap slots;      // build_slots of apps
  std::int64_t last_tick_ms = 0;        // firings up to here have been handled (Unix ms)
  std::optional<std::string> last_poll;  // last tick as RFC 3339, written at each save
  bool enabled = false;

  // The launcher is to gather the schedules again (notify.ask, an app window closing).
  bool wants_refresh = false;

  // What the launcher reported.
  std::optional<std::int64_t> last_replace_mono_ms;
  // When an answer last passed the wants-refresh flag on; cleared by the replace.
  std::optional<std::int64_t> refresh_asked_mono_ms;
  bool user_reported = false;       // false until the first reminders_status with signedIn
  std::optional<std::string> user;  // the reported account, or none
  bool signed_in = false;
  bool wanted = false;
  NotifyPermission permission = NotifyPermission::kGranted;
  std::optional<std::int64_t> asked_at_mono_ms;  // set by notify.ask, cleared when answered

  // Files; none without a data directory.
  std::optional<std::filesystem::path> file_path;
  std::optional<std::filesystem::path> icons_dir;

  // The clock's own fields.
  std::uint32_t wake_counter = 0;
  std::int64_t lookback_ms = kLookbackMs;
  std::vector<DueReminder> pending;  // at most one per schedule
  std::optional<std::int64_t> pending_since_mono_ms;
  std::optional<std::int64_t> last_save_mono_ms;
  std::map<std::uint32_t, ShownReminder> shown_ids;  // at most 64, oldest first in shown_order
  std::deque<std::uint32_t> shown_order;
  std::optional<LastShown> last_shown;

  // The zone database that slots are built with; nullptr means the system's.
  const ZoneDatabase* zones = nullptr;

  // Start-up: reads data_dir/"reminders.json" (silently nothing when missing or unusable),
  // cuts every app to its first 400 schedules, sets the last tick from last_poll and builds the
  // slots. Reminders start off.
  static ReminderState start(const std::optional<std::filesystem::path>& data_dir, std::int64_t now_ms,
                             const ZoneDatabase* zones = nullptr);

  // reminders_replace: an error only for malformed arguments. Answers the number of slots now
  // scheduled, or 0 (storing nothing) while reminders are off.
  Result<json> reminders_replace(const json& args, std::int64_t mono_now_ms, ReminderEffects& fx);

  // reminders_status: an error only for malformed arguments. Answers
  // {"count","next","supported","wantsRefresh"}.
  Result<json> reminders_status(const json& args, std::int64_t mono_now_ms, ReminderEffects& fx);

  // The answer of reminders_status when the record is missing (supported false) or its lock is
  // unusable (supported true): count 0, wantsRefresh false, next null.
  static json status_answer(bool supported);

  // What the closing rules ask of the reminders: they are on, and there are slots, or the
  // launcher is to gather the schedules again (the wants-refresh flag, and after it was passed
  // on, until the schedules are handed over or kHandOverMs at most: closing the launcher
  // meanwhile must not end the program before the schedules of an app just closed arrive).
  bool needs_process(std::int64_t mono_now_ms) const;

  // Rebuilds the slots from apps.
  void rebuild_slots();

  // Saving: sets last_poll from the last tick and the last save to now, and gives the bytes to
  // write and where, or nothing without a file path.
  std::optional<SaveJob> save(std::int64_t mono_now_ms);
  // The file bytes of the record as it stands.
  std::string save_text() const;
  // "could not keep the reminders: " + error + "\n".
  static std::string save_failure_line(std::string_view error);

  // Increments the wake counter (wrapping); call with the lock held, notify after unlocking.
  void wake() { ++wake_counter; }

  // The stored apps whose slug is valid: the ones to fetch notification icons for.
  std::vector<std::string> icon_apps() const;

  const ZoneDatabase& zone_database() const { return zones != nullptr ? *zones : ZoneDatabase::system(); }
};

}  // namespace plenfold
