#pragma once
// The platform a build runs as. Its number indexes the availability columns of the
// capability table; its wire form is the name.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace plenfold {

enum class Platform : std::uint8_t { kIos = 0, kAndroid = 1, kMacos = 2, kWindows = 3, kLinux = 4 };

inline constexpr std::size_t kPlatformCount = 5;

inline constexpr std::array<std::string_view, kPlatformCount> kPlatformNames = {"ios", "android", "macos",
                                                                               "windows", "linux"};

constexpr std::string_view platform_name(Platform p) { return kPlatformNames[static_cast<std::size_t>(p)]; }

constexpr std::optional<Platform> platform_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kPlatformCount; ++i) {
    if (kPlatformNames[i] == name) return static_cast<Platform>(i);
  }
  return std::nullopt;
}

}  // namespace plenfold
