/*
 * Reads and writes the reminders file, checks the arguments of the two reminder commands, and
 * holds the ReminderState logic those commands run. The reader accepts an object form or a short
 * array form, but the writer emits only the object form, so anything written reads back. start
 * loads the file, trims each app, derives the last tick with start_tick and builds the slots.
 * reminders_replace and reminders_status then change the record and hand back what the host must
 * still do (save bytes, wake the clock, fetch icons) in ReminderEffects. Every save first stamps
 * last_poll from last_tick_ms, so the file always records where the clock stood.
 */
#include "core/reminders_wire.hpp"

#include <algorithm>

#include "core/files.hpp"
#include "core/slug.hpp"
#include "core/time.hpp"

namespace plenfold {

namespace fs = std::filesystem;

// ---- the file ------------------------------------------------------------------------------

namespace {

// Our own file may hold schedule values as deep as the launcher's arguments allow, and must
// read back whatever was written.
constexpr std::size_t kFileDepth = 1024;

// Any value that is not an array makes the whole object unusable; members already added stay in
// out, but the caller then drops out entirely.
bool read_apps(const json& v, AppSchedules& out) {
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it->is_array()) return false;
    // The elements are taken as they are: schedule contents are not checked here.
    out.emplace(it.key(), it->get<std::vector<json>>());
  }
  return true;
}

// Null and a missing member both leave out empty. Any string is kept, even one that is not a time;
// start_tick later treats an unparsable value like a missing one.
bool read_last_poll(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Indent -1 gives the compact one-line form. error_handler_t::replace swaps bytes that are not
// UTF-8 instead of throwing, so one bad string does not cost the whole file.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::optional<RemindersFile> read_reminders_file(std::string_view text) {
  // The depth limit matches kFileDepth, so schedule values nested as deep as the writer allowed
  // still parse.
  auto parsed = parse_strict(text, StrictOptions{kFileDepth, true});
  if (!parsed) return std::nullopt;
  const json& v = *parsed;
  RemindersFile out;
  // Object form: members other than apps and last_poll are ignored, and a missing apps gives no
  // schedules.
  if (v.is_object()) {
    if (const auto a = v.find("apps"); a != v.end() && !read_apps(*a, out.apps)) return std::nullopt;
    if (const auto p = v.find("last_poll"); p != v.end() && !read_last_poll(*p, out.last_poll)) return std::nullopt;
    return out;
  }
  // Array form: [], [apps] or [apps, last_poll]. Three or more elements, or any other top-level
  // type such as a bare string, is unusable.
  if (v.is_array() && v.size() <= 2) {
    if (!v.empty() && !read_apps(v[0], out.apps)) return std::nullopt;
    if (v.size() == 2 && !read_last_poll(v[1], out.last_poll)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// The text is assembled by hand around individually dumped values. Apps come out in AppSchedules'
// iteration order, and every value goes through dump, so the result is the same compact form the
// reader accepts.
std::string write_reminders_file(const AppSchedules& apps, const std::optional<std::string>& last_poll) {
  try {
    std::string out = "{\"apps\":{";
    bool first_app = true;
    for (const auto& [slug, schedules] : apps) {
      if (!first_app) out += ',';
      first_app = false;
      // The slug is dumped as a JSON string, so quotes and escapes in it stay valid.
      out += dump(json(slug));
      out += ":[";
      for (std::size_t i = 0; i < schedules.size(); ++i) {
        if (i > 0) out += ',';
        out += dump(schedules[i]);
      }
      out += ']';
    }
    out += "},\"last_poll\":";
    // With no last_poll the member is written as null, which the reader treats as missing.
    out += last_poll ? dump(json(*last_poll)) : std::string("null");
    out += '}';
    return out;
  } catch (const std::exception&) {
    return "{}";
  }
}

// Example: with now 2025-03-08T12:00Z, a last_poll a week old clamps to now minus 26 h
// (2025-03-07T10:00Z), one ahead of the clock clamps to now, and a missing or unparsable one gives
// now minus 15 min (11:45Z).
std::int64_t start_tick(const std::optional<std::string>& last_poll, std::int64_t now_ms) {
  const auto parsed = last_poll ? parse_rfc3339(*last_poll) : std::nullopt;
  if (!parsed) return now_ms - ReminderState::kLookbackMs;
  return std::clamp(*parsed, now_ms - ReminderState::kLastPollRangeMs, now_ms);
}

// ---- command arguments ---------------------------------------------------------------------

namespace {

// Every argument error of both commands carries the prefix "invalid arguments: ".
Unexpected<std::string> bad_args(const std::string& what) { return fail("invalid arguments: " + what); }

}  // namespace

// Checks each element in order: app, then schedules, then late. A null app or schedules counts as
// missing. The first failure is returned and names the element index and member.
Status check_replace_apps(const json& apps) {
  if (!apps.is_array()) return fail("apps: expected an array, found " + json_type_name(apps));
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const json& e = apps[i];
    const std::string at = "apps[" + std::to_string(i) + "]";
    if (!e.is_object()) return fail(at + ": expected an object, found " + json_type_name(e));
    const auto app = e.find("app");
    const auto schedules = e.find("schedules");
    const auto late = e.find("late");
    if (app == e.end() || app->is_null()) return fail(at + ": missing member app");
    if (!app->is_string()) return fail(at + ".app: expected a string, found " + json_type_name(*app));
    if (schedules == e.end() || schedules->is_null()) return fail(at + ": missing member schedules");
    if (!schedules->is_array()) {
      return fail(at + ".schedules: expected an array, found " + json_type_name(*schedules));
    }
    // late may be missing or null. Any other type than boolean is refused.
    if (late != e.end() && !late->is_null() && !late->is_boolean()) {
      return fail(at + ".late: expected a boolean, found " + json_type_name(*late));
    }
  }
  return {};
}

// The shape check runs over every element before any is used. An element whose slug would be
// dropped is therefore still refused when its shape is wrong.
Result<ReplaceApps> read_replace_args(const json& args) {
  if (!args.is_object()) return bad_args("expected an object");
  const auto apps = args.find("apps");
  if (apps == args.end() || apps->is_null()) return bad_args("missing member apps");
  if (auto st = check_replace_apps(*apps); !st) return bad_args(st.error());
  ReplaceApps out;
  for (const json& e : *apps) {
    // check_replace_apps has already guaranteed that app is a string and schedules an array, so
    // these lookups and get_ref do not fail.
    const json& app = e["app"];
    const json& schedules = e["schedules"];
    const auto late = e.find("late");
    const std::string& slug = app.get_ref<const std::string&>();
    // An element whose app is not an app slug is skipped silently, not reported as an error.
    if (!is_app_slug(slug)) continue;
    // A missing or null late counts as false.
    const bool is_late = late != e.end() && late->is_boolean() && late->get<bool>();
    std::vector<json> list = schedules.get<std::vector<json>>();
    for (json& s : list) {
      // This overwrites any late the schedule itself carried. Non-object schedules such as strings
      // or numbers stay unchanged.
      if (s.is_object()) s["late"] = is_late;
    }
    out.emplace_back(slug, std::move(list));
  }
  // Stable by slug, then keep the last element of every slug.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Example: pills[p1] followed by pills[p2,p3] sit next to each other in their given order after
  // the stable sort. The second one replaces the first here, leaving pills[p2,p3].
  ReplaceApps kept;
  for (auto& e : out) {
    if (!kept.empty() && kept.back().first == e.first) {
      kept.back() = std::move(e);
    } else {
      kept.push_back(std::move(e));
    }
  }
  return kept;
}

Result<StatusArgs> read_status_args(const json& args) {
  if (!args.is_object()) return bad_args("expected an object");
  StatusArgs out;
  // Returns false only for a value of the wrong type. A missing or null member leaves the optional
  // empty.
  auto boolean = [&](const char* name, std::optional<bool>& into) -> bool {
    const auto it = args.find(name);
    if (it == args.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    into = it->get<bool>();
    return true;
  };
  auto text = [&](const char* name, std::optional<std::string>& into) -> bool {
    const auto it = args.find(name);
    if (it == args.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  // Members are checked in a fixed order, and only the first bad one is reported.
  if (!boolean("signedIn", out.signed_in)) return bad_args("signedIn must be a boolean");
  if (!boolean("wanted", out.wanted)) return bad_args("wanted must be a boolean");
  if (!text("permission", out.permission)) return bad_args("permission must be a string");
  if (!boolean("answered", out.answered)) return bad_args("answered must be a boolean");
  if (!text("user", out.user)) return bad_args("user must be a string");
  return out;
}

// ---- the shared record ---------------------------------------------------------------------

ReminderState ReminderState::start(const std::optional<fs::path>& data_dir, std::int64_t now_ms,
                                   const ZoneDatabase* zones) {
  ReminderState s;
  // zones is set before rebuild_slots, because zone_database reads it while the slots are built.
  s.zones = zones;
  // Without a data directory there are no file paths, so save later produces no job.
  if (data_dir) {
    s.file_path = *data_dir / kRemindersFile;
    s.icons_dir = *data_dir / kReminderIconsDir;
    // A read or parse failure leaves apps and last_poll empty, without any message.
    if (auto text = read_file(*s.file_path)) {
      if (auto file = read_reminders_file(*text)) {
        s.apps = std::move(file->apps);
        s.last_poll = std::move(file->last_poll);
      }
    }
  }
  // Only the first kSchedulesPerApp entries of each app are kept; the rest are discarded.
  for (auto& [slug, list] : s.apps) {
    if (list.size() > kSchedulesPerApp) list.resize(kSchedulesPerApp);
  }
  // last_poll may come from the file or be empty; start_tick covers both.
  s.last_tick_ms = start_tick(s.last_poll, now_ms);
  // Slots must follow apps. Every change to apps in this file is followed by this call or by
  // clearing the slots.
  s.rebuild_slots();
  return s;
}

// Replaces the slots wholesale from apps, using the zone database chosen at start.
void ReminderState::rebuild_slots() { slots = slot_map(build_slots(apps, zone_database())); }

// While reminders are off, the arguments are still checked and malformed ones fail. Nothing is
// stored, saved or woken, but icon_apps still reports the stored apps.
Result<json> ReminderState::reminders_replace(const json& args, std::int64_t mono_now_ms, ReminderEffects& fx) {
  auto given = read_replace_args(args);
  if (!given) return fail(given.error());
  if (enabled) {
    // A replace is total: apps missing from the new list lose all their schedules.
    apps.clear();
    for (auto& [slug, list] : *given) apps.insert_or_assign(std::move(slug), std::move(list));
    rebuild_slots();
    // The replace time drives the 15-minute wantsRefresh timer. Clearing refresh_asked_mono_ms
    // ends the wait that needs_process keeps for a requested refresh.
    last_replace_mono_ms = mono_now_ms;
    refresh_asked_mono_ms.reset();
    // save also stamps last_poll, so the file written carries the current tick.
    fx.save = save(mono_now_ms);
    wake();
    fx.wake_clock = true;
  }
  fx.icon_apps = icon_apps();
  // The answer counts slots, not schedules: one daily schedule with two times yields 2.
  return json(enabled ? slots.size() : 0);
}

Result<json> ReminderState::reminders_status(const json& args, std::int64_t mono_now_ms, ReminderEffects& fx) {
  auto given = read_status_args(args);
  if (!given) return fail(given.error());
  const StatusArgs& a = *given;
  // Without signedIn, none of the reported fields change; only the refresh decision below runs.
  if (a.signed_in) {
    if (*a.signed_in) {
      // Only a switch from off to on wakes the clock, so a repeated report does nothing.
      if (!enabled) {
        enabled = true;
        wake();
        fx.wake_clock = true;
      }
    } else if (!apps.empty() || enabled) {
      // Signing out forgets every schedule and everything the clock held.
      enabled = false;
      apps.clear();
      slots.clear();
      pending.clear();
      pending_since_mono_ms.reset();
      shown_ids.clear();
      shown_order.clear();
      last_shown.reset();
      last_replace_mono_ms.reset();
      fx.save = save(mono_now_ms);
      wake();
      fx.wake_clock = true;
    } else {
      enabled = false;
    }
    // A missing permission counts as granted. The comparison is case-sensitive, so "Denied" gives
    // kOther.
    if (!a.permission || *a.permission == "granted") {
      permission = NotifyPermission::kGranted;
    } else if (*a.permission == "denied") {
      permission = NotifyPermission::kDenied;
    } else {
      permission = NotifyPermission::kOther;
    }
    user_reported = true;
    // user is replaced even when the call has none, which clears a previously reported user.
    user = a.user;
    signed_in = *a.signed_in;
    // Only an explicit false makes wanted false; a missing value counts as true.
    wanted = a.wanted != false;
    // A missing or false answered keeps asked_at_mono_ms as it is.
    if (a.answered == true) asked_at_mono_ms.reset();
  }

  bool refresh;
  // The flag is passed on only while reminders are on; while they are off it stays set. Otherwise
  // refresh is asked when there was no replace yet, or the last one is more than kRefreshAfterMs
  // old. Example: after a replace at 5,000,000, the answer is false at 5,900,000 and true at
  // 5,900,001. Signing out resets last_replace_mono_ms, so the answer becomes true.
  if (enabled && wants_refresh) {
    wants_refresh = false;
    refresh_asked_mono_ms = mono_now_ms;
    refresh = true;
  } else {
    refresh = !last_replace_mono_ms || mono_now_ms - *last_replace_mono_ms > kRefreshAfterMs;
  }
  // Starts from the fixed answer shape and overwrites its values.
  json answer = status_answer(true);
  answer["count"] = slots.size();
  answer["wantsRefresh"] = refresh;
  // next stays null unless earliest_firing finds a firing from the last tick on.
  if (const auto next = earliest_firing(slots, last_tick_ms)) answer["next"] = format_rfc3339(next->at_ms);
  return answer;
}

// Example: refresh asked at m keeps this true through m+59,999 and no longer at m+60,000, unless
// slots exist or the flag is set again.
bool ReminderState::needs_process(std::int64_t mono_now_ms) const {
  if (!enabled) return false;
  const bool awaited = refresh_asked_mono_ms && mono_now_ms - *refresh_asked_mono_ms < kHandOverMs;
  return wants_refresh || awaited || !slots.empty();
}

json ReminderState::status_answer(bool supported) {
  return json{{"supported", supported}, {"count", 0}, {"wantsRefresh", false}, {"next", nullptr}};
}

// last_poll and last_save_mono_ms are updated even without a file path, so the record's last_poll
// always follows the tick.
std::optional<SaveJob> ReminderState::save(std::int64_t mono_now_ms) {
  last_poll = format_rfc3339(last_tick_ms);
  last_save_mono_ms = mono_now_ms;
  if (!file_path) return std::nullopt;
  return SaveJob{*file_path, save_text()};
}

std::string ReminderState::save_text() const { return write_reminders_file(apps, last_poll); }

std::string ReminderState::save_failure_line(std::string_view error) {
  return "could not keep the reminders: " + std::string(error) + "\n";
}

// Stored slugs that are not valid, for example ones loaded from the file, are skipped.
std::vector<std::string> ReminderState::icon_apps() const {
  std::vector<std::string> out;
  for (const auto& [slug, list] : apps) {
    if (is_app_slug(slug)) out.push_back(slug);
  }
  return out;
}

}  // namespace plenfold
