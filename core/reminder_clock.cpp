/*
 * Works out one pass of the reminder loop: which slot firings are due since the last tick, which
 * older firings of "late" schedules were missed and go to a pending list, when that list is
 * released, what gets saved and how long to wait. collect_due and collect_missed split the time
 * since the last tick at the lookback's start. Firings inside the lookback are due; older ones can
 * only be missed, and only on today's local day. The pending list, its monotonic start and the
 * last tick live in ReminderState and carry over between passes. A shown reminder becomes text, an
 * id and an entry in the shown-ids list of the same state.
 */
#include "core/reminder_clock.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "core/hash.hpp"

namespace plenfold {

namespace {

// Rounds toward negative infinity, unlike C++ division: floor_div(-1, 1000) gives -1 where -1 /
// 1000 gives 0, so an instant before the epoch lands in the second it belongs to.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// "HH:MM" of an instant in a zone.
std::string local_hh_mm(std::int64_t at_ms, const cctz::time_zone& tz) {
  // Whole seconds since the Unix epoch; the milliseconds are dropped before formatting in the
  // zone.
  const auto tp = std::chrono::time_point_cast<cctz::seconds>(std::chrono::system_clock::from_time_t(0)) +
                  cctz::seconds(floor_div(at_ms, 1000));
  return cctz::format("%H:%M", tp, tz);
}

// Equal instants fall back to the slot key, so the showing order does not depend on the order of
// the slot map or the pending list.
bool by_instant_then_key(const DueReminder& a, const DueReminder& b) {
  if (a.at_ms != b.at_ms) return a.at_ms < b.at_ms;
  return a.slot.key < b.slot.key;
}

// Step b: the ordinary firings of every slot from `start` up to now.
void collect_due(const SlotMap& slots, std::int64_t start, std::int64_t now, std::vector<DueReminder>& due) {
  // Each slot walks forward from start, and the first firing later than now stops it.
  // kFiringsPerSlot caps the firings taken per slot in one pass, so a wide window cannot add an
  // unbounded number.
  for (const auto& [key, slot] : slots) {
    std::int64_t from = start;
    for (int i = 0; i < kFiringsPerSlot; ++i) {
      const auto t = next_firing(slot, from);
      if (!t || *t > now) break;
      due.push_back(DueReminder{slot, *t, std::nullopt});
      from = *t;
    }
  }
}

// Step c: the latest missed firing of today, per "late" schedule that has nothing due now,
// goes to the pending list (replacing that schedule's entry).
void collect_missed(ReminderState& s, const std::vector<DueReminder>& due, std::int64_t now) {
  // A schedule with a firing already in due is skipped, so one schedule never gets both an
  // ordinary and a missed reminder in a pass. These views point into the keys in due, which
  // outlives this call.
  std::set<std::string_view> fired;
  for (const auto& d : due) fired.insert(schedule_of(d.slot.key));
  // Only firings before the lookback's start are candidates; later ones belong to collect_due.
  const std::int64_t before = now - s.lookback_ms;
  std::map<std::string, DueReminder> latest;  // by schedule
  for (const auto& [key, slot] : s.slots) {
    if (!slot.late) continue;
    const std::string_view schedule = schedule_of(key);
    if (fired.count(schedule) != 0) continue;
    // Today is taken in the slot's own zone, so a firing counts only on the same local day as now.
    const LocalDay today = local_day(now, slot.tz);
    std::int64_t from = s.last_tick_ms;
    for (int i = 0; i < kFiringsPerSlot; ++i) {
      const auto t = next_firing(slot, from);
      if (!t || *t >= before) break;
      if (local_day(*t, slot.tz) == today) {
        auto it = latest.find(std::string(schedule));
        // Several slots of one schedule meet here, one per time, as with pill#08:00 and
        // pill#09:00. Only the latest firing is kept, so 09:00 wins over 08:00.
        if (it == latest.end() || it->second.at_ms < *t) {
          latest.insert_or_assign(std::string(schedule), DueReminder{slot, *t, local_hh_mm(*t, slot.tz)});
        }
      }
      from = *t;
    }
  }
  // A schedule holds at most one pending entry: a newer missed firing overwrites the held one
  // instead of being added beside it.
  for (auto& latest_entry : latest) {
    const std::string& schedule = latest_entry.first;
    auto same = std::find_if(s.pending.begin(), s.pending.end(),
                             [&](const DueReminder& p) { return schedule_of(p.slot.key) == schedule; });
    if (same != s.pending.end()) {
      *same = std::move(latest_entry.second);
    } else {
      s.pending.push_back(std::move(latest_entry.second));
    }
  }
}

// Step 4b: a held entry is still shown when it is of today and its schedule still fires then
// (or it was a one-off whose slot is gone).
bool still_wanted(const ReminderState& s, const DueReminder& entry, std::int64_t now) {
  // An entry held past midnight belongs to another local day and is dropped.
  if (local_day(entry.at_ms, entry.slot.tz) != local_day(now, entry.slot.tz)) return false;
  const auto held = s.slots.find(entry.slot.key);
  // When the slot key is gone, only a one-off rule keeps the entry. A repeating schedule that was
  // removed or moved to another time is dropped.
  if (held == s.slots.end()) return std::holds_alternative<OnceRule>(entry.slot.rule);
  if (!held->second.late) return false;
  // Searches for a firing from one second before the held instant. The schedule still fires then
  // only when the result lands exactly on that instant.
  const auto again = next_firing(held->second, entry.at_ms - 1000);
  return again && *again == entry.at_ms;
}

}  // namespace

// Splits at the last '#', so "notes:a#b#08:00" gives "notes:a#b".
std::string_view schedule_of(std::string_view slot_key) {
  const auto hash = slot_key.rfind('#');
  return hash == std::string_view::npos ? slot_key : slot_key.substr(0, hash);
}

ClockPass clock_pass(ReminderState& s, std::int64_t now, std::int64_t mono) {
  ClockPass out;
  if (!s.enabled) return out;

  // Due firings, only while the clock moves forward.
  std::vector<DueReminder> missed;
  // A clock at or behind the last tick collects nothing and keeps the tick, so firings already
  // shown are not shown again when the clock comes forward.
  if (now > s.last_tick_ms) {
    // Never looks back further than the lookback, however long the gap since the last tick.
    const std::int64_t start = std::max(s.last_tick_ms, now - s.lookback_ms);
    collect_due(s.slots, start, now, out.due);
    // Missed firings are searched only when the gap since the last tick is more than a second
    // longer than the lookback, that is, when there is time before the lookback's start.
    if (s.last_tick_ms < now - s.lookback_ms - 1000) collect_missed(s, out.due, now);
    s.last_tick_ms = now;
  }
  std::sort(out.due.begin(), out.due.end(), by_instant_then_key);

  // The held missed firings.
  if (s.pending.empty()) {
    s.pending_since_mono_ms.reset();
  } else {
    // The hold starts at the first pass that sees a pending entry. It is measured on the monotonic
    // clock, so changes of the system clock do not shorten or stretch it.
    if (!s.pending_since_mono_ms) s.pending_since_mono_ms = mono;
    // A replace after the hold began releases the list at once, and still_wanted then judges the
    // entries against the replaced slots.
    const bool replaced = s.last_replace_mono_ms && *s.last_replace_mono_ms > *s.pending_since_mono_ms;
    if (replaced || mono - *s.pending_since_mono_ms >= kHoldMissedMs) {
      s.pending_since_mono_ms.reset();
      std::vector<DueReminder> taken;
      taken.swap(s.pending);
      for (auto& entry : taken) {
        if (still_wanted(s, entry, now)) missed.push_back(std::move(entry));
      }
      std::stable_sort(missed.begin(), missed.end(), by_instant_then_key);
      // Sorted oldest first, so erasing from the front keeps the latest kMissedShown; with six
      // held, the earliest is dropped.
      if (missed.size() > kMissedShown) missed.erase(missed.begin(), missed.end() - static_cast<std::ptrdiff_t>(kMissedShown));
    } else {
      // While entries are held, the state asks for a refresh.
      s.wants_refresh = true;
    }
  }
  for (auto& m : missed) out.due.push_back(std::move(m));

  // Nobody wants reminders: nothing is shown and nothing is held.
  if (s.user_reported && !s.wanted) {
    out.due.clear();
    s.pending.clear();
    s.pending_since_mono_ms.reset();
  }

  // A due reminder always saves, and so does a state never saved yet. Otherwise a save waits
  // kSaveEveryMs on the monotonic clock: after a save at 50'000, an idle pass at 109'999 does not
  // save and one at 110'000 does.
  if (!out.due.empty() || !s.last_save_mono_ms || mono - *s.last_save_mono_ms >= kSaveEveryMs) {
    out.save = s.save(mono);
  }

  out.wait_ms = kLongestWaitMs;
  // Measured from the last tick, not from now, so after the clock is set back the next firing
  // after the tick decides. A firing at or before now answers the shortest wait.
  if (const auto next = earliest_firing(s.slots, s.last_tick_ms)) {
    out.wait_ms = next->at_ms > now ? std::min(next->at_ms - now, kLongestWaitMs) : kShortestWaitMs;
  }
  // A firing 5 ms away would give 5; this floor raises it to 20.
  out.wait_ms = std::max(out.wait_ms, kShortestWaitMs);
  return out;
}

std::string_view missed_template(std::string_view locale) {
  static constexpr std::pair<std::string_view, std::string_view> kLines[] = {
      {"zh-tw", "錯過於 {time}"},
      {"ar", "فاتك عند {time}"},
      {"bn", "{time}-এ মিস হয়েছে"},
      {"cs", "Zmeškáno v {time}"},
      {"de", "Verpasst um {time}"},
      {"el", "Χάθηκε στις {time}"},
      {"es", "Perdido a las {time}"},
      {"fa", "در {time} از دست رفت"},
      {"fr", "Manqué à {time}"},
      {"he", "הוחמץ ב-{time}"},
      {"hi", "{time} पर छूट गया"},
      {"hu", "Elmulasztva: {time}"},
      {"id", "Terlewat pukul {time}"},
      {"it", "Perso alle {time}"},
      {"ja", "{time}のリマインダーを逃しました"},
      {"ko", "{time}에 놓침"},
      {"mr", "{time} ला चुकले"},
      {"ms", "Terlepas pada {time}"},
      {"nl", "Gemist om {time}"},
      {"pl", "Pominięto o {time}"},
      {"pt", "Perdido às {time}"},
      {"ro", "Ratat la {time}"},
      {"ru", "Пропущено в {time}"},
      {"sv", "Missad {time}"},
      {"ta", "{time}-க்கு தவறியது"},
      {"te", "{time}కి మిస్ అయింది"},
      {"th", "พลาดเมื่อ {time}"},
      {"tr", "Kaçırıldı: {time}"},
      {"uk", "Пропущено о {time}"},
      {"ur", "{time} پر چھوٹ گئی"},
      {"vi", "Đã lỡ lúc {time}"},
      {"zh", "错过于 {time}"},
  };
  // Exact, case-sensitive match, so "pt-BR" or "zh-TW" fall back to the English line.
  for (const auto& [name, line] : kLines) {
    if (name == locale) return line;
  }
  return "Missed at {time}";
}

std::string reminder_text(const DueReminder& due) {
  std::string text = due.slot.title;
  if (!due.slot.body.empty()) text += "\n" + due.slot.body;
  if (!due.missed_time) return text;
  std::string line(missed_template(due.slot.locale));
  // Only the first "{time}" is replaced; its 6 characters give way to the time.
  if (const auto at = line.find("{time}"); at != std::string::npos) line.replace(at, 6, *due.missed_time);
  return line + "\n" + text;
}

std::int32_t reminder_notification_id(std::string_view slot_key, std::int64_t at_ms) {
  std::string bytes(slot_key);
  const auto seconds = static_cast<std::uint64_t>(floor_div(at_ms, 1000));
  // Low byte first, so the id does not depend on the host's byte order.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((seconds >> (8 * i)) & 0xFF));
  // Clearing the top bit keeps the id non-negative as an int32.
  return static_cast<std::int32_t>(fnv1a32(bytes) & 0x7FFFFFFFU);
}

void record_shown(ReminderState& s, std::int32_t id, const DueReminder& due) {
  const auto key = static_cast<std::uint32_t>(id);
  s.shown_ids[key] = ShownReminder{due.slot.app, due.slot.path};
  s.shown_order.push_back(key);
  // Beyond kShownIdsKept, the oldest shows leave the order list first.
  while (s.shown_order.size() > kShownIdsKept) {
    const std::uint32_t old = s.shown_order.front();
    s.shown_order.pop_front();
    // The same id shown again later stays under its newer entry.
    if (std::find(s.shown_order.begin(), s.shown_order.end(), old) == s.shown_order.end()) s.shown_ids.erase(old);
  }
  s.last_shown = LastShown{due.slot.app, due.slot.path, due.at_ms};
}

}  // namespace plenfold
