#pragma once
// The menu bar of app and tool windows, whose entries are also the windows' keyboard
// shortcuts, and what each of its window actions does.

#include <optional>
#include <string>

#include "app_views/app_views.hpp"
#include "app_windows/app_windows.hpp"
#include "catalog/catalog.hpp"
#include "core/presentation.hpp"
#include "lib/context.hpp"
#include "plenfold/framework/menu.hpp"

namespace plenfold::host {

// The bar of the window labelled `label` (an app or tool window) for its app record; nothing
// for any other label. Titles are shown as written.
std::optional<fw::Menu> window_menu(const std::string& label, const AppRecord& record, int zoom_percent = 100);

class Menus {
 public:
  // Every app window, and every tool window of a known app, gets its bar when it is made.
  // Ctrl with the mouse wheel zooms as the zoom entries do.
  Menus(HostContext& ctx, Catalog& catalog, AppWindows& windows, AppViewStore& views);

  // Gives the window its bar. A failure is written as "app-host: no menu for <label>: <error>"
  // and the window is kept as it is.
  void attach_window_menu(const std::string& label, const AppRecord& record);

  // A window action of a menu entry ("close", "reload", "back", "forward", "fullscreen",
  // "browser", "row", "tab", "find", "print", "zoom" with "in", "out" or "reset") on the window
  // labelled `label`. A missing window, an unknown
  // action and failed window operations change nothing. Main thread.
  void window_menu_action(const std::string& label, const std::string& action, const std::string& argument);

 private:
  void menu_back(const std::string& label, const std::optional<ShellWindow>& window);
  void open_in_browser(const ShellWindow& window);
  void follow_link(const std::string& label, const ShellWindow& window, const std::string& href);
  void menu_item(const std::string& label, const ShellWindow& window, const std::string& action, const std::string& id);

  void zoom(const std::string& label, const ShellWindow& window, int direction);

  HostContext& ctx_;
  Catalog& catalog_;
  AppViewStore& views_;
};

}  // namespace plenfold::host
