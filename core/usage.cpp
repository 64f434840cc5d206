/*
 * Turns focus changes into usage totals per app and day. FocusTracker cuts the time a label held
 * focus into stretches, and write_stretch appends each one as a JSON line to a capped log.
 * usage_records then renames that log to a part snapshot and folds its stretches through
 * usage_totals into day-and-app totals. It merges them by id into the totals kept in the taken
 * file, writes that file, and deletes the snapshot. usage_done drops the totals whose ids the
 * caller has confirmed, so the three files in the data directory are the only state shared between
 * calls.
 */
#include "core/usage.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/kill_point.hpp"
#include "core/record_file.hpp"
#include "core/slug.hpp"

namespace plenfold {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// Far above what the capped log and the 200 totals can reach; a larger file is not ours.
constexpr std::size_t kMaxReadBytes = 16u << 20;
constexpr StrictOptions kLineParse{8, true};

// Only clamps at the top, so it relies on b being non-negative, as the millisecond counts it adds
// are; for a = kInt64Max - 5 and b = 10 it returns kInt64Max instead of wrapping.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return a > kInt64Max - b ? kInt64Max : a + b; }

// How every written stretch and total begins: where a record glued to a torn line starts.
constexpr std::string_view kStretchHead = "{\"app\":";
constexpr std::string_view kTotalHead = "{\"id\":";

std::optional<std::int64_t> non_negative(const json& v) { return int_in_range(v, 0, kInt64Max); }

// Each record takes its own line ending in '\n', because usage_record_line adds none.
std::string taken_text(const std::vector<UsageRecord>& records) {
  std::string text;
  for (const auto& r : records) {
    text += usage_record_line(r);
    text.push_back('\n');
  }
  return text;
}

// Step g: the totals replace "usage.taken.jsonl" whole, or delete it when there are none.
Status write_taken(const fs::path& dir, const std::vector<UsageRecord>& records) {
  if (records.empty()) return record_file::remove_if_present(dir / kUsageTakenFile);
  return record_file::replace(dir / kUsageTakenFile, dir / kUsageTakenTmpFile, taken_text(records));
}

// Totals for one app on one day: id comes from the bucket's first stretch, at is the latest
// stretch time, ms is the summed time, and visits is the number of stretches that began a focus.
struct Bucket {
  std::string id;
  std::string app;
  std::int64_t at = 0;
  std::int64_t ms = 0;
  std::int64_t visits = 0;
};

}  // namespace

// A line that does not parse makes the callback return false; lines that parse but are out of
// range, or name no known app, return true and are skipped. Totals come out in the order their
// bucket was first met.
std::vector<UsageRecord> usage_totals(std::string_view text, std::int64_t now) {
  std::vector<Bucket> buckets;
  std::map<std::pair<std::int64_t, std::string>, std::size_t> index;
  record_file::for_each_line(text, kStretchHead, [&](std::string_view line) {
    auto s = parse_stretch_line(line);
    if (!s) return false;
    auto app = normalise_usage_app(s->app);
    if (!app) return true;
    // Drops stretches too far in the future or older than the kept age; v above 1 is rejected, so
    // each stretch counts as zero or one visit.
    if (s->at > now + kUsageFutureSlackMs || s->at < now - kUsageMaxAgeMs || s->v > 1) return true;
    s->app = std::move(*app);
    s->ms = std::min(s->ms, kStretchCapMs);
    const std::int64_t day = s->at / kDayMs;
    // The key is (day, app). The id is derived from the first stretch of the bucket, so reading
    // the same log again gives the same ids, and usage_records can drop totals it already holds.
    auto [it, fresh] = index.try_emplace({day, s->app}, buckets.size());
    if (fresh) buckets.push_back(Bucket{usage_record_id(*s), s->app, s->at, 0, 0});
    Bucket& b = buckets[it->second];
    b.ms = saturating_add(b.ms, s->ms);
    b.at = std::max(b.at, s->at);
    b.visits += s->v;
    return true;
  });
  std::vector<UsageRecord> out;
  for (auto& b : buckets) {
    // Buckets under one second are dropped and the rest are truncated to whole seconds; stretches
    // of 600 ms and 700 ms for one app on one day sum to 1300 ms, giving 1 second, while either
    // alone is dropped.
    if (b.ms < 1000) continue;
    out.push_back(UsageRecord{std::move(b.id), b.at, std::move(b.app), b.ms / 1000, b.visits});
  }
  return out;
}

// --- focus ---------------------------------------------------------------------------------

std::optional<CutStretch> FocusTracker::cut(std::int64_t now) {
  if (!label_) return std::nullopt;
  // A clock that goes backwards gives zero here. The checkpoint moves on even when the stretch is
  // then rejected, so that time is never counted later.
  const std::int64_t elapsed = std::max<std::int64_t>(0, now - checkpoint_);
  checkpoint_ = now;
  // Also stops cutting once the whole focus period, measured from started_, exceeds its limit.
  if (elapsed < 1 || elapsed > kMaxStretchMs || now - started_ > kMaxFocusPeriodMs) return std::nullopt;
  CutStretch c{*label_, elapsed, visit_};
  // The visit is reported only with the first stretch cut after focus began.
  visit_ = false;
  return c;
}

std::optional<CutStretch> FocusTracker::focus_changed(std::string_view label, bool focused, std::int64_t now) {
  // Refocusing the label already held changes nothing; losing focus on it ends its stretch and
  // clears the label.
  if (label_ && *label_ == label) {
    if (focused) return std::nullopt;
    auto c = cut(now);
    label_.reset();
    return c;
  }
  // Unfocus of a label that is not current is ignored. A new focus first closes the previous
  // label's stretch, and that stretch is returned.
  if (!focused) return std::nullopt;
  auto c = cut(now);
  label_ = std::string(label);
  started_ = checkpoint_ = now;
  visit_ = true;
  return c;
}

// Lets a caller cut the current stretch periodically without a change of focus.
std::optional<CutStretch> FocusTracker::checkpoint(std::int64_t now) { return cut(now); }

// --- lines ---------------------------------------------------------------------------------

std::optional<std::string> normalise_usage_app(std::string_view name) {
  // Names starting with "u-" are folded into "build" together with "build" itself; anything else
  // must be an app slug, or it is not counted.
  if (name.substr(0, 2) == "u-" || name == "build") return std::string("build");
  if (is_app_slug(name)) return std::string(name);
  return std::nullopt;
}

std::optional<std::string> usage_app_of_label(std::string_view label) {
  constexpr std::string_view kTool = "_tool-";
  // "_tool-x" counts under x, and every other label starting with '_' counts under "launcher".
  if (label.substr(0, kTool.size()) == kTool) return normalise_usage_app(label.substr(kTool.size()));
  if (label.substr(0, 1) == "_") return std::string("launcher");
  return normalise_usage_app(label);
}

std::string stretch_line(const Stretch& s) {
  ordered_json o;
  o["app"] = s.app;
  o["at"] = s.at;
  o["ms"] = s.ms;
  o["v"] = s.v;
  return to_compact(o) + "\n";
}

// Accepts an object holding the keys app, at, ms and v, where other keys are ignored, or a
// four-element array in that order. The three numbers must be non-negative integers.
std::optional<Stretch> parse_stretch_line(std::string_view line) {
  auto parsed = parse_strict(line, kLineParse);
  if (!parsed) return std::nullopt;
  const json& v = *parsed;
  const json *app, *at, *ms, *visit;
  if (v.is_object()) {
    auto a = v.find("app"), t = v.find("at"), m = v.find("ms"), vi = v.find("v");
    if (a == v.end() || t == v.end() || m == v.end() || vi == v.end()) return std::nullopt;
    app = &*a, at = &*t, ms = &*m, visit = &*vi;
  } else if (v.is_array() && v.size() == 4) {
    app = &v[0], at = &v[1], ms = &v[2], visit = &v[3];
  } else {
    return std::nullopt;
  }
  if (!app->is_string()) return std::nullopt;
  auto a = non_negative(*at), m = non_negative(*ms), vi = non_negative(*visit);
  if (!a || !m || !vi) return std::nullopt;
  return Stretch{app->get<std::string>(), *a, *m, *vi};
}

std::string usage_record_line(const UsageRecord& r) {
  ordered_json o;
  o["id"] = r.id;
  o["at"] = r.at;
  if (r.app) o["app"] = *r.app;
  o["seconds"] = r.seconds;
  o["visits"] = r.visits;
  return to_compact(o);
}

std::optional<UsageRecord> parse_usage_record_line(std::string_view line) {
  auto parsed = parse_strict(line, kLineParse);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& v = *parsed;
  auto id = v.find("id"), at = v.find("at"), app = v.find("app"), sec = v.find("seconds"), vis = v.find("visits");
  if (id == v.end() || at == v.end() || sec == v.end() || vis == v.end() || !id->is_string()) return std::nullopt;
  UsageRecord r;
  r.id = id->get<std::string>();
  // Unlike at in a stretch, a total's at may be negative.
  auto a = int_in_range(*at, std::numeric_limits<std::int64_t>::min(), kInt64Max);
  auto s = non_negative(*sec), n = non_negative(*vis);
  if (!a || !s || !n) return std::nullopt;
  r.at = *a;
  r.seconds = *s;
  r.visits = *n;
  // A null app reads the same as an absent one; any other non-string fails the whole line.
  if (app != v.end() && !app->is_null()) {
    if (!app->is_string()) return std::nullopt;
    r.app = app->get<std::string>();
  }
  return r;
}

// The id is the 64-bit FNV-1a hash of "app|at|ms" for the bucket's first stretch, written as 16
// hex digits.
std::string usage_record_id(const Stretch& first) {
  return hex16(fnv1a64(first.app + "|" + std::to_string(first.at) + "|" + std::to_string(first.ms)));
}

// --- files ---------------------------------------------------------------------------------

StretchWritten write_stretch(const fs::path& data_dir, const CutStretch& cut, std::int64_t now_unix_ms) {
  // A label that maps to no app writes nothing. The stretch is stamped with the write time,
  // clamped at 0, not with the time of its cut.
  auto app = usage_app_of_label(cut.label);
  if (!app) return StretchWritten::kNoApp;
  const Stretch s{std::move(*app), std::max<std::int64_t>(0, now_unix_ms), cut.ms, cut.visit ? 1 : 0};
  switch (record_file::append_capped(data_dir / kUsageLogFile, stretch_line(s), kUsageLogCap, false)) {
    case record_file::Appended::kWritten: return StretchWritten::kWritten;
    case record_file::Appended::kTooLarge: return StretchWritten::kLogFull;
    case record_file::Appended::kFailed: break;
  }
  return StretchWritten::kFailed;
}

std::vector<UsageRecord> read_usage_taken(const fs::path& data_dir, std::int64_t now_unix_ms) {
  std::vector<UsageRecord> out;
  // An unreadable or oversized file counts as no totals.
  auto text = record_file::read_or_empty(data_dir / kUsageTakenFile, kMaxReadBytes);
  if (!text) return out;
  record_file::for_each_line(*text, kTotalHead, [&](std::string_view line) {
    auto r = parse_usage_record_line(line);
    if (!r) return false;
    // Totals older than the kept age are dropped here, so the next write_taken removes them from
    // the file.
    if (r->at >= now_unix_ms - kUsageMaxAgeMs) out.push_back(std::move(*r));
    return true;
  });
  return out;
}

Result<std::vector<UsageRecord>> usage_records(const fs::path& data_dir, std::int64_t now_unix_ms) {
  std::vector<UsageRecord> taken = read_usage_taken(data_dir, now_unix_ms);
  std::set<std::string, std::less<>> ids;
  for (const auto& r : taken) ids.insert(r.id);
  const fs::path part = data_dir / kUsagePartFile;
  // Pass 1 takes a snapshot an interrupted run left behind; pass 2 the live log.
  for (int pass = 1; pass <= 2; ++pass) {
    if (pass == 2) {
      PLENFOLD_KILL_POINT("records: rename log");
      const fs::path log = data_dir / kUsageLogFile;
      // When the rename fails, for example when there is no log yet, only the snapshot from pass 1
      // is taken.
      if (std::rename(log.c_str(), part.c_str()) != 0) break;
      PLENFOLD_KILL_POINT("records: log renamed");
    }
    auto text = record_file::read_or_empty(part, kMaxReadBytes);
    if (!text) return fail(text.error());
    for (auto& r : usage_totals(*text, now_unix_ms)) {
      // A total whose id is already held is skipped, so a snapshot read twice adds nothing.
      if (ids.insert(r.id).second) taken.push_back(std::move(r));
    }
    // Keeps the last kMaxUsageRecords entries, which drops the older taken totals first, and
    // rebuilds ids so they match what remains.
    if (taken.size() > kMaxUsageRecords) {
      taken.erase(taken.begin(), taken.end() - static_cast<std::ptrdiff_t>(kMaxUsageRecords));
      ids.clear();
      for (const auto& r : taken) ids.insert(r.id);
    }
    // The totals are written before the snapshot is removed; a crash in between leaves a snapshot
    // whose ids are already taken, so pass 1 of the next run adds nothing from it.
    if (auto st = write_taken(data_dir, taken); !st) return fail(st.error());
    // The snapshot must not be taken again: once the launcher has confirmed its totals, their
    // ids are gone and its stretches would count twice. When it cannot be deleted it is
    // emptied; when that fails too, the command fails and the live log is left alone.
    if (auto removed = record_file::remove_if_present(part); !removed) {
      if (auto emptied = record_file::empty_if_present(part); !emptied) return fail(removed.error());
    }
  }
  return taken;
}

Status usage_done(const fs::path& data_dir, const std::vector<std::string>& ids, std::int64_t now_unix_ms) {
  // Ids that are not taken are ignored. Expired totals are also dropped by the read, so the
  // rewrite can delete the file.
  const std::set<std::string, std::less<>> done(ids.begin(), ids.end());
  std::vector<UsageRecord> taken = read_usage_taken(data_dir, now_unix_ms);
  std::erase_if(taken, [&](const UsageRecord& r) { return done.count(r.id) != 0; });
  return write_taken(data_dir, taken);
}

void set_aside_unusable_usage_files(const fs::path& data_dir) {
  // Errors are ignored: each file is checked on its own.
  for (std::string_view name : {kUsageLogFile, kUsagePartFile, kUsageTakenFile}) {
    (void)set_aside_if_unusable(data_dir / name, kMaxReadBytes);
  }
}

void usage_clear(const fs::path& data_dir) {
  for (std::string_view name : {kUsageLogFile, kUsagePartFile, kUsageTakenFile}) {
    const fs::path path = data_dir / name;
    // What cannot be deleted (a directory in the file's place) is set aside instead, so the
    // log starts over.
    if (auto st = record_file::remove_if_present(path); !st) (void)set_aside(path, st.error());
  }
}

}  // namespace plenfold
