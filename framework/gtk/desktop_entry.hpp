#pragma once
// Desktop entry files: the start-at-login entry and the quoting its keys need. Pure rules, no
// toolkit calls, so they are tested on their own.

#include <string>
#include <string_view>

#include "core/shortcuts.hpp"

namespace plenfold::fw::gtk {

// The name the program goes by on the desktop, made from the product name: ASCII letters and
// digits lower-cased, spaces and "-" as "-", the rest left out ("plenfold" when nothing is
// left). It is the window class, which desktops match with the installed entry, and the name
// of the installed icon.
std::string program_name(const std::string& product);

// Desktop entry values are written by the shortcut rules' own functions.
using plenfold::desktop_exec_argument;
using plenfold::desktop_string;

// The start-at-login entry: starts `executable` with "--background".
std::string autostart_entry(std::string_view name, std::string_view executable, std::string_view icon);
// Whether an autostart entry's text starts the program: present, not Hidden and not disabled.
bool autostart_entry_enabled(std::string_view text);

}  // namespace plenfold::fw::gtk
