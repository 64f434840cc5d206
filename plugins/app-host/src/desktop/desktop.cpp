/*
 * Opens and manages one webview window per app, labelled with the app's slug, and decides what
 * happens to each address its pages try to load. open_app_window holds the window_opening lock for
 * its whole run. It either navigates and raises the existing window, or builds WindowParams and
 * records an OpenApp with a fresh instance number before creating the window. The navigation and
 * new-window callbacks carry that instance number, so an older window's sign-in hand-over or
 * forget_app call cannot touch a newer window's record. The registered commands check the slug
 * first and turn a Failure into a refusal or a null answer.
 */
#include "desktop/desktop.hpp"

#include <algorithm>

#include "accounts/accounts.hpp"
#include "bridge/bridge_host.hpp"
#include "core/diag.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"
#include "crash/crash_host.hpp"
#include "desktop/downloads.hpp"
#include "desktop/menus.hpp"
#include "desktop/handoff.hpp"
#include "grants/grants.hpp"
#include "lib/host.hpp"
#include "lib/modules.hpp"

namespace plenfold::host {

namespace {

// The error returned whenever a state lock comes back empty, carrying the shared kLockError
// message.
HostError lock_broken() { return HostError::message(kLockError); }

// The navigation policy given to the backend for an app window; store_build is true for every
// StoreKind except Direct.
NavigationPolicy app_policy(const HostConfig& c, const std::string& slug) {
  NavigationPolicy p;
  p.kind = NavigationWindowKind::kApp;
  p.slug = slug;
  p.apps_domain = c.apps_domain;
  p.service_host = c.service_host;
  p.store_build = c.store != StoreKind::Direct;
  return p;
}

// Turns a backend Status into a Failure: an error Status becomes a HostError with its message, and
// success becomes nullopt.
Failure window_step(const Status& st) {
  if (!st) return HostError::message(st.error());
  return std::nullopt;
}

// Un-minimises, shows and focuses, in that order; the first failure is the answer.
Failure bring_to_front(fw::Backend& b, const std::string& label) {
  if (auto st = window_step(b.unminimize(label)); st) return st;
  if (auto st = window_step(b.show(label)); st) return st;
  return window_step(b.focus(label));
}

// One line feed goes between parts and none at the end: {"a","b"} gives "a\nb", and an empty list
// gives an empty string.
std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\n';
    out += p;
  }
  return out;
}

}  // namespace

std::vector<std::string> app_document_start_parts(Host& host, const std::string& slug, const AppRecord&) {
  // The account partition first (while the account is known), so the page's own scripts
  // never see the unpartitioned storage; then the shell info object and the bridge channel.
  std::vector<std::string> parts;
  // When account_partition_for gives nothing, the list starts with the bridge part instead.
  if (auto partition = account_partition_for(host, slug)) parts.push_back(std::move(*partition));
  // An empty bridge script is dropped, so an empty result means the window gets no init script at
  // all.
  if (auto bridge = bridge_page_scripts(host, slug); !bridge.empty()) parts.push_back(std::move(bridge));
  return parts;
}

// Forwards the same slug, instance and address to begin_app_sign_in.
void hand_app_sign_in(Host& host, const std::string& slug, std::uint64_t instance, const Url& url) {
  begin_app_sign_in(host, slug, instance, url);
}

void open_outside(Host& host, const Url& url) {
  const auto& c = host.config();
  // Addresses refused by may_open_outside are dropped silently; the check gets the service host
  // and whether this is a store build.
  if (!may_open_outside(c.service_host, c.store != StoreKind::Direct, url)) return;
  // A launch failure is only logged, because the caller gets no result.
  if (auto st = host.backend().open_external(url.href()); !st) {
    diagnostic(DiagSource::Host, "could not open the system browser: " + st.error());
  }
}

namespace {

// Returns whether the window's own load may go on, and only kStay returns true. kSignIn and
// kOutside act only when the outcome carries a parsed URL; without one they just cancel the load.
bool act_on(Host& host, const std::string& slug, std::uint64_t instance, const NavigationOutcome& outcome) {
  switch (outcome.verdict) {
    case NavigationVerdict::kStay:
      return true;
    case NavigationVerdict::kSignIn:
      if (outcome.url) hand_app_sign_in(host, slug, instance, *outcome.url);
      return false;
    case NavigationVerdict::kOutside:
      if (outcome.url) open_outside(host, *outcome.url);
      return false;
    case NavigationVerdict::kRefuse:
      return false;
  }
  // Reached only for a verdict outside the four enumerators; the load is cancelled.
  return false;
}

NavigationOutcome judge(Host& host, const std::string& slug, const std::string& url) {
  const auto& c = host.config();
  // The window's slug goes into the classification, so the verdict depends on which app owns the
  // window.
  return classify_navigation({c.apps_domain, c.service_host, slug}, url);
}

}  // namespace

bool app_window_navigation(Host& host, const std::string& slug, std::uint64_t instance, const std::string& url) {
  return act_on(host, slug, instance, judge(host, slug, url));
}

void app_window_new_window(Host& host, const std::string& slug, std::uint64_t instance, const std::string& url) {
  const auto outcome = judge(host, slug, url);
  // A stay verdict is loaded in the same window and the navigate Status is ignored. Any other
  // verdict goes through act_on, whose return value is unused because there is no new load to
  // cancel.
  if (outcome.verdict == NavigationVerdict::kStay) {
    (void)host.backend().navigate(slug, url);
    return;
  }
  (void)act_on(host, slug, instance, outcome);
}

void forget_app(HostState& state, const std::string& slug, std::optional<std::uint64_t> instance) {
  {
    // The open-app lock is released at the end of this block, before the bridge and sign-in locks
    // are taken, so these locks are never held together here.
    auto open = state.open_apps.lock();
    if (!open) return;
    auto it = (*open)->apps.find(slug);
    // With an instance, a missing record or one with a different instance means another window
    // owns the slug, so nothing is removed, not even the session or sign-ins. Without an instance,
    // cleanup runs even when no record exists.
    if (instance && (it == (*open)->apps.end() || it->second.instance != *instance)) return;
    if (it != (*open)->apps.end()) (*open)->apps.erase(it);
  }
  // A lock that fails skips that part of the cleanup silently.
  if (auto sessions = state.bridge_sessions.lock()) (*sessions)->by_slug.erase(slug);
  if (auto sign_ins = state.app_sign_ins.lock()) {
    (*sign_ins)->pending.erase(slug);
    auto& q = (*sign_ins)->queue;
    // Erase-remove drops every queued occurrence of the slug, not only the first.
    q.erase(std::remove(q.begin(), q.end(), slug), q.end());
  }
}

void forget_destroyed_app(HostState& state, const std::string& label, std::uint64_t window) {
  std::optional<std::uint64_t> instance;
  if (auto open = state.open_apps.lock()) {
    auto it = (*open)->apps.find(label);
    // The record's window id must match the destroyed window; a record still holding 0, or another
    // window's id, leaves the app untouched.
    if (it != (*open)->apps.end() && it->second.window == window) instance = it->second.instance;
  }
  // forget_app repeats the instance check under a fresh lock, so a record replaced between the two
  // locks survives.
  if (instance) forget_app(state, label, instance);
}

Failure open_app_window(Host& host, const std::string& slug, const std::optional<std::string>& path) {
  HostState& state = host.state();
  // window_opening stays held until return, so another open or a close_app cannot run between the
  // has_window check and create_window.
  auto opening = state.window_opening.lock();
  if (!opening) return lock_broken();
  const auto record = host.find_app(slug);
  if (!record) return HostError::unknown_app();
  const auto& c = host.config();
  // A path that app_address rejects gives no address and is reported as not_path.
  const auto address = app_address(c.apps_domain, slug, path);
  if (!address) return HostError::not_path();
  fw::Backend& b = host.backend();

  // An existing window is reused: with a path it is first navigated to the new address, and a
  // navigation failure returns before it is raised.
  if (b.has_window(slug)) {
    if (path) {
      if (auto st = window_step(b.navigate(slug, *address)); st) return st;
    }
    return bring_to_front(b, slug);
  }

  fw::WindowParams w;
  w.label = slug;
  // Only a new window gets the hand-off pair; one that exists was navigated without it.
  w.url = with_handoff(host, *address, slug);
  w.title = clean_name(record->name);
  w.size = {kAppWindowWidth, kAppWindowHeight};
  if (!c.user_agent.empty()) w.user_agent = c.user_agent;
  // All parts become one init script joined by line feeds; with no parts the window gets no init
  // script.
  if (auto parts = app_document_start_parts(host, slug, *record); !parts.empty()) {
    w.init_scripts.push_back(join_lines(parts));
  }
  w.navigation_policy = app_policy(c, slug);

  // The record is stored with window 0 before create_window, so callbacks that fire during
  // creation already find it.
  std::uint64_t instance = 0;
  {
    auto open = state.open_apps.lock();
    if (!open) return lock_broken();
    // Post-increment from a per-state counter: if next_instance is 5, this window gets 5 and the
    // counter is left at 6.
    instance = (*open)->next_instance++;
    (*open)->apps[slug] = OpenApp{instance, 0};
  }
  // The callbacks hold a raw Host pointer, so they depend on the Host outliving the window.
  Host* h = &host;
  // Only the navigation and new-window callbacks carry the instance number; permission,
  // crash-watch and download callbacks carry only the slug.
  w.on_navigation = [h, slug, instance](const std::string& url) { return app_window_navigation(*h, slug, instance, url); };
  w.on_new_window = [h, slug, instance](const std::string& url) { app_window_new_window(*h, slug, instance, url); };
  w.on_permission = [h, slug](std::shared_ptr<fw::PermissionRequest> request) {
    app_permission_answer(*h, slug, std::move(request));
  };
  w.on_web_process_failed = web_process_watch(host, slug);
  w.on_download = [h, slug](std::shared_ptr<fw::Download> download) { window_download(*h, slug, std::move(download)); };

  auto made = b.create_window(std::move(w));
  if (!made) {
    // The removal uses this attempt's instance number, so it clears only the record made just
    // above.
    forget_app(state, slug, instance);
    return HostError::message(made.error());
  }
  if (auto open = state.open_apps.lock()) {
    auto it = (*open)->apps.find(slug);
    // The window id is filled in only while the record still carries this instance;
    // forget_destroyed_app later matches on it.
    if (it != (*open)->apps.end() && it->second.instance == instance) it->second.window = made->value;
  }
  // The bridge session and the menu bar are attached only once the window exists.
  create_session_for_window(host, slug, *made);
  attach_window_menu(host, slug, *record);
  return std::nullopt;
}

namespace {

Answer done(const Failure& r) {
  // A Failure becomes a refusal; success becomes a null answer.
  if (r) return refuse(*r);
  return answer_null();
}

// The slug argument, checked before anything else.
Result<std::string, HostError> slug_arg(const json& a) {
  std::string slug = a["slug"].get<std::string>();
  // A slug that fails is_app_slug is refused with not_slug before any window or state is touched.
  if (!is_app_slug(slug)) return refuse(HostError::not_slug());
  return slug;
}

// The open app window of a slug argument, or "unknown app".
Result<std::string, HostError> open_window_arg(Host& host, const json& a) {
  auto slug = slug_arg(a);
  if (!slug.ok()) return slug;
  // Only a slug with an existing backend window passes; any other is refused with unknown_app.
  if (!host.backend().has_window(slug.value())) return refuse(HostError::unknown_app());
  return slug;
}

}  // namespace

void register_desktop_commands(Host& host) {
  host.add_command({.name = "open_app",
                    .args = {{"slug", ArgType::String}, {"path", ArgType::String, true}},
                    .run = [&host](const json& a) -> Answer {
                      auto slug = slug_arg(a);
                      if (!slug.ok()) return refuse(slug.error());
                      std::optional<std::string> path;
                      // The path is optional: when it is absent or not a string, the window opens
                      // or is raised without navigating.
                      if (a["path"].is_string()) path = a["path"].get<std::string>();
                      return done(open_app_window(host, slug.value(), path));
                    }});
  host.add_command({.name = "show_app",
                    .args = {{"slug", ArgType::String}},
                    .run = [&host](const json& a) -> Answer {
                      auto slug = open_window_arg(host, a);
                      if (!slug.ok()) return refuse(slug.error());
                      // Unlike bring_to_front, this does not un-minimise; it shows and then
                      // focuses, stopping at the first failure.
                      if (auto st = window_step(host.backend().show(slug.value())); st) return done(st);
                      return done(window_step(host.backend().focus(slug.value())));
                    }});
  host.add_command({.name = "hide_app",
                    .args = {{"slug", ArgType::String}},
                    .run = [&host](const json& a) -> Answer {
                      auto slug = open_window_arg(host, a);
                      if (!slug.ok()) return refuse(slug.error());
                      return done(window_step(host.backend().hide(slug.value())));
                    }});
  host.add_command({.name = "close_app",
                    .args = {{"slug", ArgType::String}},
                    .run = [&host](const json& a) -> Answer {
                      auto slug = slug_arg(a);
                      if (!slug.ok()) return refuse(slug.error());
                      // Takes window_opening like open_app_window, so a close cannot land between
                      // an open's window check and its creation.
                      auto opening = host.state().window_opening.lock();
                      if (!opening) return refuse(lock_broken());
                      if (host.backend().has_window(slug.value())) {
                        // A failed destroy returns its error and keeps the records; with no window
                        // at all, the records are still cleared.
                        if (auto st = window_step(host.backend().destroy(slug.value())); st) return done(st);
                      }
                      // Without an instance number, whatever record is stored for the slug goes,
                      // along with its session and sign-ins.
                      forget_app(host.state(), slug.value(), std::nullopt);
                      return answer_null();
                    }});
  host.add_command({.name = "set_app_title",
                    .args = {{"slug", ArgType::String}, {"title", ArgType::String}},
                    .run = [&host](const json& a) -> Answer {
                      auto slug = open_window_arg(host, a);
                      if (!slug.ok()) return refuse(slug.error());
                      // The new title passes through clean_name, the same cleaning the window
                      // title got at creation.
                      const std::string title = clean_name(a["title"].get<std::string>());
                      return done(window_step(host.backend().set_title(slug.value(), title)));
                    }});
}

}  // namespace plenfold::host
