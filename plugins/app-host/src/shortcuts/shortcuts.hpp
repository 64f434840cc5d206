#pragma once
// App icons and pinned shortcuts: the app's own icon fetched from its origin, and a shortcut
// in each of the desktop's shortcut folders that starts this program with the app's open link.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog.hpp"
#include "lib/context.hpp"

namespace plenfold::host {

class Shortcuts {
 public:
  Shortcuts(HostContext& ctx, Catalog& catalog);

  // The app's icon: its /icon-192.png, else the 192-pixel PNG its manifest lists under
  // /icons/; nothing when neither answers a usable PNG. Blocks: only on the blocking pool.
  std::optional<std::string> fetch_icon(std::string_view slug);

  // Writes the app's shortcut into each shortcut folder (own file overwritten, a stranger's
  // left alone); true when at least one was written. Blocks: only on the blocking pool.
  bool pin(const std::string& slug, const std::string& name);

  // Gives the app's window `window` the app's own icon, on the blocking pool: the copy kept in
  // "app-icons" at once, then the icon fetched from the app (once a run, kept when it
  // changed). The window keeps the shell's icon while neither gives a usable PNG.
  void give_window_icon(const std::string& slug, fw::WindowId window);

 private:
  // The icon kept for the app's windows, when it is a usable PNG.
  std::optional<std::string> kept_window_icon(const std::string& slug);
  void keep_window_icon(const std::string& slug, const std::string& png);
  void register_commands();
  // The PNG the shortcut shows, kept as slug + ".png" in "shortcut-icons"; nothing when it
  // could not be written.
  std::optional<std::filesystem::path> keep_shortcut_icon(const std::string& slug, const std::optional<std::string>& png);
  std::optional<std::string> fetch_png(const std::string& url);

  HostContext& ctx_;
  Catalog& catalog_;
  std::mutex icons_mu_;
  std::map<std::string, std::string> fetched_icons_;  // slug -> the icon fetched this run
};

// The shell's own icon, used for a shortcut when the app has none.
std::string builtin_shortcut_icon_png();

}  // namespace plenfold::host
