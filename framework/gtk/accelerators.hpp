#pragma once
// Menu accelerators in GTK's syntax: a pure rule, no toolkit calls, so it is tested on its own.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace plenfold::fw::gtk {

// Turns menu accelerator text ("CmdOrCtrl+Shift+H", "F11", "Alt+Left", "CmdOrCtrl+Plus")
// into GTK's accelerator syntax ("<Control><Shift>h", "F11", "<Alt>Left", "<Control>plus").
// "CmdOrCtrl" is Ctrl on this desktop; "Cmd", "Super" and "Meta" are the Super key.
Result<std::string> gtk_accelerator(std::string_view text);

}  // namespace plenfold::fw::gtk
