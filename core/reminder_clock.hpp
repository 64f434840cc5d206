#pragma once
// The reminder clock's rules: one pass of its loop over the shared record (which firings are
// due, which were missed and are held, what to save, how long to wait), and how a due
// reminder becomes a notification (text, missed line, id, the shown-ids list).
//
// No thread, lock or clock here: the host's "reminders" thread takes the record's lock, calls
// clock_pass with the system clock's Unix milliseconds and the monotonic clock's milliseconds,
// writes the save job, releases the lock, shows the due reminders and waits on the wake
// signal for the answered time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reminders_wire.hpp"

namespace plenfold {

inline constexpr int kFiringsPerSlot = 8;              // per slot and pass
inline constexpr std::int64_t kHoldMissedMs = 90'000;  // missed "late" firings wait this long
inline constexpr std::size_t kMissedShown = 5;         // at most this many missed at once
inline constexpr std::int64_t kSaveEveryMs = 60'000;
inline constexpr std::int64_t kLongestWaitMs = 10'000;
inline constexpr std::int64_t kShortestWaitMs = 20;
inline constexpr std::size_t kShownIdsKept = 64;

struct ClockPass {
  // In showing order: the ordinary due reminders by instant (then key), then the missed ones
  // by instant.
  std::vector<DueReminder> due;
  std::optional<SaveJob> save;  // write it before releasing the lock
  std::int64_t wait_ms = kLongestWaitMs;
};

// One pass of the loop with the record's lock held: collects what is due at now_ms (Unix),
// moves missed firings of "late" schedules through the pending list (held for 90 s on the
// monotonic clock, or until the next replace), drops everything when the person does not want
// reminders, saves when needed and works out the wait. While reminders are off it only answers
// the 10-second wait. A system clock set behind the last tick finds nothing due and leaves the
// last tick where it was.
ClockPass clock_pass(ReminderState& state, std::int64_t now_ms, std::int64_t mono_now_ms);

// The schedule a slot key belongs to: the key up to its last "#", or the whole key.
std::string_view schedule_of(std::string_view slot_key);

// The missed line's template for a locale, chosen by the exact text; "{time}" marks the time.
std::string_view missed_template(std::string_view locale);

// The notification's text: the missed line (when missed) and a newline, then the title, then a
// newline and the body when the body is not empty.
std::string reminder_text(const DueReminder& due);

// FNV-1a (32-bit) over the slot key and the firing's Unix seconds as 8 little-endian bytes,
// top bit cleared.
std::int32_t reminder_notification_id(std::string_view slot_key, std::int64_t at_ms);

// Records a shown reminder: id -> (slug, path) in the shown ids (the oldest go beyond 64) and
// the last shown.
void record_shown(ReminderState& state, std::int32_t id, const DueReminder& due);

}  // namespace plenfold
