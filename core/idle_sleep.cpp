/*
 * Reads and writes the idle-sleep choice file and checks minutes against the fixed choices.
 * Reading is strict: size and depth are capped, the root must be an object with exactly the member
 * "minutes", and its value must be an integer in 0 to 1440 that is one of kIdleSleepChoices.
 */
#include "core/idle_sleep.hpp"

#include <algorithm>
#include <iterator>

#include "core/json.hpp"

namespace plenfold {

bool is_idle_sleep_choice(std::int64_t minutes) {
  return std::find(std::begin(kIdleSleepChoices), std::end(kIdleSleepChoices), minutes) != std::end(kIdleSleepChoices);
}

// Widened to 64 bits before multiplying, so the product cannot overflow int.
std::int64_t idle_sleep_ms(int minutes) { return static_cast<std::int64_t>(minutes) * 60 * 1000; }

Result<int> parse_idle_sleep(std::string_view text) {
  auto doc = parse_strict(text, {.max_depth = 2, .max_bytes = kIdleSleepMaxBytes});
  if (!doc) return fail(doc.error());
  const json& root = *doc;
  if (!root.is_object()) return fail("not an object");
  if (auto bad = unknown_member(root, {"minutes"})) return fail("unknown member " + *bad);
  if (!root.contains("minutes")) return fail("no minutes");
  const auto minutes = int_in_range(root["minutes"], 0, 24 * 60);
  if (!minutes || !is_idle_sleep_choice(*minutes)) return fail("minutes is not one of the choices");
  return static_cast<int>(*minutes);
}

std::string write_idle_sleep(int minutes) {
  ordered_json root;
  root["minutes"] = minutes;
  return to_compact(root);
}

}  // namespace plenfold
