#pragma once
// How long an app window may sit unfocused or hidden before its page sleeps: the person's
// choice among a few fixed times, kept as "idle-sleep.json" in the data directory:
//   {"minutes":30}
// 0 minutes is never.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace plenfold {

inline constexpr const char* kIdleSleepFile = "idle-sleep.json";
// The file holds one small number; anything longer is refused before parsing.
inline constexpr std::size_t kIdleSleepMaxBytes = 256;

// The choices, in minutes (0: never), and the one that holds until the person picks another.
inline constexpr int kIdleSleepChoices[] = {5, 15, 30, 60, 0};
inline constexpr int kIdleSleepDefaultMinutes = 30;

// Whether `minutes` is one of the choices.
bool is_idle_sleep_choice(std::int64_t minutes);
// The idle time of a choice in milliseconds (0: never).
std::int64_t idle_sleep_ms(int minutes);

// Reads the file's text strictly: one member "minutes", one of the choices; anything else is
// an error and the file is not used.
Result<int> parse_idle_sleep(std::string_view text);
std::string write_idle_sleep(int minutes);

}  // namespace plenfold
