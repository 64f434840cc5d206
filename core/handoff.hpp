#pragma once
// The hand-off value that the launcher gives the shell to pass on to the apps it opens, its
// file "handoff", and the `_pf` query pair that new app and tool windows get.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenfold {

inline constexpr std::string_view kHandoffFile = "handoff";
inline constexpr std::string_view kHandoffParam = "_pf";
// The second token is passed on only while the value is younger than this.
inline constexpr std::int64_t kHandoffFreshMs = 1'800'000;

// "v1." + a token + "." + a token + "." + "0" or "1"; tokens are 8 to 64 ASCII letters,
// digits, "-" and "_".
bool is_handoff_value(std::string_view text);

struct StoredHandoff {
  std::string value;
  std::int64_t set_at_ms = 0;  // Unix ms
  bool operator==(const StoredHandoff&) const = default;
};

// The file: the value, one space, the set time in decimal.
std::string handoff_file_text(const StoredHandoff& h);
// The file's text read back: a hand-off value before the first space and a decimal number
// (an optional "+" first) after it; nothing for any other text.
std::optional<StoredHandoff> parse_handoff_file(std::string_view text);

// The `_pf` value at `now_ms`: "v1." + first token + "." + (second token while fresh) + "."
// + flag.
std::string handoff_parameter(const StoredHandoff& h, std::int64_t now_ms);

// Whether the address's query has a pair named `_pf`.
bool has_handoff_pair(std::string_view address);

// The address of a new app or tool window with the hand-off pair appended to its query;
// unchanged for the person's own apps ("u-" slugs), without a stored value, or when the
// query already has a `_pf` pair.
std::string add_handoff(const std::string& address, std::string_view slug, const std::optional<StoredHandoff>& stored,
                        std::int64_t now_ms);

}  // namespace plenfold
