/*
 * Builds the desktop program name and the start-at-login entry, and reads such entries back.
 * autostart_entry writes values through the shortcut rules' quoting functions.
 * autostart_entry_enabled scans entry text line by line and judges only keys inside the "[Desktop
 * Entry]" group.
 */
#include "desktop_entry.hpp"

#include <cctype>

#include "core/text.hpp"

namespace plenfold::fw::gtk {

std::string program_name(const std::string& product) {
  std::string out;
  for (char c : product) {
    const auto u = static_cast<unsigned char>(c);
    // For example "My App 2" gives "my-app-2" and "Plen.fold!" gives "plenfold".
    if (std::isalnum(u)) out.push_back(static_cast<char>(std::tolower(u)));
    else if (c == '-' || c == ' ') out.push_back('-');
  }
  return out.empty() ? std::string("plenfold") : out;
}

std::string autostart_entry(std::string_view name, std::string_view executable, std::string_view icon) {
  std::string out = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  out += "Name=" + desktop_string(name) + "\n";
  // The executable is quoted as one Exec argument, then "--background" is appended as a separate
  // argument.
  out += "Exec=" + desktop_exec_argument(executable) + " --background\n";
  // With no icon given, the Icon line is left out.
  if (!icon.empty()) out += "Icon=" + desktop_string(icon) + "\n";
  out += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return out;
}

bool autostart_entry_enabled(std::string_view text) {
  bool in_entry = false;
  bool seen_entry = false;
  bool has_exec = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Each line is trimmed, so carriage returns and blanks around "=" are tolerated, as the
    // read-back test shows.
    std::string_view line = trim_blanks(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header ends the entry group, so keys under "[Desktop Action x]" are
      // ignored.
      in_entry = line == "[Desktop Entry]";
      seen_entry = seen_entry || in_entry;
      continue;
    }
    if (!in_entry) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, eq));
    const std::string_view value = trim_blanks(line.substr(eq + 1));
    // Hidden=true or a disabled autostart rejects at once, even after Exec; any other value leaves
    // the entry enabled.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    if (key == "Exec" && !value.empty()) has_exec = true;
  }
  // Needs both the group and a non-empty Exec, so empty text gives false.
  return seen_entry && has_exec;
}

}  // namespace plenfold::fw::gtk
