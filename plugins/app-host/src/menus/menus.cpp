#include "menus/menus.hpp"

#include <algorithm>

#include "core/allowlist.hpp"
#include "core/app_menu.hpp"
#include "core/diag.hpp"
#include "core/url.hpp"

namespace plenfold::host {

namespace {

// The framework reads "_" in a label as the mark of a mnemonic letter; shown text keeps its
// underscores by doubling them.
std::string shown(const std::string& title) {
  std::string out;
  for (char c : title) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// "Back": a window whose app closes on Back closes unless the page's hook handled it; any other
// goes back in its history unless the hook handled it.
}  // namespace

void Menus::menu_back(const std::string& label, const std::optional<ShellWindow>& window) {
  fw::Backend& b = ctx_.backend;
  std::optional<AppRecord> record;
  if (window && window->kind != WindowKind::kLauncher) record = catalog_.find_app(window->slug);
  if (!record || record->presentation.back != BackBehaviour::kClose) {
    (void)b.eval_script(label, menu_back_script());
    return;
  }
  const auto id = b.window_id(label);
  if (!id) return;
  // The page's hook answers asynchronously; the close is asked by window id, so a window that
  // was closed and reopened meanwhile is left alone.
  b.eval_script_with_answer(*id, menu_back_probe_script(), [&b, id = *id](Result<std::string> handled) {
    if (handled.ok() && handled.value() == "true") return;
    (void)b.request_close(id);
  });
}

namespace {

// The app's root address, or the tool's page address.
std::optional<std::string> browser_address(const HostConfig& c, const ShellWindow& window) {
  switch (window.kind) {
    case WindowKind::kApp:
      return "https://" + window.slug + "." + c.apps_domain + "/";
    case WindowKind::kTool:
      return "https://" + c.service_host + "/" + window.slug;
    case WindowKind::kLauncher:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void Menus::open_in_browser(const ShellWindow& window) {
  const auto address = browser_address(ctx_.config, window);
  if (!address) return;
  ctx_.backend.runtime().spawn([this, address = *address] {
    if (auto url = parse_url(address)) ctx_.open_outside(*url);
  });
}

// A link entry: an in-app path for an app window; for a tool window, an address on the page's
// own origin that is a page of the service.
void Menus::follow_link(const std::string& label, const ShellWindow& window, const std::string& href) {
  if (href.empty() || href[0] != '/' || href.rfind("//", 0) == 0) return;
  fw::Backend& b = ctx_.backend;
  const auto& c = ctx_.config;
  if (window.kind == WindowKind::kApp) {
    if (auto address = app_address(c.apps_domain, window.slug, href)) (void)b.navigate(label, *address);
    return;
  }
  auto page = b.current_url(label);
  if (!page.ok()) return;
  auto base = parse_url(page.value());
  if (!base) return;
  auto target = parse_url(href, &*base);
  if (!target || target->origin() != base->origin()) return;
  if (!is_service_page(c.service_host, false, target->href())) return;
  (void)b.navigate(label, target->href());
}

void Menus::menu_item(const std::string& label, const ShellWindow& window, const std::string& action,
                      const std::string& id) {
  const auto record = catalog_.find_app(window.slug);
  if (!record) return;
  ItemKind kind{};
  std::optional<std::string> href;
  const auto& p = record->presentation;
  if (action == "row") {
    auto it = std::find_if(p.menu.begin(), p.menu.end(), [&](const auto& m) { return m.id == id; });
    if (it == p.menu.end()) return;
    kind = it->kind;
    href = it->href;
  } else {
    auto it = std::find_if(p.tabs.begin(), p.tabs.end(), [&](const auto& t) { return t.id == id; });
    if (it == p.tabs.end()) return;
    kind = it->kind;
    href = it->href;
  }
  if (kind == ItemKind::kLink) {
    if (href) follow_link(label, window, *href);
    return;
  }
  if (auto script = menu_item_script(action, kind, id)) (void)ctx_.backend.eval_script(label, *script);
}

std::optional<fw::Menu> window_menu(const std::string& label, const AppRecord& record, int zoom_percent) {
  const auto window = shell_window_of_label(label);
  if (!window || window->kind == WindowKind::kLauncher) return std::nullopt;
  fw::Menu menu;
  for (const auto& group : window_menu_bar(*window, label, record, zoom_percent)) {
    std::vector<fw::MenuItem> items;
    for (const auto& e : group.entries) items.push_back(fw::MenuItem::action(e.id, shown(e.title), e.accelerator));
    menu.push_back(fw::MenuItem::submenu(shown(group.title), std::move(items)));
  }
  return menu;
}

Menus::Menus(HostContext& ctx, Catalog& catalog, AppWindows& windows, AppViewStore& views)
    : ctx_(ctx), catalog_(catalog), views_(views) {
  windows.on_window_made([this](const MadeWindow& made) {
    if (made.record) attach_window_menu(made.label, *made.record);
  });
  windows.add_window_setup([this](const ShellWindow& window, fw::WindowParams& params) {
    params.on_zoom_gesture = [this, label = params.label, window](int direction) { zoom(label, window, direction); };
  });
}

void Menus::zoom(const std::string& label, const ShellWindow& window, int direction) {
  const int percent = views_.change_zoom(label, window.slug, direction);
  const auto record = catalog_.find_app(window.slug);
  if (!record) return;
  // The bar is rebuilt after the entry that was chosen has finished its work.
  ctx_.backend.run_on_main([this, label, record = *record, percent] {
    auto menu = window_menu(label, record, percent);
    if (menu && ctx_.backend.has_window(label)) (void)ctx_.backend.set_menu(label, *menu);
  });
}

void Menus::attach_window_menu(const std::string& label, const AppRecord& record) {
  const auto window = shell_window_of_label(label);
  auto menu = window_menu(label, record, window ? views_.zoom(window->slug) : 100);
  Status st = menu ? ctx_.backend.set_menu(label, *menu) : Status(fail("the window is neither an app's nor a tool's"));
  if (!st) diagnostic(DiagSource::kHost, "no menu for " + label + ": " + st.error());
}

void Menus::window_menu_action(const std::string& label, const std::string& action, const std::string& argument) {
  fw::Backend& b = ctx_.backend;
  if (!b.has_window(label)) return;
  const auto window = shell_window_of_label(label);
  if (action == "close") {
    (void)b.request_close(label);
  } else if (action == "reload") {
    // From the shell, not the page: a window showing the page of a failed load loads the
    // failed address again.
    (void)b.reload(label);
  } else if (action == "forward") {
    (void)b.eval_script(label, "history.forward()");
  } else if (action == "back") {
    menu_back(label, window);
  } else if (action == "fullscreen") {
    if (auto on = b.is_fullscreen(label); on.ok()) (void)b.set_fullscreen(label, !on.value());
  } else if (action == "browser") {
    if (window) open_in_browser(*window);
  } else if (action == "find") {
    (void)b.find_in_page(label);
  } else if (action == "print") {
    (void)b.print(label);
  } else if (action == "zoom") {
    const int direction = argument == "in" ? 1 : argument == "out" ? -1 : argument == "reset" ? 0 : 2;
    if (window && window->kind != WindowKind::kLauncher && direction != 2) zoom(label, *window, direction);
  } else if (action == "row" || action == "tab") {
    if (window && window->kind != WindowKind::kLauncher) menu_item(label, *window, action, argument);
  }
}

}  // namespace plenfold::host
