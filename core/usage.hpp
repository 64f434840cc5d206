#pragma once
// The usage log: how long each app's window has the keyboard focus and how often a visit
// starts, cut into stretches by `FocusTracker`, appended as lines to "usage.jsonl" and
// turned into daily totals per app by `usage_records`.
//
// Three files keep a crash from losing or doubling a measurement: "usage.jsonl" (the live
// log), "usage.part.jsonl" (the log being aggregated) and "usage.taken.jsonl" (totals waiting
// for the launcher's confirmation). A total's id comes from the first stretch of its bucket,
// so a bucket aggregated again after an interrupted run is recognised and not added twice.
//
// File operations take the data directory; the caller serialises them (the usage lock).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"
#include "core/result.hpp"

namespace plenfold {

inline constexpr std::int64_t kMaxStretchMs = 120'000;          // longer: the machine slept
inline constexpr std::int64_t kMaxFocusPeriodMs = 7'200'000;    // nothing after 2 hours in front
inline constexpr std::int64_t kStretchCapMs = 21'600'000;       // one stretch counts 6 hours at most
inline constexpr std::int64_t kUsageMaxAgeMs = 2'592'000'000;   // 30 days
inline constexpr std::int64_t kUsageFutureSlackMs = 60'000;
inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::size_t kUsageLogCap = 262'144;            // bytes of "usage.jsonl"
inline constexpr std::size_t kMaxUsageRecords = 200;
inline constexpr std::int64_t kCheckpointIntervalMs = 60'000;

inline constexpr std::string_view kUsageLogFile = "usage.jsonl";
inline constexpr std::string_view kUsagePartFile = "usage.part.jsonl";
inline constexpr std::string_view kUsageTakenFile = "usage.taken.jsonl";
inline constexpr std::string_view kUsageTakenTmpFile = "usage.taken.jsonl.tmp";
inline constexpr std::string_view kUsageKnownFile = "usage.known";

// A stretch cut by the tracker: the window label that had the focus, how long, and whether
// it starts a visit.
struct CutStretch {
  std::string label;
  std::int64_t ms = 0;
  bool visit = false;
  bool operator==(const CutStretch&) const = default;
};

// Which window has the focus, on a monotonic clock in milliseconds. Not locked itself: the
// host keeps the one tracker of the process behind its own lock.
class FocusTracker {
 public:
  // A window gained (focused) or lost the focus, or was destroyed (not focused).
  std::optional<CutStretch> focus_changed(std::string_view label, bool focused, std::int64_t now);
  // The periodic cut; the label stays held.
  std::optional<CutStretch> checkpoint(std::int64_t now);

  const std::optional<std::string>& label() const { return label_; }

 private:
  std::optional<CutStretch> cut(std::int64_t now);

  std::optional<std::string> label_;
  std::int64_t started_ = 0;
  std::int64_t checkpoint_ = 0;
  bool visit_ = false;
};

// One line of "usage.jsonl".
struct Stretch {
  std::string app;
  std::int64_t at = 0;   // Unix ms when written
  std::int64_t ms = 0;
  std::int64_t v = 0;    // 1 when the stretch starts a visit (read lines may hold more)
  bool operator==(const Stretch&) const = default;
};

// One day of one app: a line of "usage.taken.jsonl" and an element of the answer.
struct UsageRecord {
  std::string id;
  std::int64_t at = 0;
  std::optional<std::string> app;
  std::int64_t seconds = 0;
  std::int64_t visits = 0;
  bool operator==(const UsageRecord&) const = default;
};

// The app name of a window label: the slug of an app window, the slug after "_tool-", or
// "launcher" for other labels beginning with "_"; then normalised.
std::optional<std::string> usage_app_of_label(std::string_view label);
// "u-..." and "build" give "build"; another name must be an app slug.
std::optional<std::string> normalise_usage_app(std::string_view name);

// {"app":..,"at":..,"ms":..,"v":..} and its newline.
std::string stretch_line(const Stretch& s);
// An object of the four members or an array of the four values; "at" and "ms" are
// non-negative integers, "v" a non-negative integer (a value over 1 is refused later).
std::optional<Stretch> parse_stretch_line(std::string_view line);

// {"id":..,"at":..,"app":..,"seconds":..,"visits":..} without a newline; "app" only when set.
std::string usage_record_line(const UsageRecord& r);
std::optional<UsageRecord> parse_usage_record_line(std::string_view line);
// The id of a bucket whose first stretch is `first`: 16 hexadecimal digits of the FNV-1a
// hash of app + "|" + at + "|" + ms.
std::string usage_record_id(const Stretch& first);

// Writes one cut stretch to "usage.jsonl" with `now_unix_ms` as its "at" (0 before 1970):
// the label is mapped to an app name (nothing is written without one), the line is
// appended in one write unless the log is already over 256 KiB. Failures are reported only
// so that tests can see them; the host ignores them.
enum class StretchWritten { kWritten, kNoApp, kLogFull, kFailed };
StretchWritten write_stretch(const std::filesystem::path& data_dir, const CutStretch& cut, std::int64_t now_unix_ms);

// A focus change and the 60-second checkpoint as the host runs them: the stretch is cut
// under the tracker's lock and written after that lock is released, under the usage lock
// (the host's lock of the usage files, whatever it guards). A broken lock records nothing.
template <class UsageFiles>
void usage_focus_changed(Guarded<FocusTracker>& tracker, Guarded<UsageFiles>& usage_lock,
                         const std::filesystem::path& data_dir, std::string_view label, bool focused,
                         std::int64_t now_monotonic_ms, std::int64_t now_unix_ms) {
  std::optional<CutStretch> cut;
  if (auto t = tracker.lock()) cut = (*t)->focus_changed(label, focused, now_monotonic_ms);
  if (!cut) return;
  if (auto files = usage_lock.lock()) (void)write_stretch(data_dir, *cut, now_unix_ms);
}

template <class UsageFiles>
void usage_checkpoint(Guarded<FocusTracker>& tracker, Guarded<UsageFiles>& usage_lock,
                      const std::filesystem::path& data_dir, std::int64_t now_monotonic_ms, std::int64_t now_unix_ms) {
  std::optional<CutStretch> cut;
  if (auto t = tracker.lock()) cut = (*t)->checkpoint(now_monotonic_ms);
  if (!cut) return;
  if (auto files = usage_lock.lock()) (void)write_stretch(data_dir, *cut, now_unix_ms);
}

// The totals of one snapshot of the log (steps a to e of taking it): buckets per UTC day
// and app in order of their first stretch, those of at least a second.
std::vector<UsageRecord> usage_totals(std::string_view log_text, std::int64_t now_unix_ms);

// The records of "usage.taken.jsonl" that are not older than 30 days (missing or unreadable
// file: none), in the file's order.
std::vector<UsageRecord> read_usage_taken(const std::filesystem::path& data_dir, std::int64_t now_unix_ms);

// Takes in a "usage.part.jsonl" left by an interrupted run, then the live log, and answers
// every total waiting for confirmation. On a write failure the error is the I/O error's text
// and "usage.part.jsonl" stays for the next run.
Result<std::vector<UsageRecord>> usage_records(const std::filesystem::path& data_dir, std::int64_t now_unix_ms);

// Removes the totals with these ids (the launcher has them).
Status usage_done(const std::filesystem::path& data_dir, const std::vector<std::string>& ids, std::int64_t now_unix_ms);

// Sets aside any of the three files that is no regular file of a readable size (start-up
// does this, so the log is written again at once).
void set_aside_unusable_usage_files(const std::filesystem::path& data_dir);

// Deletes the three files; failures are ignored.
void usage_clear(const std::filesystem::path& data_dir);

}  // namespace plenfold
