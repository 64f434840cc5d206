#pragma once
// An app's window presentation, read from its catalog entry: kind, chrome, back behaviour,
// orientation, splash colours, title style, banner, full screen, capture protection, pause,
// tabs and menu. A value that fails its rule is ignored and the default stays; only a
// missing name makes the entry unusable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace plenfold {

enum class AppKind : std::uint8_t { kApp, kTool, kGame };
enum class WindowChrome : std::uint8_t { kBar, kRow, kNone };
enum class BackBehaviour : std::uint8_t { kHistory, kClose };
enum class Orientation : std::uint8_t { kLandscape, kPortrait, kAny };
enum class TitleStyle : std::uint8_t { kName, kNone, kIconName };
enum class ItemKind : std::uint8_t { kLink, kEvent, kSection };

// Wire names ("app", "bar", "history", "landscape", "icon-name", "link", ...).
std::string_view wire_name(AppKind v);
std::string_view wire_name(WindowChrome v);
std::string_view wire_name(BackBehaviour v);
std::string_view wire_name(Orientation v);
std::string_view wire_name(TitleStyle v);
std::string_view wire_name(ItemKind v);

struct PresentationTab {
  std::string id;
  std::string label;  // trimmed
  std::string icon;   // one of the icon names
  ItemKind kind = ItemKind::kEvent;  // kLink or kEvent
  std::optional<std::string> href;   // kLink only
  bool operator==(const PresentationTab&) const = default;
};

struct PresentationMenuItem {
  std::string id;
  std::string label;  // trimmed
  ItemKind kind = ItemKind::kEvent;
  std::optional<std::string> href;  // kLink only
  std::optional<std::string> icon;  // one of the icon names, or none
  bool operator==(const PresentationMenuItem&) const = default;
};

struct AppPresentation {
  AppKind kind = AppKind::kApp;
  WindowChrome chrome = WindowChrome::kRow;
  BackBehaviour back = BackBehaviour::kHistory;
  Orientation orientation = Orientation::kAny;
  std::string splash;       // "#rrggbb", lower case
  std::string splash_dark;  // "#rrggbb", lower case
  TitleStyle title = TitleStyle::kIconName;
  bool ad_banner = true;
  bool fullscreen = false;
  bool secure = false;
  bool pause = false;
  std::vector<PresentationTab> tabs;        // empty, or 2 to 5
  std::vector<PresentationMenuItem> menu;   // 0 to 10
  bool operator==(const AppPresentation&) const = default;
};

// What the host knows of an app: the answer of its single app lookup.
struct AppRecord {
  std::string name;                   // display name, as given
  std::vector<std::string> declared;  // the entry's declared capability strings, in order
  AppPresentation presentation;
  bool web_installable = false;       // the entry's "installable" is "web"
  bool operator==(const AppRecord&) const = default;
};

inline constexpr std::string_view kDefaultSplash = "#1b1840";
inline constexpr std::size_t kMaxTabs = 5;
inline constexpr std::size_t kMaxMenuItems = 10;
inline constexpr std::size_t kMaxItemIdChars = 32;
inline constexpr std::size_t kMaxTabLabelChars = 14;
inline constexpr std::size_t kMaxMenuLabelChars = 28;
inline constexpr std::size_t kMaxHrefBytes = 512;

// Nothing when the entry is not an object or has no string "name".
std::optional<AppRecord> parse_presentation(const json& entry);

// The defaults for a kind. `theme_color` is used when it is a valid colour (empty: none);
// `game_category` is the entry's category being "game".
AppPresentation default_presentation(AppKind kind, std::string_view theme_color, bool game_category);

// Darker splash for dark mode: bright colours are scaled down, dark ones kept. Text that is
// not a valid colour comes back unchanged.
std::string darken_splash(std::string_view colour);

// "#" followed by six hexadecimal digits of either case.
bool is_valid_colour(std::string_view s);

// 1 to 512 bytes, starting with "/" but not "//", no backslash, no control character.
bool is_in_app_link(std::string_view href);

// The 161 names a tab's or menu item's icon may take.
std::span<const std::string_view> icon_names();
bool is_icon_name(std::string_view name);

// The default menu of a tool: how-to, faq, about, rate.
const std::vector<PresentationMenuItem>& tool_sections();

// Tab and menu rules on their own (the array's elements, in order).
std::vector<PresentationTab> parse_tabs(const json& tabs);
std::vector<PresentationMenuItem> parse_menu(const json& menu);

}  // namespace plenfold
