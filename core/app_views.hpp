#pragma once
// How each app's window is shown, kept per app across starts: its zoom (and, for windows
// that were moved or resized, where and how large). Stored as "app-views.json" in the data
// directory:
//   {"apps":{"notes":{"zoom":125,"window":{"x":40,"y":30,"width":1100,"height":780,"maximized":false}}}}
// Every member is optional; an app with nothing to keep has no entry.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace plenfold {

inline constexpr const char* kAppViewsFile = "app-views.json";
// Larger files are refused before parsing: a few hundred apps fit many times over.
inline constexpr std::size_t kAppViewsMaxBytes = 256u * 1024u;

// The zoom steps, in percent, that zooming in and out moves between.
inline constexpr int kZoomSteps[] = {50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300};
inline constexpr int kZoomDefault = 100;

// The next step in `direction` (+1 in, -1 out) from `percent`; a percent between two steps
// moves to the nearer step on that side; at either end it stays.
int zoom_step(int percent, int direction);

struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool operator==(const WindowPlace&) const = default;
};

struct AppView {
  int zoom = kZoomDefault;
  std::optional<WindowPlace> place;
  bool operator==(const AppView&) const = default;
};

using AppViews = std::map<std::string, AppView>;

// Reads the file's text strictly: unknown or repeated members, a slug that is not a valid
// app slug, a zoom that is not one of the steps and sizes out of range are errors (the whole
// file is then not used).
Result<AppViews> parse_app_views(std::string_view text);
// The file's text; apps whose view is all defaults are left out.
std::string write_app_views(const AppViews& views);

}  // namespace plenfold
