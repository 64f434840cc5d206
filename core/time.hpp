#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenfold {

// RFC 3339 in UTC with whole seconds: "2026-03-29T01:30:00Z". Milliseconds are cut.
std::string format_rfc3339(std::int64_t unix_ms);

// Parses an RFC 3339 date-time ("T" or "t" or " " separator, "Z"/"z" or a numeric offset,
// optional fraction). Gives Unix milliseconds (fraction cut to milliseconds).
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace plenfold
