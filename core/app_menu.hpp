#pragma once
// The menu bar of app and tool windows as plain data, the identifiers of its entries, and the
// scripts its entries run in the window's page. The bar's entries are also the window's
// keyboard shortcuts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/presentation.hpp"

namespace plenfold {

enum class WindowKind : std::uint8_t { kLauncher, kApp, kTool };

// The window a label names: "_launcher"; "_tool-" followed by a valid slug (a tool window of
// that slug); any other valid slug (the app window of that slug). Any other label names no
// kind.
struct ShellWindow {
  WindowKind kind = WindowKind::kApp;
  std::string slug;  // empty for the launcher
  bool operator==(const ShellWindow&) const = default;
};
std::optional<ShellWindow> shell_window_of_label(std::string_view label);

// "pf" + "|" + label + "|" + action + "|" + argument.
std::string menu_entry_id(std::string_view label, std::string_view action, std::string_view argument = {});

// One entry of the bar. Titles are the text shown, taken as written (no mnemonics).
struct WindowMenuEntry {
  std::string id;
  std::string title;
  std::string accelerator;  // empty for none
  bool operator==(const WindowMenuEntry&) const = default;
};
struct WindowMenuGroup {
  std::string title;
  std::vector<WindowMenuEntry> entries;
  bool operator==(const WindowMenuGroup&) const = default;
};

// The bar of the window labelled `label` (an app or tool window) whose app record is `record`:
// "File", "View", then the app menu titled with the record's display name ("App" when empty)
// with its rows, its tabs (the first nine with Ctrl+1 to Ctrl+9), "Permissions" (app windows
// only) and "Open in browser".
// The View menu also shows the page's zoom (`zoom_percent`) in its "Actual size" entry.
std::vector<WindowMenuGroup> window_menu_bar(const ShellWindow& window, std::string_view label, const AppRecord& record,
                                             int zoom_percent = 100);

// What "Back" runs in the page: whether the page's own __plenfoldMenuBack hook handled it,
// answered as a boolean (false when the hook is absent or throws).
std::string menu_back_probe_script();
// The probe followed by "||history.back()": the page goes back in its history unless its hook
// handled Back.
std::string menu_back_script();

// The script of a row ("row") or tab ("tab") entry of kind "event" or "section" with item id
// `id`; nothing for a link (the host navigates) and for a tab of kind "section".
std::optional<std::string> menu_item_script(std::string_view action, ItemKind kind, std::string_view id);

}  // namespace plenfold
