#pragma once
// The shell's version: major, minor and patch, as the program states its own and as an app's
// catalog entry states the least one it needs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenfold {

struct ShellVersion {
  std::uint16_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const ShellVersion&, const ShellVersion&) = default;
  std::string text() const;  // "0.3.4"
};

// The program's own version: exactly three dot-separated parts of 1 to 4 decimal digits, no
// sign, no leading zero unless the part is "0", nothing after the third part.
std::optional<ShellVersion> parse_shell_version(std::string_view text);

// The least version an app needs: three decimal numbers joined by full stops, each at most
// 65535; nothing else.
std::optional<ShellVersion> parse_min_shell_version(std::string_view text);

inline std::string shell_version_text(ShellVersion v) { return v.text(); }

}  // namespace plenfold
