/*
 * Opens, tracks and closes app and tool windows through the framework backend. Other modules
 * register callables here; opening a window builds its WindowParams from them, runs every setup
 * step last and reports the result to the made listeners. Each app window takes an instance number
 * and a record in open_apps_ before it is created, and gets its window id once creation succeeds;
 * the navigation callbacks and forget_app use that number to tell an old window from a newer one
 * of the same app. window_opening_ is held across each open and bulk close, so opening and closing
 * do not interleave, and forget_app calls the gone listeners after releasing open_apps_.
 */
#include "app_windows/app_windows.hpp"

#include "core/allowlist.hpp"
#include "core/frame_guard.hpp"
#include "core/idle_sleep.hpp"
#include "core/diag.hpp"
#include "core/failed_load.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/user_apps.hpp"

namespace plenfold::host {

namespace {

// The navigation policy the web process applies to an app window (of `slug`) or a tool window.
NavigationPolicy navigation_policy(const HostConfig& c, NavigationWindowKind kind, const std::string& slug) {
  NavigationPolicy p;
  p.kind = kind;
  p.slug = slug;
  p.apps_domain = c.apps_domain;
  p.service_host = c.service_host;
  // Every store kind other than a direct build counts as a store build.
  p.store_build = c.store != StoreKind::kDirect;
  return p;
}

// Un-minimises, shows and focuses, in that order; the first failure is the answer.
Done bring_to_front(fw::Backend& b, const std::string& label) {
  HOST_TRY(b.unminimize(label));
  HOST_TRY(b.show(label));
  return done_of(b.focus(label));
}

std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // The separator goes only between parts: {"a", "b"} gives "a\nb"; no parts give "".
    if (!out.empty()) out += '\n';
    out += p;
  }
  return out;
}

}  // namespace

// The idle time starts at its default until load_idle_sleep reads the person's choice.
AppWindows::AppWindows(HostContext& ctx, Catalog& catalog)
    : ctx_(ctx), catalog_(catalog), idle_minutes_(kIdleSleepDefaultMinutes) {
  register_commands();
}

// The set_ methods replace any earlier callable; the add_ and on_ methods append, and their
// callables run in that order.
void AppWindows::add_document_start(std::function<std::optional<std::string>(const std::string&)> piece) {
  document_start_.push_back(std::move(piece));
}
void AppWindows::set_app_permission_hook(
    std::function<void(const std::string&, std::shared_ptr<fw::PermissionRequest>)> hook) {
  app_permission_ = std::move(hook);
}
void AppWindows::set_tool_permission_hook(
    std::function<void(const std::string&, std::shared_ptr<fw::PermissionRequest>)> hook) {
  tool_permission_ = std::move(hook);
}
void AppWindows::set_web_process_watch(std::function<fw::WebProcessHook(const std::string&)> watch) {
  web_process_watch_ = std::move(watch);
}
void AppWindows::set_download_hook(std::function<void(const std::string&, std::shared_ptr<fw::Download>)> hook) {
  download_ = std::move(hook);
}
void AppWindows::set_first_address(std::function<std::string(const std::string&, std::string_view)> decorate) {
  first_address_ = std::move(decorate);
}
void AppWindows::set_sign_in_hook(std::function<void(const std::string&, std::uint64_t, const Url&)> hook) {
  sign_in_ = std::move(hook);
}
void AppWindows::add_window_setup(std::function<void(const ShellWindow&, fw::WindowParams&)> setup) {
  setup_.push_back(std::move(setup));
}
void AppWindows::on_window_made(std::function<void(const MadeWindow&)> hear) { made_.push_back(std::move(hear)); }
void AppWindows::on_app_gone(std::function<void(const std::string&)> hear) { gone_.push_back(std::move(hear)); }

void AppWindows::give_hooks(fw::WindowParams& w, const PermissionHook& permission) const {
  // The label is copied because the lambdas below must outlive w, which create_window later takes
  // by move.
  const std::string label = w.label;
  // Without a hook, on_permission keeps whatever WindowParams holds by default.
  if (permission) {
    w.on_permission = [permission, label](std::shared_ptr<fw::PermissionRequest> request) {
      permission(label, std::move(request));
    };
  }
  // The watch is asked once per window, for a hook bound to that window's label.
  if (web_process_watch_) w.on_web_process_failed = web_process_watch_(label);
  if (download_) {
    // The hook is captured by copy, so a window keeps the hook it was made with.
    w.on_download = [hook = download_, label](std::shared_ptr<fw::Download> download) {
      hook(label, std::move(download));
    };
  }
}

void AppWindows::made(const MadeWindow& window) {
  for (const auto& hear : made_) hear(window);
}

// ---- navigation ------------------------------------------------------------------------------

bool AppWindows::app_window_navigation(const std::string& slug, std::uint64_t instance, const std::string& url) {
  const auto& c = ctx_.config;
  const auto outcome = classify_navigation({c.apps_domain, c.service_host, slug}, url);
  switch (outcome.verdict) {
    case NavigationVerdict::kStay:
      // True lets the load go on in the window.
      return true;
    case NavigationVerdict::kSignIn:
      // The load is cancelled and the sign-in broker takes the request on a task of its own.
      if (outcome.url && sign_in_) sign_in_(slug, instance, *outcome.url);
      return false;
    case NavigationVerdict::kOutside:
      // The window stays where it was; the address is only handed to open_outside.
      if (outcome.url) ctx_.open_outside(*outcome.url);
      return false;
    case NavigationVerdict::kRefuse:
      return false;
  }
  // Reached only by a verdict outside the four handled, which is refused.
  return false;
}

// A page of the app window asked for a new window: none is made; an address that stays loads
// in the same window, the rest is handled as a navigation.
void AppWindows::app_window_new_window(const std::string& slug, std::uint64_t instance, const std::string& url) {
  const auto& c = ctx_.config;
  // Only a staying address is loaded in place; every other is classified again by
  // app_window_navigation.
  if (classify_navigation({c.apps_domain, c.service_host, slug}, url).verdict == NavigationVerdict::kStay) {
    (void)ctx_.backend.navigate(slug, url);
    return;
  }
  (void)app_window_navigation(slug, instance, url);
}

bool AppWindows::tool_window_navigation(const std::string& url) {
  // Tool windows are judged with the tool policy and no slug.
  const auto outcome = judge_navigation(navigation_policy(ctx_.config, NavigationWindowKind::kTool, {}), url);
  if (outcome.verdict == NavigationVerdict::kStay) return true;
  // A sign-in or refused address is simply not loaded.
  if (outcome.verdict == NavigationVerdict::kOutside && outcome.url) ctx_.open_outside(*outcome.url);
  return false;
}

// ---- the open-app records -------------------------------------------------------------------------

void AppWindows::forget_app(const std::string& slug, std::optional<std::uint64_t> instance) {
  {
    auto open = open_apps_.lock();
    if (!open) return;
    auto it = (*open)->apps.find(slug);
    // With an instance, a missing record or one with a different number leaves everything as is: a
    // destroyed instance-3 window does not forget a newer instance 4.
    if (instance && (it == (*open)->apps.end() || it->second.instance != *instance)) return;
    if (it != (*open)->apps.end()) (*open)->apps.erase(it);
  }
  // Runs outside the lock; without an instance it runs even when no record existed.
  for (const auto& hear : gone_) hear(slug);
}

void AppWindows::window_destroyed(const std::string& label, std::uint64_t window) {
  std::optional<std::uint64_t> instance;
  if (auto open = open_apps_.lock()) {
    auto it = (*open)->apps.find(label);
    // The framework id must match too, so the end of an older window with the same label forgets
    // nothing.
    if (it != (*open)->apps.end() && it->second.window == window) instance = it->second.instance;
  }
  // Every destroyed label stops its idle count, app or tool.
  stop_idle(label);
  if (instance) forget_app(label, instance);
}

std::optional<OpenApp> AppWindows::open_record(const std::string& slug) {
  auto open = open_apps_.lock();
  if (!open) return std::nullopt;
  auto it = (*open)->apps.find(slug);
  if (it == (*open)->apps.end()) return std::nullopt;
  return it->second;
}

std::optional<fw::WindowId> AppWindows::own_window(const std::string& slug, std::uint64_t instance) {
  auto record = open_record(slug);
  // A different instance means a newer window of the app has taken the record.
  if (!record || record->instance != instance) return std::nullopt;
  const fw::WindowId id{record->window};
  auto url = ctx_.backend.current_url(id);
  if (!url) return std::nullopt;
  auto owner = app_slug_of_url(ctx_.config.apps_domain, *url);
  // The page must still be one of this app's own; a window showing any other address counts as
  // none.
  if (!owner || *owner != slug) return std::nullopt;
  return id;
}

// ---- opening ----

namespace {

// A failed load shows the shell's own page, with the window's name and a way to try again.
fw::LoadFailedHook failed_load_hook(std::string name) {
  return [name = std::move(name)](const std::string& url, LoadFailure why) -> std::optional<std::string> {
    return failed_load_page(name, why, url);
  };
}

// Each app's windows are a group of their own in docks and task bars.
std::string window_class(const std::string& slug) { return "plenfold-" + slug; }

}  // namespace

Done AppWindows::open_app_window(const std::string& slug, const std::optional<std::string>& path) {
  // Held for the whole call, so two opens of one slug cannot both find no window and both create
  // one.
  auto opening = window_opening_.lock();
  if (!opening) return fail(lock_broken());
  const auto record = catalog_.find_app(slug);
  if (!record) return fail(HostError::unknown_app());
  const auto& c = ctx_.config;
  const auto address = app_address(c.apps_domain, slug, path);
  if (!address) return fail(HostError::not_path());
  fw::Backend& b = ctx_.backend;

  // An existing window is reused: navigated only when a path was given, then woken and brought to
  // the front.
  if (b.has_window(slug)) {
    // A sleeping page wakes at the new address when there is one, else where it was.
    if (path) HOST_TRY(b.navigate(slug, *address));
    HOST_TRY(wake_app_window(slug));
    return bring_to_front(b, slug);
  }

  fw::WindowParams w;
  w.label = slug;
  // Only a new window gets the hand-off pair; one that exists was navigated without it.
  w.url = first_address_ ? first_address_(*address, slug) : *address;
  w.title = clean_name(record->name);
  w.size = {kAppWindowWidth, kAppWindowHeight};
  // An empty configured user agent leaves the field unset.
  if (!c.user_agent.empty()) w.user_agent = c.user_agent;
  std::vector<std::string> parts;
  for (const auto& piece : document_start_) {
    if (auto part = piece(slug)) parts.push_back(std::move(*part));
  }
  // Pieces answering nothing are skipped; with no pieces at all the window gets no init script.
  if (!parts.empty()) w.init_scripts.push_back(join_lines(parts));
  // Frames of other sites inside the app's page get none of the devices the app was given.
  w.frame_scripts.emplace_back(frame_guard_script());
  w.navigation_policy = navigation_policy(c, NavigationWindowKind::kApp, slug);

  // The number is taken before the callbacks below capture it, so every navigation and sign-in of
  // this window carries it.
  std::uint64_t instance = 0;
  {
    auto open = open_apps_.lock();
    if (!open) return fail(lock_broken());
    instance = (*open)->next_instance++;
    (*open)->apps[slug] = OpenApp{instance, 0};
  }
  w.on_navigation = [this, slug, instance](const std::string& url) {
    return app_window_navigation(slug, instance, url);
  };
  w.on_new_window = [this, slug, instance](const std::string& url) { app_window_new_window(slug, instance, url); };
  w.on_load_failed = failed_load_hook(w.title);
  w.window_class = window_class(slug);
  give_hooks(w, app_permission_);
  // Setup steps run after every field above is set, so a step can overwrite any of them.
  for (const auto& setup : setup_) setup({WindowKind::kApp, slug}, w);

  auto created = b.create_window(std::move(w));
  if (!created) {
    // Removes this attempt's record and tells the gone listeners, as if the window had closed.
    forget_app(slug, instance);
    return fail(HostError(created.error()));
  }
  if (auto open = open_apps_.lock()) {
    auto it = (*open)->apps.find(slug);
    // The id is filled only when the record still holds this attempt's instance.
    if (it != (*open)->apps.end() && it->second.instance == instance) it->second.window = created->value;
  }
  // App windows pass no title, so MadeWindow's title stays empty for them.
  made({slug, WindowKind::kApp, slug, *created, record});
  return {};
}

namespace {

// The tool's display name as find_app gives it, else the name the launcher passed (but not
// when that is only the slug again), cleaned; empty when neither gives one.
std::string tool_title(const std::optional<AppRecord>& record, const std::string& slug,
                       const std::optional<std::string>& name) {
  if (record) {
    // A record whose cleaned name is empty falls through to the launcher's name.
    if (auto title = clean_name(record->name); !title.empty()) return title;
  }
  if (!name) return {};
  auto title = clean_name(*name);
  // A name that is only the slug again, such as "notes" for slug "notes", gives an empty title.
  return title == slug ? std::string() : title;
}

}  // namespace

Done AppWindows::open_tool_window(const std::string& slug, const std::optional<std::string>& name) {
  const auto& c = ctx_.config;
  // Outside Android Play builds, the app builder is refused as if its slug were unknown.
  if (slug == kAppBuilderSlug && !(c.store == StoreKind::kPlay && c.platform == Platform::kAndroid)) {
    return fail(HostError::unknown_app());
  }
  // The tool page is the service origin plus "/" and the slug.
  const auto address = parse_url(service_origin(c) + "/" + slug);
  if (!address) return fail(HostError::not_outside_page());

  // Taken only after the slug and address have been checked.
  auto opening = window_opening_.lock();
  if (!opening) return fail(HostError(opening.error()));
  const std::string label = tool_label(slug);
  fw::Backend& b = ctx_.backend;
  // An existing tool window is brought to the front without a new address.
  if (b.has_window(label)) return bring_to_front(b, label);

  // May be nothing; the title then falls back to the launcher's name.
  const auto record = catalog_.find_app(slug);
  fw::WindowParams w;
  w.label = label;
  w.url = first_address_ ? first_address_(address->href(), slug) : address->href();
  w.title = tool_title(record, slug, name);
  w.size = {kAppWindowWidth, kAppWindowHeight};
  if (!c.user_agent.empty()) w.user_agent = c.user_agent;
  w.navigation_policy = navigation_policy(c, NavigationWindowKind::kTool, {});
  w.on_navigation = [this](const std::string& url) { return tool_window_navigation(url); };
  // A page of a tool window asked for a new window: none is made; the address opens outside.
  w.on_new_window = [this](const std::string& url) {
    if (auto parsed = parse_url(url)) ctx_.open_outside(*parsed);
  };
  w.on_load_failed = failed_load_hook(w.title);
  w.window_class = window_class(slug);
  give_hooks(w, tool_permission_);
  for (const auto& setup : setup_) setup({WindowKind::kTool, slug}, w);
  // Copied before w is moved into create_window, for the made listeners.
  std::string title = w.title;
  auto created = b.create_window(std::move(w));
  if (!created) return fail(HostError(created.error()));
  made({label, WindowKind::kTool, slug, *created, record, std::move(title)});
  return {};
}

// ---- closing many -------------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::optional<std::string>>> AppWindows::app_window_pages() {
  fw::Backend& b = ctx_.backend;
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  // Only labels that pass the app-slug rule are listed.
  for (auto& label : b.window_labels()) {
    if (!is_app_slug(label)) continue;
    std::optional<std::string> path;
    // A sleeping page is where it was put to sleep.
    std::optional<std::string> kept;
    {
      std::lock_guard<std::mutex> lk(idle_mu_);
      // A sleeping window's kept address is used in place of asking the backend.
      if (auto it = idle_.find(label); it != idle_.end()) kept = it->second.asleep_at;
    }
    // When the backend has no address for the window, its path stays nothing.
    if (auto page = kept ? Result<std::string>(*kept) : b.current_url(label)) {
      const auto owner = app_slug_of_url(ctx_.config.apps_domain, *page);
      const auto url = parse_url(*page);
      // The page must belong to this very app, or no path is given.
      if (owner && *owner == label && url) {
        // Rebuilt as pathname, "?" query and "#" fragment, such as "/a/b?x=1#top", and kept only
        // when check_app_path accepts it.
        std::string p = url->pathname();
        if (url->query()) p += "?" + *url->query();
        if (url->fragment()) p += "#" + *url->fragment();
        if (check_app_path(p)) path = std::move(p);
      }
    }
    out.emplace_back(std::move(label), std::move(path));
  }
  return out;
}

Done AppWindows::close_app_windows(std::int64_t wait_ms) {
  fw::Backend& b = ctx_.backend;
  // Held across the wait, so no app window can open before the close is done.
  auto opening = window_opening_.lock();
  if (!opening) return fail(lock_broken());
  std::vector<std::string> apps;
  for (auto& label : b.window_labels()) {
    if (is_app_slug(label)) apps.push_back(std::move(label));
  }
  // No app windows: returns at once without waiting.
  if (apps.empty()) return {};
  // Results are ignored; whether each request worked is seen by has_window after the wait.
  for (const auto& slug : apps) (void)b.request_close(slug);
  b.runtime().sleep_for(wait_ms);
  for (const auto& slug : apps) {
    if (!b.has_window(slug)) continue;
    // A window that cannot be destroyed keeps its record, and the other apps are still handled.
    if (auto st = b.destroy(slug); !st) {
      diagnostic(DiagSource::kHost, slug + " not closed after the account changed: " + st.error());
      continue;
    }
    // Forgotten without an instance, so whatever record the slug has is removed.
    forget_app(slug, std::nullopt);
  }
  return {};
}

Done AppWindows::destroy_windows_but_launcher() {
  fw::Backend& b = ctx_.backend;
  auto opening = window_opening_.lock();
  if (!opening) return fail(lock_broken());
  std::vector<std::string> open;
  {
    auto apps = open_apps_.lock();
    if (!apps) return fail(lock_broken());
    // The slugs are copied so the lock is released before any backend call.
    for (const auto& entry : (*apps)->apps) open.push_back(entry.first);
  }
  for (const auto& slug : open) {
    // The first failed destroy returns at once, leaving the remaining windows open.
    if (b.has_window(slug)) HOST_TRY(b.destroy(slug));
    // Forgotten even when its window was already gone.
    forget_app(slug, std::nullopt);
  }
  // Labels are read again after the app windows went, so this pass covers the remaining windows,
  // tool windows among them.
  for (const auto& label : b.window_labels()) {
    if (label == kLauncherLabel) continue;
    HOST_TRY(b.destroy(label));
  }
  return {};
}

}  // namespace plenfold::host
