// The launcher's appearance settings: set_appearance (the theme of every window) and
// set_theme_colors (checked; the desktop's colours stay as they are).

#include <array>

#include "appearance/appearance.hpp"

namespace plenfold::host {

namespace {

std::optional<fw::Theme> theme_of(std::string_view mode) {
  if (mode == "light") return fw::Theme::kLight;
  if (mode == "dark") return fw::Theme::kDark;
  if (mode == "system") return fw::Theme::kSystem;
  return std::nullopt;
}

bool is_rrggbb(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (char c : s.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

constexpr std::array<const char*, 4> kColourArgs = {"accentLight", "accentDark", "barLight", "barDark"};

}  // namespace

void register_appearance_commands(HostContext& ctx) {
  ctx.add_command({.name = "set_appearance",
                    .args = {{"mode", ArgType::kString}},
                    .run = [&ctx](const json& a) -> Answer {
                      const auto& mode = a["mode"].get_ref<const std::string&>();
                      const auto theme = theme_of(mode);
                      if (!theme) return refuse(HostError::message("unknown appearance: " + mode));
                      // The theme is the whole application's: every window follows it.
                      if (auto st = ctx.backend.set_theme(*theme); !st) return refuse(HostError(st.error()));
                      return answer_null();
                    }});
  std::vector<ArgInfo> colours;
  for (const char* name : kColourArgs) colours.push_back({name, ArgType::kString});
  ctx.add_command({.name = "set_theme_colors", .args = std::move(colours), .run = [](const json& a) -> Answer {
                      for (const char* name : kColourArgs) {
                        if (!is_rrggbb(a[name].get_ref<const std::string&>())) {
                          return refuse(HostError::message("theme colours must be #rrggbb"));
                        }
                      }
                      // Window bars on this desktop take the toolkit theme's colours; nothing
                      // else changes.
                      return answer_null();
                    }});
}

}  // namespace plenfold::host
