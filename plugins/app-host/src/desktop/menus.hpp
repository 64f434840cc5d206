#pragma once
// The menu bar of app and tool windows, whose entries are also the windows' keyboard
// shortcuts, and what each of its window actions does.

#include <optional>
#include <string>

#include "core/presentation.hpp"
#include "plenfold/framework/menu.hpp"

namespace plenfold::host {

class Host;

// The bar of the window labelled `label` (an app or tool window) for its app record; nothing
// for any other label. Titles are shown as written.
std::optional<fw::Menu> window_menu(const std::string& label, const AppRecord& record);

// Gives the window its bar. A failure is written as "app-host: no menu for <label>: <error>"
// and the window is kept as it is.
void attach_window_menu(Host& host, const std::string& label, const AppRecord& record);

// A window action of a menu entry ("close", "reload", "back", "forward", "fullscreen",
// "browser", "row", "tab") on the window labelled `label`. A missing window, an unknown
// action and failed window operations change nothing. Main thread.
void window_menu_action(Host& host, const std::string& label, const std::string& action, const std::string& argument);

}  // namespace plenfold::host
