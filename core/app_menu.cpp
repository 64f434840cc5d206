/*
 * Derives a window's kind from its label, builds the menu bar of app and tool windows as data, and
 * writes the page scripts that Back, rows and tabs run. Every entry id comes from menu_entry_id,
 * so an id alone names the window label, action and argument. menu_item_script supplies the script
 * for a row or tab entry when the item's kind calls for one.
 */
#include "core/app_menu.hpp"

#include "core/json.hpp"
#include "core/slug.hpp"

namespace plenfold {

namespace {

constexpr std::string_view kLauncher = "_launcher";
constexpr std::string_view kToolPrefix = "_tool-";
// Tabs 1 to 9 get CmdOrCtrl+1 to CmdOrCtrl+9; later tabs get no shortcut.
constexpr std::size_t kTabsWithAccelerators = 9;

// Writes the text as a compact JSON string literal with quotes escaped, so an id holding quotes
// stays a single string argument in the generated script.
std::string js_string(std::string_view s) { return to_compact(json(std::string(s))); }

}  // namespace

// "_launcher" is tested before the slug rule. A "_tool-" label is judged only on its remainder; if
// that is not a valid slug the label names nothing and is not tried as an app slug. substr clamps,
// so a label shorter than the prefix just fails the comparison.
std::optional<ShellWindow> shell_window_of_label(std::string_view label) {
  if (label == kLauncher) return ShellWindow{WindowKind::kLauncher, {}};
  if (label.substr(0, kToolPrefix.size()) == kToolPrefix) {
    const auto slug = label.substr(kToolPrefix.size());
    if (!is_app_slug(slug)) return std::nullopt;
    return ShellWindow{WindowKind::kTool, std::string(slug)};
  }
  if (is_app_slug(label)) return ShellWindow{WindowKind::kApp, std::string(label)};
  return std::nullopt;
}

// Parts are joined as they are; an empty argument leaves a trailing "|", e.g. label "notes" with
// action "close" gives "pf|notes|close|".
std::string menu_entry_id(std::string_view label, std::string_view action, std::string_view argument) {
  std::string id = "pf|";
  id.append(label).append("|").append(action).append("|").append(argument);
  return id;
}

std::vector<WindowMenuGroup> window_menu_bar(const ShellWindow& window, std::string_view label, const AppRecord& record,
                                             int zoom_percent) {
  // Each entry's id is built from `label`, so ids follow the label passed in, while window.kind
  // only decides whether "Permissions" appears.
  auto entry = [&](std::string title, std::string_view action, std::string_view argument = {},
                   std::string accelerator = {}) {
    return WindowMenuEntry{menu_entry_id(label, action, argument), std::move(title), std::move(accelerator)};
  };
  std::vector<WindowMenuGroup> bar;
  bar.push_back({"File",
                 {entry("Find an app\u2026", "launcher", "search", "CmdOrCtrl+K"),
                  entry("Show Plenfold", "launcher", "home", "CmdOrCtrl+Shift+H"),
                  entry("Print\u2026", "print", {}, "CmdOrCtrl+P"), entry("Close window", "close", {}, "CmdOrCtrl+W"),
                  entry("Quit", "quit", {}, "CmdOrCtrl+Q")}});
  bar.push_back({"View",
                 {entry("Reload", "reload", {}, "CmdOrCtrl+R"), entry("Back", "back", {}, "Alt+Left"),
                  entry("Forward", "forward", {}, "Alt+Right"), entry("Find in page\u2026", "find", {}, "CmdOrCtrl+F"),
                  entry("Zoom in", "zoom", "in", "CmdOrCtrl+Plus"), entry("Zoom out", "zoom", "out", "CmdOrCtrl+Minus"),
                  entry("Actual size (" + std::to_string(zoom_percent) + "%)", "zoom", "reset", "CmdOrCtrl+0"),
                  entry("Full screen", "fullscreen", {}, "F11")}});
  WindowMenuGroup app{record.name.empty() ? std::string("App") : record.name, {}};
  // Rows come before tabs in the app menu and carry no shortcut.
  for (const auto& item : record.presentation.menu) app.entries.push_back(entry(item.label, "row", item.id));
  const auto& tabs = record.presentation.tabs;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    // i counts from 0, so tab i gets "CmdOrCtrl+" followed by i + 1.
    std::string accelerator = i < kTabsWithAccelerators ? "CmdOrCtrl+" + std::to_string(i + 1) : std::string();
    app.entries.push_back(entry(tabs[i].label, "tab", tabs[i].id, std::move(accelerator)));
  }
  if (window.kind == WindowKind::kApp) app.entries.push_back(entry("Permissions", "launcher", "settings"));
  app.entries.push_back(entry("Open in browser", "browser"));
  bar.push_back(std::move(app));
  return bar;
}

// !! turns the hook's result into a boolean; an absent hook short-circuits to false and a throw is
// caught as false.
std::string menu_back_probe_script() {
  return "(function(){try{return !!(window.__plenfoldMenuBack&&window.__plenfoldMenuBack())}catch(e){return false}})()";
}

// history.back() runs only when the probe gave false.
std::string menu_back_script() { return menu_back_probe_script() + "||history.back()"; }

std::optional<std::string> menu_item_script(std::string_view action, ItemKind kind, std::string_view id) {
  // Any action other than "tab" is treated as a row.
  const bool tab = action == "tab";
  switch (kind) {
    case ItemKind::kLink:
      return std::nullopt;
    case ItemKind::kEvent:
      // The action picks the event name, 'plenfold:tab' or 'plenfold:menu'; the id travels as
      // detail.id.
      return "window.dispatchEvent(new CustomEvent('plenfold:" + std::string(tab ? "tab" : "menu") +
             "',{detail:{id:" + js_string(id) + "}}))";
    case ItemKind::kSection:
      if (tab) return std::nullopt;
      // The page's __plenfoldMenu is called only if it is defined.
      return "window.__plenfoldMenu&&window.__plenfoldMenu(" + js_string(id) + ")";
  }
  // Reached only for a kind value outside the enumerators.
  return std::nullopt;
}

}  // namespace plenfold
