// The part of the interface that both backends share: the window registry, who may send
// what, reserved schemes, the last-window rule, the thread each hook runs on, error wording.
#include "core/diag.hpp"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

#include "core/text.hpp"
#include "plenfold/framework/backend.hpp"
#include "plenfold/framework/navigation.hpp"

namespace plenfold::fw {

namespace {

// Process-wide: two backends in one process (tests) never hand out the same instance.
std::atomic<std::uint64_t> g_next_window{1};

// Schemes that register_scheme refuses because the framework serves them itself.
constexpr std::string_view kFrameworkSchemes[] = {"ipc", "pf-asset"};
// Schemes that register_scheme refuses because web content already gives them a meaning.
constexpr std::string_view kWebSchemes[] = {"http", "https", "file", "data", "blob", "about", "javascript", "ws", "wss"};

// Wants a letter followed by lowercase letters, digits, '+', '-' or '.'. The all_of check includes
// the first character too, so an uppercase first letter passes isalpha but is still refused here.
bool is_scheme_name(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// A hook that throws is reported and treated as having done nothing.
template <class F>
void guarded(const char* what, F&& f) {
  // Both catch branches only report, so the caller keeps whatever value it had seeded; callers
  // start from a refusal or from nothing so that a throw counts as no result.
  try {
    f();
  } catch (const std::exception& e) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "framework: the %s failed: %s", what, e.what());
  } catch (...) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "framework: the %s failed", what);
  }
}

}  // namespace

// Names the reference by instance when it has one, else by label, for the not-found error of every
// window operation.
std::string WindowRef::missing() const {
  if (id_) return "no window instance " + std::to_string(id_->value);
  return "no window labelled " + label_;
}

// A window may send only commands listed in its creation parameters; an empty list allows none.
bool WindowEntry::may_send(const std::string& command) const {
  return std::find(params.commands.begin(), params.commands.end(), command) != params.commands.end();
}

Backend::~Backend() = default;

// Default no-ops; a backend may override them to learn of trace lines, newly registered schemes
// and a new command handler.
void Backend::trace(const std::string&) const {}
void Backend::scheme_registered(const std::string&) {}
void Backend::command_handler_set() {}

// --- hooks and handlers ----------------------------------------------------------------------

void Backend::set_event_hook(EventHook hook) {
  // Replaces any earlier hook; emit copies it under this lock, so a swap never races a delivery.
  std::lock_guard<std::mutex> lk(mu_);
  event_hook_ = std::move(hook);
}

void Backend::set_command_handler(CommandHandler handler) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    command_handler_ = std::move(handler);
  }
  // Called after the lock is released, so an override can call back into methods that take mu_.
  command_handler_set();
}

Status Backend::register_scheme(const std::string& scheme, SchemeHandler handler) {
  // The name and both reserved lists are checked before the map is touched; registering a name
  // again replaces its handler.
  if (!is_scheme_name(scheme)) return fail("\"" + scheme + "\" is not a scheme name");
  if (std::find(std::begin(kFrameworkSchemes), std::end(kFrameworkSchemes), scheme) != std::end(kFrameworkSchemes)) {
    return fail("the scheme " + scheme + " belongs to the framework");
  }
  if (std::find(std::begin(kWebSchemes), std::end(kWebSchemes), scheme) != std::end(kWebSchemes)) {
    return fail("the scheme " + scheme + " belongs to the web");
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    schemes_[scheme] = std::move(handler);
  }
  scheme_registered(scheme);
  return {};
}

void Backend::set_assets(AssetProvider provider, std::string content_security_policy) {
  std::lock_guard<std::mutex> lk(mu_);
  assets_ = std::move(provider);
  csp_ = std::move(content_security_policy);
}

void Backend::on_deep_link(std::function<void(std::vector<std::string>)> handler) {
  std::lock_guard<std::mutex> lk(mu_);
  deep_link_handler_ = std::move(handler);
}

// The trace is written on the calling thread. The handler is read only when the main-thread task
// runs, so one set just after this call still receives the links.
void Backend::announce_deep_links(std::vector<std::string> urls) {
  std::string line = "deep links:";
  for (const auto& u : urls) line += " " + u;
  trace(line);
  run_on_main([this, urls = std::move(urls)] {
    std::function<void(std::vector<std::string>)> h;
    {
      std::lock_guard<std::mutex> lk(mu_);
      h = deep_link_handler_;
    }
    if (h) guarded("deep-link handler", [&] { h(urls); });
  });
}

void Backend::on_notification_click(std::function<void(std::int32_t)> handler) {
  std::lock_guard<std::mutex> lk(mu_);
  notification_click_ = std::move(handler);
}

// At most one action is kept per notification id, the newest replacing any earlier one, and only
// the 64 most recent overall; e.g. storing a 65th drops the oldest.
Status Backend::notify_with_action(const Notification& notification, std::function<void()> clicked) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    std::erase_if(notification_actions_, [&](const auto& a) { return a.first == notification.id; });
    notification_actions_.emplace_back(notification.id, std::move(clicked));
    constexpr std::size_t kKept = 64;
    if (notification_actions_.size() > kKept) {
      notification_actions_.erase(notification_actions_.begin(),
                                  notification_actions_.end() - static_cast<std::ptrdiff_t>(kKept));
    }
  }
  // notify runs outside the lock; when it fails the action just stored is removed, so no click can
  // run it later.
  Status shown = notify(notification);
  if (!shown) {
    std::lock_guard<std::mutex> lk(mu_);
    std::erase_if(notification_actions_, [&](const auto& a) { return a.first == notification.id; });
  }
  return shown;
}

// An id with a stored action runs only that action; the general handler sees only ids without one.
// The action is not removed, so a second click runs it again.
void Backend::notification_clicked(std::int32_t id) {
  run_on_main([this, id] {
    std::function<void(std::int32_t)> h;
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = std::find_if(notification_actions_.begin(), notification_actions_.end(),
                             [&](const auto& a) { return a.first == id; });
      if (it != notification_actions_.end()) {
        action = it->second;
      } else {
        h = notification_click_;
      }
    }
    if (action) {
      guarded("notification action", [&] { action(); });
    } else if (h) {
      guarded("notification handler", [&] { h(id); });
    }
  });
}

// As with the command handler, the backend's notice runs after the lock is released.
void Backend::on_resume(std::function<void()> handler) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    resume_ = std::move(handler);
  }
  resume_handler_set();
}

void Backend::resume_handler_set() {}

void Backend::resumed() {
  run_on_main([this] {
    std::function<void()> h;
    {
      std::lock_guard<std::mutex> lk(mu_);
      h = resume_;
    }
    if (h) guarded("resume handler", [&] { h(); });
  });
}

// The provider is copied under the lock and called outside it, so a slow provider does not hold
// mu_; no provider, or one that throws, gives nothing.
std::optional<Asset> Backend::asset(const std::string& path) {
  AssetProvider p;
  {
    std::lock_guard<std::mutex> lk(mu_);
    p = assets_;
  }
  std::optional<Asset> out;
  if (p) guarded("asset provider", [&] { out = p(path); });
  return out;
}

std::vector<std::string> Backend::scheme_names() {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::string> out;
  for (const auto& [name, handler] : schemes_) out.push_back(name);
  return out;
}

std::string Backend::content_security_policy() {
  std::lock_guard<std::mutex> lk(mu_);
  return csp_;
}

// Only the command handler goes; dispatch_command then answers "no command handler" while other
// hooks keep working.
void Backend::stop_commands() {
  std::lock_guard<std::mutex> lk(mu_);
  command_handler_ = nullptr;
}

// Empties every hook and the window registry in one step, without calling destroy_impl or emitting
// any event.
void Backend::drop_hooks() {
  std::lock_guard<std::mutex> lk(mu_);
  event_hook_ = nullptr;
  command_handler_ = nullptr;
  schemes_.clear();
  deep_link_handler_ = nullptr;
  notification_click_ = nullptr;
  notification_actions_.clear();
  resume_ = nullptr;
  windows_.clear();
  order_.clear();
}

// Delivery is synchronous on the main thread, so the hook can write into the event (such as
// prevent_close) before the caller reads it back.
void Backend::emit(Event& event) {
  auto deliver = [&] {
    EventHook hook;
    {
      std::lock_guard<std::mutex> lk(mu_);
      hook = event_hook_;
    }
    if (hook) guarded("event hook", [&] { hook(event); });
  };
  if (on_main_thread()) {
    deliver();
  } else {
    run_on_main_sync(deliver);
  }
}

// --- the window registry ---------------------------------------------------------------------

std::shared_ptr<const WindowEntry> Backend::window_entry(WindowId id) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

// Linear search; labels are unique, so the first match is the only one.
std::shared_ptr<const WindowEntry> Backend::window_entry(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& [id, w] : windows_) {
    if (w->label == label) return w;
  }
  return nullptr;
}

// Looks the window up and runs f on the main thread, waiting when called from another thread. If
// run_on_main_sync returns without running the work, out stays empty and the caller gets an error
// instead of a default value.
template <class R, class F>
R Backend::with_window(const WindowRef& ref, F&& f) {
  std::optional<R> out;
  auto work = [&] {
    auto w = ref.id() ? window_entry(*ref.id()) : window_entry(ref.label());
    if (!w) {
      out.emplace(fail(ref.missing()));
      return;
    }
    out.emplace(f(*w));
  };
  if (on_main_thread()) {
    work();
  } else {
    run_on_main_sync(work);
  }
  if (!out) return fail("the main thread could not do this");
  return std::move(*out);
}

Result<WindowId> Backend::create_window(WindowParams params) {
  // Labels must be non-empty and unique; the uniqueness check and the insertion share one lock.
  if (params.label.empty()) return fail("a window needs a label");
  // Seeded with an error in case the main thread never runs the work.
  Result<WindowId> out = fail("the main thread could not do this");
  auto work = [&] {
    auto entry = std::make_shared<WindowEntry>();
    entry->label = params.label;
    entry->params = std::move(params);
    {
      std::lock_guard<std::mutex> lk(mu_);
      for (const auto& [id, w] : windows_) {
        if (w->label == entry->label) {
          out = fail("a window labelled " + entry->label + " already exists");
          return;
        }
      }
      // The entry is registered before create_window_impl, so callbacks fired during creation
      // already find it; if creation reports failure, it is taken out again without a destroyed
      // event.
      entry->id = WindowId{g_next_window.fetch_add(1)};
      windows_[entry->id] = entry;
      order_.push_back(entry->id);
    }
    Status made;
    guarded("window creation", [&] { made = create_window_impl(*entry); });
    if (!made) {
      std::lock_guard<std::mutex> lk(mu_);
      windows_.erase(entry->id);
      std::erase(order_, entry->id);
      out = fail(made.error());
      return;
    }
    out = entry->id;
  };
  if (on_main_thread()) {
    work();
  } else {
    run_on_main_sync(work);
  }
  return out;
}

bool Backend::has_window(const WindowRef& ref) {
  return ref.id() ? window_entry(*ref.id()) != nullptr : window_entry(ref.label()) != nullptr;
}

std::optional<WindowId> Backend::window_id(const std::string& label) {
  auto w = window_entry(label);
  return w ? std::optional<WindowId>(w->id) : std::nullopt;
}

std::vector<std::string> Backend::window_labels() {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::string> out;
  // Labels come in creation order, taken from order_ rather than from the map.
  for (WindowId id : order_) out.push_back(windows_.at(id)->label);
  return out;
}

// Removes every trace of the window under one lock, then emits kDestroyed outside it. A second
// call for the same id returns early, so the event goes out once; when no window remains the loop
// is quit.
void Backend::forget(WindowId id) {
  std::shared_ptr<const WindowEntry> w;
  bool last = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    w = it->second;
    windows_.erase(it);
    std::erase(order_, id);
    asleep_.erase(id);
    last = windows_.empty();
  }
  trace("window " + w->label + " destroyed");
  Event e{Event::Kind::kDestroyed};
  e.label = w->label;
  e.window = id;
  emit(e);
  // As with any desktop toolkit's application, the loop ends with its last window.
  if (last) quit(0);
}

void Backend::window_gone(WindowId id) { forget(id); }

Status Backend::destroy(const WindowRef& ref) {
  // destroy_impl runs before forget, so the toolkit window is gone before the destroyed event and
  // any quit.
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    const WindowId id = w.id;
    destroy_impl(w);
    forget(id);
    return {};
  });
}

// The event hook may set prevent_close to keep the window; otherwise it is destroyed, and
// destroy's error for a window that vanished meanwhile is discarded.
void Backend::close_requested(WindowId id) {
  auto w = window_entry(id);
  if (!w) return;
  Event e{Event::Kind::kCloseRequested};
  e.label = w->label;
  e.window = id;
  emit(e);
  if (!e.prevent_close) (void)destroy(id);
}

Status Backend::request_close(const WindowRef& ref) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    trace("window " + w.label + " close requested");
    close_requested(w.id);
    return {};
  });
}

// Windows no longer registered are ignored, so late focus changes from the toolkit raise no event.
void Backend::window_focused(WindowId id, bool focused) {
  auto w = window_entry(id);
  if (!w) return;
  Event e{Event::Kind::kFocused};
  e.label = w->label;
  e.window = id;
  e.focused = focused;
  emit(e);
}

// --- window operations -------------------------------------------------------------------------

Status Backend::navigate(const WindowRef& ref, const std::string& url) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    // Navigating a sleeping page wakes it at the new address instead of loading into the sleeping
    // view.
    if (asleep(w.id)) return wake_page(w.id, url);
    navigate_impl(w, url);
    return {};
  });
}

Status Backend::reload(const WindowRef& ref) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    // Reload, the history steps, find and print do nothing on a sleeping page yet still report
    // success.
    if (!asleep(w.id)) history_impl(w, HistoryStep::kReload);
    return {};
  });
}

Status Backend::go_back(const WindowRef& ref) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    if (!asleep(w.id)) history_impl(w, HistoryStep::kBack);
    return {};
  });
}

Status Backend::go_forward(const WindowRef& ref) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    if (!asleep(w.id)) history_impl(w, HistoryStep::kForward);
    return {};
  });
}

Result<std::string> Backend::current_url(const WindowRef& ref) {
  return with_window<Result<std::string>>(ref, [&](const WindowEntry& w) {
    // A sleeping page reports about:blank without asking the toolkit.
    return asleep(w.id) ? std::string("about:blank") : current_url_impl(w);
  });
}

Status Backend::show(const WindowRef& ref) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    presence_impl(w, Presence::kShow);
    return {};
  });
}

Status Backend::hide(const WindowRef& ref) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    presence_impl(w, Presence::kHide);
    return {};
  });
}

Status Backend::focus(const WindowRef& ref) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    presence_impl(w, Presence::kFocus);
    return {};
  });
}

Status Backend::unminimize(const WindowRef& ref) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    presence_impl(w, Presence::kUnminimize);
    return {};
  });
}

Status Backend::set_fullscreen(const WindowRef& ref, bool on) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    presence_impl(w, on ? Presence::kFullscreen : Presence::kWindowed);
    return {};
  });
}

Result<bool> Backend::is_visible(const WindowRef& ref) {
  return with_window<Result<bool>>(ref, [&](const WindowEntry& w) { return is_visible_impl(w); });
}

Result<bool> Backend::is_fullscreen(const WindowRef& ref) {
  return with_window<Result<bool>>(ref, [&](const WindowEntry& w) { return is_fullscreen_impl(w); });
}

Status Backend::set_title(const WindowRef& ref, const std::string& title) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    set_title_impl(w, title);
    return {};
  });
}

Status Backend::set_icon(const WindowRef& ref, const std::string& png) {
  // Unlike most operations here, this passes on the backend's own status, so a refused image
  // reaches the caller.
  return with_window<Status>(ref, [&](const WindowEntry& w) { return set_icon_impl(w, png); });
}

Status Backend::set_notice(const WindowRef& ref, std::optional<WindowNotice> notice) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    notice_impl(w, notice);
    return {};
  });
}

Status Backend::set_menu(const WindowRef& ref, const Menu& menu) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    set_menu_impl(w, menu);
    return {};
  });
}

Status Backend::set_zoom(const WindowRef& ref, int percent) {
  // Checked before the window lookup, so e.g. 5 or 1001 is refused even for a missing window; 10
  // and 1000 are allowed.
  if (percent < 10 || percent > 1000) return fail("zoom " + std::to_string(percent) + "% is out of range");
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    set_zoom_impl(w, percent);
    return {};
  });
}

Status Backend::find_in_page(const WindowRef& ref) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    if (!asleep(w.id)) find_impl(w);
    return {};
  });
}

Status Backend::print(const WindowRef& ref) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    if (!asleep(w.id)) print_impl(w);
    return {};
  });
}

bool Backend::asleep(WindowId id) {
  std::lock_guard<std::mutex> lk(mu_);
  return asleep_.contains(id);
}

Status Backend::sleep_page(const WindowRef& ref) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    // Sleeping a sleeping page succeeds without calling the backend, and the set changes only once
    // sleep_impl succeeds.
    if (asleep(w.id)) return {};
    if (auto st = sleep_impl(w); !st) return st;
    {
      std::lock_guard<std::mutex> lk(mu_);
      asleep_.insert(w.id);
    }
    trace("window " + w.label + " page asleep");
    return {};
  });
}

Status Backend::wake_page(const WindowRef& ref, const std::string& url) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    // Likewise waking an awake page is a successful no-op; the page counts as asleep until
    // wake_impl succeeds.
    if (!asleep(w.id)) return {};
    if (auto st = wake_impl(w, url); !st) return st;
    {
      std::lock_guard<std::mutex> lk(mu_);
      asleep_.erase(w.id);
    }
    trace("window " + w.label + " page awake");
    return {};
  });
}

Result<bool> Backend::is_asleep(const WindowRef& ref) {
  return with_window<Result<bool>>(ref, [&](const WindowEntry& w) -> Result<bool> { return asleep(w.id); });
}

Result<bool> Backend::is_playing_audio(const WindowRef& ref) {
  return with_window<Result<bool>>(ref, [&](const WindowEntry& w) -> Result<bool> {
    // A sleeping page never counts as playing, and the backend is not asked.
    return !asleep(w.id) && playing_audio_impl(w);
  });
}

Status Backend::eval_script(const WindowRef& ref, const std::string& script) {
  return with_window<Status>(ref, [&](const WindowEntry& w) -> Status {
    // A script sent to a sleeping page is dropped, still with success.
    if (!asleep(w.id)) eval_impl(w, script, nullptr);
    return {};
  });
}

void Backend::eval_script_with_answer(const WindowRef& ref, const std::string& script,
                                      std::function<void(Result<std::string>)> answer) {
  // Answered on the main thread, never inline in the caller.
  run_on_main([this, ref, script, answer = std::move(answer)]() mutable {
    // The lookup runs inside the task, so a window closed between the call and the task gets the
    // missing-window error. A sleeping page is answered with an error; otherwise eval_impl's
    // callback hands the result on, and an answer that throws is reported.
    auto w = ref.id() ? window_entry(*ref.id()) : window_entry(ref.label());
    if (!w) {
      if (answer) guarded("script answer", [&] { answer(fail(ref.missing())); });
      return;
    }
    if (asleep(w->id)) {
      if (answer) guarded("script answer", [&] { answer(fail("the page of window " + w->label + " is asleep")); });
      return;
    }
    eval_impl(*w, script, [answer = std::move(answer)](Result<std::string> r) {
      if (answer) guarded("script answer", [&] { answer(std::move(r)); });
    });
  });
}

// --- hooks of a window ---------------------------------------------------------------------------

bool Backend::judge_navigation(WindowId id, const std::string& url) {
  // Starts false, so a missing window, a throwing policy or work that never runs all refuse the
  // load.
  bool allowed = false;
  auto work = [&] {
    auto w = window_entry(id);
    if (!w) return;
    // A hook that throws refuses.
    guarded("navigation hook", [&] { allowed = allow_top_level(w->params, url); });
  };
  if (on_main_thread()) {
    work();
  } else {
    run_on_main_sync(work);
  }
  return allowed;
}

void Backend::new_window_requested(WindowId id, const std::string& url) {
  // Runs later on the main thread, so the window may be gone by then; the hook is skipped in that
  // case.
  run_on_main([this, id, url] {
    auto w = window_entry(id);
    if (w && w->params.on_new_window) guarded("new-window hook", [&] { w->params.on_new_window(url); });
  });
}

void Backend::offer_permission(WindowId id, std::shared_ptr<PermissionRequest> request) {
  run_on_main([this, id, request = std::move(request)] {
    auto w = window_entry(id);
    // Without a window or a permission hook the request is denied, and below a download is
    // cancelled, rather than left unanswered.
    if (!w || !w->params.on_permission) {
      request->deny();
      return;
    }
    guarded("permission hook", [&] { w->params.on_permission(request); });
  });
}

void Backend::offer_download(WindowId id, std::shared_ptr<Download> download) {
  run_on_main([this, id, download = std::move(download)] {
    auto w = window_entry(id);
    if (!w || !w->params.on_download) {
      download->cancel();
      return;
    }
    guarded("download hook", [&] { w->params.on_download(download); });
  });
}

void Backend::web_process_failed(WindowId id, WebProcessFailure failure) {
  run_on_main([this, id, failure] {
    auto w = window_entry(id);
    if (w && w->params.on_web_process_failed) {
      guarded("web-process hook", [&] { w->params.on_web_process_failed(failure); });
    }
  });
}

// Unlike the other window hooks this runs on the calling thread and returns the hook's page;
// nothing when there is no window, no hook, or the hook throws.
std::optional<std::string> Backend::load_failed(WindowId id, const std::string& url, LoadFailure why) {
  auto w = window_entry(id);
  if (!w || !w->params.on_load_failed) return std::nullopt;
  std::optional<std::string> page;
  guarded("load-failed hook", [&] { page = w->params.on_load_failed(url, why); });
  return page;
}

void Backend::place_changed(WindowId id, const WindowPlace& place) {
  run_on_main([this, id, place] {
    auto w = window_entry(id);
    if (w && w->params.on_place_changed) guarded("place hook", [&] { w->params.on_place_changed(place); });
  });
}

void Backend::zoom_gesture(WindowId id, int direction) {
  run_on_main([this, id, direction] {
    auto w = window_entry(id);
    if (w && w->params.on_zoom_gesture) guarded("zoom hook", [&] { w->params.on_zoom_gesture(direction); });
  });
}

// --- the command channel and host schemes ------------------------------------------------------

std::optional<std::string> Backend::dispatch_command(WindowId id, const std::string& command, std::string args,
                                                     CommandReply reply) {
  // Errors come back at once as text; on success the handler runs later on the main thread and
  // answers through reply, and the return is nothing.
  auto w = window_entry(id);
  if (!w) return "no window instance " + std::to_string(id.value);
  // The window's allow list is checked before a handler is looked for, so a refused command is
  // refused even with no handler set.
  if (!w->may_send(command)) return command + " not allowed on window " + w->label;
  CommandHandler handler;
  {
    std::lock_guard<std::mutex> lk(mu_);
    handler = command_handler_;
  }
  if (!handler) return std::string("no command handler");
  // The handler is copied out, so a later set_command_handler or stop_commands does not reach a
  // call already queued.
  run_on_main([handler = std::move(handler), call = CommandCall{w->label, command, std::move(args), id},
               reply = std::move(reply)]() mutable {
    guarded("command handler", [&] { handler(call, std::move(reply)); });
  });
  return std::nullopt;
}

std::optional<SchemeResponse> Backend::dispatch_scheme(std::optional<WindowId> id, const std::string& scheme,
                                                       SchemeRequest request, SchemeResponder respond) {
  // Requests from anything but a window of this backend are refused unread.
  auto w = id ? window_entry(*id) : nullptr;
  // No window id, or one no longer registered, gets 403; a scheme without a handler gets 404, both
  // answered at once.
  if (!w) return SchemeResponse{403, {}, {}};
  SchemeHandler handler;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (auto it = schemes_.find(scheme); it != schemes_.end()) handler = it->second;
  }
  if (!handler) return SchemeResponse{404, {}, {}};
  // Label and instance come from the registry, overriding whatever the request carried, so the
  // handler learns which window asked.
  request.label = w->label;
  request.window = w->id;
  run_on_main([handler = std::move(handler), request = std::move(request), respond = std::move(respond)]() mutable { guarded("scheme handler", [&] { handler(request, std::move(respond)); }); });
  return std::nullopt;
}

}  // namespace plenfold::fw
