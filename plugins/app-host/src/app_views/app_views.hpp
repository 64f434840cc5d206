#pragma once
// How each app's window is shown, kept per app across starts: its zoom, and where its window
// was and how large (maximised or not). Every new app or tool window opens as its app's last
// one was left; the file is "app-views.json" in the data directory (core/app_views.hpp).

#include <optional>
#include <string>

#include "app_windows/app_windows.hpp"
#include "core/app_views.hpp"
#include "core/guarded.hpp"
#include "lib/context.hpp"

namespace plenfold::host {

class AppViewStore {
 public:
  // Gives every new window its app's view.
  AppViewStore(HostContext& ctx, AppWindows& windows);
  // Reads the file once the data directory is known. A file that cannot be read or is not
  // exactly right is set aside with a diagnostic, and every app starts at the defaults.
  void load();

  // The app's zoom in percent (100 when nothing is kept).
  int zoom(const std::string& slug);
  // Moves the zoom of the app whose window is labelled `label` one step in (+1) or out (-1),
  // or back to 100 (0); applies it to that window, keeps it, and answers the new percent.
  int change_zoom(const std::string& label, const std::string& slug, int direction);

  // Where the app's window was last (nothing when no place is kept).
  std::optional<WindowPlace> place(const std::string& slug);
  // Keeps a place for the app's next window, as if its window had been left there.
  void keep_place(const std::string& slug, const WindowPlace& place) { place_changed(slug, place); }

  // Writes what changed since the last write (the window places move often; they are written
  // when a window goes and when the program ends).
  void flush();

 private:
  void place_changed(const std::string& slug, const WindowPlace& place);

  HostContext& ctx_;
  struct State {
    AppViews views;
    bool dirty = false;
  };
  Guarded<State> state_;
};

}  // namespace plenfold::host
