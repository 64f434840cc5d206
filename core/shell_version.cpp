/*
 * Parses and prints three-part shell versions through one digit reader: the program's own version
 * allows up to four digits and no leading zeros, an app's minimum any digit count and leading
 * zeros, each part at most 65535.
 */
#include "core/shell_version.hpp"

#include <array>

namespace plenfold {

namespace {

// Reads three dot-separated decimal parts of 1 to `max_digits` digits (leading zeros allowed
// or not), each at most 65535, and nothing after them.
std::optional<ShellVersion> parse_parts(std::string_view text, std::size_t max_digits, bool leading_zeros) {
  std::array<std::uint16_t, 3> parts{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t start = pos;
    std::uint32_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      // Checked after each digit: with four digits allowed, "12345" fails on its fifth; a prior
      // value of at most 65535 keeps value*10+9 within 32 bits.
      if (value > 65535 || pos - start >= max_digits) return std::nullopt;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    if (!leading_zeros && pos - start > 1 && text[start] == '0') return std::nullopt;
    parts[i] = static_cast<std::uint16_t>(value);
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
  }
  if (pos != text.size()) return std::nullopt;
  return ShellVersion{parts[0], parts[1], parts[2]};
}

}  // namespace

std::string ShellVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<ShellVersion> parse_shell_version(std::string_view text) { return parse_parts(text, 4, false); }

std::optional<ShellVersion> parse_min_shell_version(std::string_view text) {
  // Using the text's length as the digit limit leaves only the 65535 cap, so "0007.0.1" reads as
  // 7.0.1.
  return parse_parts(text, text.size(), true);
}

}  // namespace plenfold
