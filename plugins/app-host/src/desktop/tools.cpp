// Tool windows (open_tool) and development windows (open_dev_app, which this build never
// opens).

#include "desktop/tools.hpp"

#include "core/slug.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "crash/crash_host.hpp"
#include "desktop/downloads.hpp"
#include "desktop/handoff.hpp"
#include "desktop/menus.hpp"
#include "grants/grants.hpp"
#include "lib/host.hpp"
#include "lib/modules.hpp"

namespace plenfold::host {

namespace {

NavigationPolicy tool_policy(const HostConfig& c) {
  // Like app_policy but with no slug: the tool kind, the two domains and the store-build flag.
  NavigationPolicy p;
  p.kind = NavigationWindowKind::kTool;
  p.apps_domain = c.apps_domain;
  p.service_host = c.service_host;
  p.store_build = c.store != StoreKind::Direct;
  return p;
}

Failure step(const Status& st) {
  if (!st) return HostError::message(st.error());
  return std::nullopt;
}

// The tool's display name as find_app gives it, else the name the launcher passed (but not
// when that is only the slug again), cleaned; empty when neither gives one.
std::string tool_title(Host& host, const std::string& slug, const std::optional<std::string>& name) {
  if (auto record = host.find_app(slug)) {
    if (auto title = clean_name(record->name); !title.empty()) return title;
  }
  if (!name) return {};
  auto title = clean_name(*name);
  // A passed name that cleans to exactly the slug gives an empty title rather than repeating the
  // slug.
  return title == slug ? std::string() : title;
}

}  // namespace

bool tool_window_navigation(Host& host, const std::string& url) {
  // Judged with the tool policy, which carries no slug.
  const auto outcome = judge_navigation(tool_policy(host.config()), url);
  if (outcome.verdict == NavigationVerdict::kStay) return true;
  // kSignIn and kRefuse both just cancel the load, because tool windows have no sign-in hand-over.
  if (outcome.verdict == NavigationVerdict::kOutside && outcome.url) open_outside(host, *outcome.url);
  return false;
}

void tool_window_new_window(Host& host, const std::string& url) {
  // Any parsable address goes to open_outside, which still applies may_open_outside; an unparsable
  // one is dropped.
  if (auto parsed = parse_url(url)) open_outside(host, *parsed);
}

Failure open_tool_window(Host& host, const std::string& slug, const std::optional<std::string>& name) {
  const auto& c = host.config();
  // The app-builder tool exists only in Play builds on Android; anywhere else it is reported as an
  // unknown app.
  if (slug == kAppBuilderSlug && !(c.store == StoreKind::Play && c.platform == Platform::kAndroid)) {
    return HostError::unknown_app();
  }
  // The address is the service origin, then "/", then the slug; one that does not parse is refused
  // as not_outside_page.
  const auto address = parse_url(service_origin(c) + "/" + slug);
  if (!address) return HostError::not_outside_page();

  // From here until return, window_opening is held, as in open_app_window, so two opens of the
  // same tool cannot both create a window.
  auto opening = host.state().window_opening.lock();
  if (!opening) return HostError::message(opening.error());
  const std::string label = tool_label(slug);
  fw::Backend& b = host.backend();
  // An existing tool window is un-minimised, shown and focused without reloading, stopping at the
  // first failing step.
  if (b.has_window(label)) {
    if (auto st = step(b.unminimize(label)); st) return st;
    if (auto st = step(b.show(label)); st) return st;
    return step(b.focus(label));
  }

  fw::WindowParams w;
  w.label = label;
  // with_handoff gets the tool's slug, not its "_tool-" label.
  w.url = with_handoff(host, address->href(), slug);
  w.title = tool_title(host, slug, name);
  w.size = {kAppWindowWidth, kAppWindowHeight};
  if (!c.user_agent.empty()) w.user_agent = c.user_agent;
  w.navigation_policy = tool_policy(c);
  // None of these callbacks carries an instance number, and no open-app record is made for tool
  // windows.
  Host* h = &host;
  w.on_navigation = [h](const std::string& url) { return tool_window_navigation(*h, url); };
  w.on_new_window = [h](const std::string& url) { tool_window_new_window(*h, url); };
  w.on_permission = [h, label](std::shared_ptr<fw::PermissionRequest> request) {
    tool_permission_answer(*h, label, std::move(request));
  };
  w.on_web_process_failed = web_process_watch(host, label);
  w.on_download = [h, label](std::shared_ptr<fw::Download> download) { window_download(*h, label, std::move(download)); };
  // A failed creation returns its error; nothing was recorded, so nothing needs undoing.
  if (auto made = b.create_window(std::move(w)); !made) return HostError::message(made.error());
  // Only a tool that find_app knows gets a menu bar.
  if (auto record = host.find_app(slug)) attach_window_menu(host, label, *record);
  return std::nullopt;
}

void register_tool_commands(Host& host) {
  host.add_command({.name = "open_tool",
                    .args = {{"slug", ArgType::String}, {"name", ArgType::String, true}},
                    .run = [&host](const json& a) -> Answer {
                      const std::string slug = a["slug"].get<std::string>();
                      // An invalid slug is refused before any window, lock or state is touched.
                      if (!is_app_slug(slug)) return refuse(HostError::not_slug());
                      std::optional<std::string> name;
                      if (a["name"].is_string()) name = a["name"].get<std::string>();
                      if (auto failed = open_tool_window(host, slug, name)) return refuse(*failed);
                      return answer_null();
                    }});
  // This build opens no development windows: the launcher's call is refused like an address it
  // may not open; anyone else's is refused by the caller check first.
  host.add_command({.name = "open_dev_app",
                    .args = {{"slug", ArgType::String}, {"url", ArgType::String}},
                    .run = [](const json&) -> Answer { return refuse(HostError::not_outside_page()); }});
}

}  // namespace plenfold::host
