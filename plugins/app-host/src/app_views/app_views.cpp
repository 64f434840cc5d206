/*
 * Keeps each app's zoom and window place in a guarded in-memory map, loaded once from the data
 * file and written back through flush. The constructor registers a setup step that gives each new
 * app or tool window its app's kept zoom and place, plus a callback that records later moves, and
 * a flush whenever an app is gone. Place changes only mark the state dirty; a zoom change is
 * applied to its window and flushed at once. flush builds the text under the lock and writes the
 * file after releasing it.
 */
#include "app_views/app_views.hpp"

#include "core/diag.hpp"
#include "core/files.hpp"

namespace plenfold::host {

AppViewStore::AppViewStore(HostContext& ctx, AppWindows& windows) : ctx_(ctx) {
  windows.add_window_setup([this](const ShellWindow& window, fw::WindowParams& params) {
    // Copied so the place callback below owns its slug after this setup call returns.
    const std::string slug = window.slug;
    std::optional<AppView> view;
    // The view is copied out under the lock so the params are filled without holding it.
    if (auto g = state_.lock()) {
      auto it = (*g)->views.find(slug);
      if (it != (*g)->views.end()) view = it->second;
    }
    if (view) {
      params.zoom_percent = view->zoom;
      params.place = view->place;
    }
    // Set even when nothing is kept, so the first move of a new app's window creates its entry.
    params.on_place_changed = [this, slug](const WindowPlace& place) { place_changed(slug, place); };
  });
  windows.on_app_gone([this](const std::string&) { flush(); });
}

void AppViewStore::load() {
  const auto path = ctx_.data_file(kAppViewsFile);
  if (!path) return;
  std::error_code ec;
  // A missing file is not an error: every app keeps the defaults and no diagnostic is given.
  if (!std::filesystem::exists(*path, ec)) return;
  auto text = read_file(*path, kAppViewsMaxBytes);
  // A read failure and a parse failure take the same diagnostic path below.
  Result<AppViews> views = text ? parse_app_views(*text) : Result<AppViews>(fail(text.error()));
  if (!views) {
    diagnostic(DiagSource::kHost, std::string(kAppViewsFile) + " is not used: " + views.error());
    return;
  }
  // Replaces the whole map and leaves dirty alone, since memory now matches the file.
  if (auto g = state_.lock()) (*g)->views = std::move(*views);
}

int AppViewStore::zoom(const std::string& slug) {
  auto g = state_.lock();
  if (!g) return kZoomDefault;
  auto it = (*g)->views.find(slug);
  return it == (*g)->views.end() ? kZoomDefault : it->second.zoom;
}

int AppViewStore::change_zoom(const std::string& label, const std::string& slug, int direction) {
  int percent = kZoomDefault;
  {
    auto g = state_.lock();
    if (!g) return kZoomDefault;
    // operator[] creates an entry with AppView's defaults for an app that has none kept.
    AppView& view = (*g)->views[slug];
    percent = direction == 0 ? kZoomDefault : zoom_step(view.zoom, direction);
    // Dirty only when the percent really moved, so a reset at the default writes nothing.
    if (view.zoom != percent) (*g)->dirty = true;
    view.zoom = percent;
  }
  (void)ctx_.backend.set_zoom(label, percent);
  // A zoom is chosen once in a while: kept at once, so a crash does not lose it.
  flush();
  return percent;
}

std::optional<WindowPlace> AppViewStore::place(const std::string& slug) {
  auto g = state_.lock();
  if (!g) return std::nullopt;
  auto it = (*g)->views.find(slug);
  return it == (*g)->views.end() ? std::nullopt : it->second.place;
}

void AppViewStore::place_changed(const std::string& slug, const WindowPlace& place) {
  auto g = state_.lock();
  if (!g) return;
  AppView& view = (*g)->views[slug];
  // An unchanged place marks nothing dirty, so repeated move events cause no write.
  if (view.place == place) return;
  view.place = place;
  (*g)->dirty = true;
}

void AppViewStore::flush() {
  const auto path = ctx_.data_file(kAppViewsFile);
  if (!path) return;
  std::string text;
  {
    auto g = state_.lock();
    // Nothing changed since the last write: no file is touched.
    if (!g || !(*g)->dirty) return;
    // Taken and marked clean under the lock; the slower file write runs after the lock is
    // released.
    text = write_app_views((*g)->views);
    (*g)->dirty = false;
  }
  if (auto st = write_atomically(*path, text); !st) {
    diagnostic(DiagSource::kHost, std::string(kAppViewsFile) + " not written: " + st.error());
  }
}

}  // namespace plenfold::host
