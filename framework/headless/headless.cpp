#include "plenfold/framework/headless.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "headless_runtime.hpp"
#include "plenfold/framework/navigation.hpp"

namespace plenfold::fw {

namespace {

std::string host_of(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (!host.empty() && host[0] != '[') {
    if (auto colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
  }
  return host;
}

bool domain_matches(const std::string& cookie_domain, const std::string& host) {
  if (cookie_domain.empty()) return false;
  if (cookie_domain[0] == '.') {
    const std::string bare = cookie_domain.substr(1);
    return host == bare ||
           (host.size() > cookie_domain.size() && host.compare(host.size() - cookie_domain.size(), std::string::npos,
                                                               cookie_domain) == 0);
  }
  return host == cookie_domain;
}

class HeadlessPermission : public PermissionRequest {
 public:
  explicit HeadlessPermission(std::shared_ptr<PermissionOutcome> out) : out_(std::move(out)) {}
  ~HeadlessPermission() override {
    if (!out_->allowed) out_->allowed = false;
  }
  PermissionKind kind() const override { return out_->kind; }
  const std::string& url() const override { return out_->url; }
  void allow() override {
    if (!out_->allowed) out_->allowed = true;
  }
  void deny() override {
    if (!out_->allowed) out_->allowed = false;
  }

 private:
  std::shared_ptr<PermissionOutcome> out_;
};

class HeadlessDownload : public Download {
 public:
  explicit HeadlessDownload(std::shared_ptr<DownloadOutcome> out) : out_(std::move(out)) {}
  const std::string& url() const override { return out_->url; }
  const std::string& suggested_name() const override { return out_->suggested_name; }
  void save_to(const std::filesystem::path& destination) override { out_->destination = destination; }
  void cancel() override { out_->cancelled = true; }
  void on_finished(std::function<void(Status)> done) override { done_ = std::move(done); }
  void finish(Status st) {
    if (done_) std::exchange(done_, nullptr)(std::move(st));
  }
  const std::shared_ptr<DownloadOutcome>& outcome() const { return out_; }

 private:
  std::shared_ptr<DownloadOutcome> out_;
  std::function<void(Status)> done_;
};

}  // namespace

HeadlessBackend::HeadlessBackend(HeadlessOptions options)
    : options_(std::move(options)),
      runtime_(std::make_unique<HeadlessRuntime>(std::this_thread::get_id(), options_.start_unix_ms)),
      http_(std::make_unique<ScriptedHttpClient>(*runtime_)),
      main_thread_(std::this_thread::get_id()) {}

HeadlessBackend::~HeadlessBackend() { shutdown(); }

void HeadlessBackend::shutdown() {
  // No command is accepted any more; those already running finish before anything goes.
  {
    std::lock_guard<std::mutex> lk(mu_);
    command_handler_ = nullptr;
  }
  runtime_->stop();
  std::lock_guard<std::mutex> lk(mu_);
  event_hook_ = nullptr;
  command_handler_ = nullptr;
  schemes_.clear();
  second_launch_ = nullptr;
  deep_link_handler_ = nullptr;
  notification_click_ = nullptr;
  windows_.clear();
  window_order_.clear();
}

void HeadlessBackend::log(std::string entry) {
  std::lock_guard<std::mutex> lk(mu_);
  journal_.push_back(std::move(entry));
}

void HeadlessBackend::emit(Event event) {
  auto deliver = [this, &event] {
    EventHook hook;
    {
      std::lock_guard<std::mutex> lk(mu_);
      hook = event_hook_;
    }
    if (hook) hook(event);
  };
  runtime_->run_main_sync(deliver);
}

Status HeadlessBackend::enable_facility(Facility facility) {
  log(std::string("facility ") + facility_name(facility));
  return {};
}

bool HeadlessBackend::acquire_single_instance(std::function<void(std::vector<std::string>)> on_second_launch) {
  log("facility single-instance");
  if (options_.another_instance_running) {
    log("handed over to the running instance");
    return false;
  }
  std::lock_guard<std::mutex> lk(mu_);
  second_launch_ = std::move(on_second_launch);
  return true;
}

std::vector<std::string> HeadlessBackend::deep_links_at_launch() { return options_.launch_links; }

void HeadlessBackend::on_deep_link(std::function<void(std::vector<std::string>)> handler) {
  std::lock_guard<std::mutex> lk(mu_);
  deep_link_handler_ = std::move(handler);
}

void HeadlessBackend::announce_deep_links(std::vector<std::string> urls) {
  runtime_->post_main([this, urls = std::move(urls)] {
    std::function<void(std::vector<std::string>)> h;
    {
      std::lock_guard<std::mutex> lk(mu_);
      h = deep_link_handler_;
    }
    if (h) h(urls);
  });
}

std::optional<std::filesystem::path> HeadlessBackend::data_dir() { return options_.data_dir; }

void HeadlessBackend::set_event_hook(EventHook hook) {
  std::lock_guard<std::mutex> lk(mu_);
  event_hook_ = std::move(hook);
}

void HeadlessBackend::set_command_handler(CommandHandler handler) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    command_handler_ = std::move(handler);
  }
  log("command channel");
}

void HeadlessBackend::register_scheme(const std::string& scheme, SchemeHandler handler) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    schemes_[scheme] = std::move(handler);
  }
  log("scheme " + scheme);
}

void HeadlessBackend::set_assets(AssetProvider provider, std::string csp) {
  std::lock_guard<std::mutex> lk(mu_);
  assets_ = std::move(provider);
  csp_ = std::move(csp);
}

std::string HeadlessBackend::asset_origin() const { return "pf-asset://localhost"; }

int HeadlessBackend::run() {
  log("run");
  // A program on this backend has no person in front of it: virtual time follows the real
  // clock in small steps until something quits.
  constexpr std::int64_t kStepMs = 50;
  for (;;) {
    runtime_->run_until_idle();
    if (auto st = exit_status()) return *st;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    runtime_->advance(kStepMs);
  }
}

void HeadlessBackend::quit(int status) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (exit_status_) return;
    exit_status_ = status;
    journal_.push_back("quit " + std::to_string(status));
  }
  Event e{Event::Kind::Exit};
  runtime_->post_main([this, e]() mutable { emit(e); });
}

void HeadlessBackend::run_on_main(Task task) { runtime_->post_main(std::move(task)); }
void HeadlessBackend::run_on_main_sync(const Task& task) { runtime_->run_main_sync(task); }
Runtime& HeadlessBackend::runtime() { return *runtime_; }
HttpClient& HeadlessBackend::http() { return *http_; }
ScriptedHttpClient& HeadlessBackend::scripted_http() { return *http_; }

WindowRecord* HeadlessBackend::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void HeadlessBackend::load(WindowRecord& w, const std::string& url, bool push) {
  if (push) {
    if (!w.history.empty()) w.history.resize(w.history_index + 1);
    w.history.push_back(url);
    w.history_index = w.history.size() - 1;
  }
  w.url = url;
  ++w.loads;
}

Status HeadlessBackend::window_op(const std::string& label, const char* what,
                                  const std::function<void(WindowRecord&)>& op) {
  std::lock_guard<std::mutex> lk(mu_);
  WindowRecord* w = find(label);
  if (!w) return fail("no window labelled " + label);
  op(*w);
  if (what) journal_.push_back(std::string(what) + " " + label);
  return {};
}

Status HeadlessBackend::create_window(WindowParams params) {
  std::lock_guard<std::mutex> lk(mu_);
  if (window_error_) return fail(*window_error_);
  if (windows_.count(params.label)) return fail("a window labelled " + params.label + " already exists");
  WindowRecord w;
  w.title = params.title;
  w.visible = params.visible;
  w.menu = params.menu;
  w.icon_png = params.icon_png;
  const std::string label = params.label;
  const std::string url = params.url;
  w.params = std::move(params);
  // A window with a navigation policy judges its first address as it judges every other: an
  // address that may not stay is not loaded, and the navigation hook is told.
  const auto& policy = w.params.navigation_policy;
  if (!policy || judge_navigation(*policy, url).verdict == NavigationVerdict::kStay) {
    load(w, url, true);
  } else if (auto hook = w.params.on_navigation) {
    runtime_->post_main([hook, url] { (void)hook(url); });
  }
  windows_.emplace(label, std::move(w));
  window_order_.push_back(label);
  journal_.push_back("window " + label + (windows_.at(label).visible ? "" : " hidden"));
  return {};
}

bool HeadlessBackend::has_window(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  return windows_.count(label) != 0;
}

std::vector<std::string> HeadlessBackend::window_labels() {
  std::lock_guard<std::mutex> lk(mu_);
  return window_order_;
}

Status HeadlessBackend::navigate(const std::string& label, const std::string& url) {
  WindowParams rules;
  {
    std::lock_guard<std::mutex> lk(mu_);
    WindowRecord* w = find(label);
    if (!w) return fail("no window labelled " + label);
    rules.navigation_policy = w->params.navigation_policy;
    rules.on_navigation = w->params.on_navigation;
  }
  if (!allow_top_level(rules, url)) return {};  // refused by the window's own rule, as a page load would be
  return window_op(label, "navigate", [&](WindowRecord& w) { load(w, url, true); });
}

Status HeadlessBackend::reload(const std::string& label) {
  return window_op(label, "reload", [&](WindowRecord& w) { ++w.loads; });
}

Status HeadlessBackend::go_back(const std::string& label) {
  return window_op(label, "back", [&](WindowRecord& w) {
    if (w.history_index > 0) load(w, w.history[--w.history_index], false);
  });
}

Status HeadlessBackend::go_forward(const std::string& label) {
  return window_op(label, "forward", [&](WindowRecord& w) {
    if (w.history_index + 1 < w.history.size()) load(w, w.history[++w.history_index], false);
  });
}

Result<std::string> HeadlessBackend::current_url(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  WindowRecord* w = find(label);
  if (!w) return fail("no window labelled " + label);
  return w->url;
}

Status HeadlessBackend::show(const std::string& label) {
  return window_op(label, "show", [](WindowRecord& w) { w.visible = true; });
}
Status HeadlessBackend::hide(const std::string& label) {
  return window_op(label, "hide", [](WindowRecord& w) { w.visible = false; });
}
Result<bool> HeadlessBackend::is_visible(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  WindowRecord* w = find(label);
  if (!w) return fail("no window labelled " + label);
  return w->visible;
}
Status HeadlessBackend::focus(const std::string& label) {
  return window_op(label, "focus", [](WindowRecord& w) { w.focused = true; });
}
Status HeadlessBackend::unminimize(const std::string& label) {
  return window_op(label, "unminimize", [](WindowRecord& w) { w.minimized = false; });
}

Status HeadlessBackend::request_close(const std::string& label) {
  if (!has_window(label)) return fail("no window labelled " + label);
  log("close-requested " + label);
  Event e{Event::Kind::CloseRequested};
  e.label = label;
  runtime_->run_main_sync([&] {
    EventHook hook;
    {
      std::lock_guard<std::mutex> lk(mu_);
      hook = event_hook_;
    }
    if (hook) hook(e);
  });
  if (e.prevent_close) return {};
  return destroy(label);
}

Status HeadlessBackend::destroy(const std::string& label) {
  bool last = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!windows_.erase(label)) return fail("no window labelled " + label);
    window_order_.erase(std::remove(window_order_.begin(), window_order_.end(), label), window_order_.end());
    journal_.push_back("destroy " + label);
    last = windows_.empty();
  }
  Event e{Event::Kind::Destroyed};
  e.label = label;
  emit(e);
  // Like a desktop toolkit's application, the loop ends when its last window is gone.
  if (last) quit(0);
  return {};
}

Result<bool> HeadlessBackend::is_fullscreen(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  WindowRecord* w = find(label);
  if (!w) return fail("no window labelled " + label);
  return w->fullscreen;
}
Status HeadlessBackend::set_fullscreen(const std::string& label, bool on) {
  return window_op(label, on ? "fullscreen" : "unfullscreen", [on](WindowRecord& w) { w.fullscreen = on; });
}
Status HeadlessBackend::set_title(const std::string& label, const std::string& title) {
  return window_op(label, nullptr, [&](WindowRecord& w) { w.title = title; });
}
Status HeadlessBackend::set_icon(const std::string& label, const std::string& png) {
  return window_op(label, "icon", [&](WindowRecord& w) { w.icon_png = png; });
}
Status HeadlessBackend::set_menu(const std::string& label, const Menu& menu) {
  return window_op(label, "menu", [&](WindowRecord& w) { w.menu = menu; });
}
Status HeadlessBackend::set_theme(Theme theme) {
  std::lock_guard<std::mutex> lk(mu_);
  theme_ = theme;
  return {};
}

Status HeadlessBackend::eval_script(const std::string& label, const std::string& script) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!find(label)) return fail("no window labelled " + label);
  scripts_.push_back({label, script, false});
  return {};
}

void HeadlessBackend::eval_script_with_answer(const std::string& label, const std::string& script,
                                              std::function<void(Result<std::string>)> answer) {
  Result<std::string> result = fail("no answer scripted");
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!find(label)) {
      result = fail("no window labelled " + label);
    } else {
      scripts_.push_back({label, script, true});
      if (!script_answers_.empty()) {
        result = std::move(script_answers_.front());
        script_answers_.pop_front();
      }
    }
  }
  runtime_->post_main([answer = std::move(answer), result = std::move(result)]() mutable {
    if (answer) answer(std::move(result));
  });
}

void HeadlessBackend::add_cookie(const Cookie& cookie, std::function<void(Status)> done) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    std::erase_if(cookies_, [&](const Cookie& c) {
      return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    cookies_.push_back(cookie);
  }
  if (done) runtime_->post_main([done = std::move(done)] { done({}); });
}

void HeadlessBackend::list_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  std::vector<Cookie> out;
  {
    std::lock_guard<std::mutex> lk(mu_);
    const std::string host = host_of(url);
    for (const auto& c : cookies_) {
      if (domain_matches(c.domain, host)) out.push_back(c);
    }
  }
  if (done) runtime_->post_main([done = std::move(done), out = std::move(out)]() mutable { done(std::move(out)); });
}

void HeadlessBackend::delete_cookies(const std::string& origin, std::function<void(Status)> done) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    const std::string host = host_of(origin);
    std::erase_if(cookies_, [&](const Cookie& c) { return domain_matches(c.domain, host); });
    journal_.push_back("delete-cookies " + origin);
  }
  if (done) runtime_->post_main([done = std::move(done)] { done({}); });
}

void HeadlessBackend::clear_browsing_data(std::function<void(Status)> done) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    cookies_.clear();
    journal_.push_back("clear-browsing-data");
  }
  if (done) runtime_->post_main([done = std::move(done)] { done({}); });
}

Status HeadlessBackend::create_tray(const TrayParams& params) {
  std::lock_guard<std::mutex> lk(mu_);
  if (tray_error_) return fail(*tray_error_);
  tray_ = params;
  journal_.push_back("tray " + params.id);
  return {};
}

void HeadlessBackend::message_dialog(const MessageDialog& dialog, DialogAnswer answer) {
  std::optional<std::size_t> button;
  {
    std::lock_guard<std::mutex> lk(mu_);
    DialogRecord r{DialogRecord::Kind::Message, dialog, {}};
    dialogs_.push_back(std::move(r));
    journal_.push_back("dialog " + dialog.title);
    if (!dialog_answers_.empty()) {
      button = dialog_answers_.front();
      dialog_answers_.pop_front();
    }
  }
  runtime_->post_main([answer = std::move(answer), button] {
    if (answer) answer(button);
  });
}

void HeadlessBackend::save_dialog(const SaveDialog& dialog, SaveAnswer answer) {
  std::optional<std::filesystem::path> path;
  {
    std::lock_guard<std::mutex> lk(mu_);
    DialogRecord r{DialogRecord::Kind::Save, {}, dialog};
    dialogs_.push_back(std::move(r));
    journal_.push_back("save-dialog " + dialog.suggested_name);
    if (!save_answers_.empty()) {
      path = save_answers_.front();
      save_answers_.pop_front();
    }
  }
  runtime_->post_main([answer = std::move(answer), path] {
    if (answer) answer(path);
  });
}

Status HeadlessBackend::notify(const Notification& n) {
  std::lock_guard<std::mutex> lk(mu_);
  if (notify_error_) return fail(*notify_error_);
  notifications_.push_back(n);
  return {};
}

void HeadlessBackend::on_notification_click(std::function<void(std::int32_t)> handler) {
  std::lock_guard<std::mutex> lk(mu_);
  notification_click_ = std::move(handler);
}

Status HeadlessBackend::open_external(const std::string& url) {
  std::lock_guard<std::mutex> lk(mu_);
  if (opener_error_) return fail(*opener_error_);
  opened_.push_back(url);
  return {};
}

Result<bool> HeadlessBackend::autostart_enabled() {
  std::lock_guard<std::mutex> lk(mu_);
  if (!options_.autostart_supported) return fail("start at login is not available on this desktop");
  return autostart_;
}

Status HeadlessBackend::set_autostart(bool enabled) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!options_.autostart_supported) return fail("start at login is not available on this desktop");
  if (autostart_error_) return fail(*autostart_error_);
  autostart_ = enabled;
  journal_.push_back(enabled ? "autostart on --background" : "autostart off");
  return {};
}

// --- driving -------------------------------------------------------------------------------

void HeadlessBackend::run_until_idle() { runtime_->run_until_idle(); }
void HeadlessBackend::advance(std::int64_t ms) { runtime_->advance(ms); }
std::int64_t HeadlessBackend::now_unix_ms() const { return runtime_->unix_ms(); }
std::int64_t HeadlessBackend::now_mono_ms() const { return runtime_->mono_ms(); }

std::optional<Result<std::string>> HeadlessBackend::invoke(const std::string& label, const std::string& command,
                                                           const std::string& args_json) {
  CommandHandler handler;
  {
    std::lock_guard<std::mutex> lk(mu_);
    WindowRecord* w = find(label);
    const bool allowed = w && std::find(w->params.commands.begin(), w->params.commands.end(), command) !=
                                  w->params.commands.end();
    if (!allowed) {
      return Result<std::string>(fail(command + " not allowed on window " + label));
    }
    handler = command_handler_;
  }
  if (!handler) return Result<std::string>(fail("no command handler"));
  auto slot = std::make_shared<std::optional<Result<std::string>>>();
  runtime_->run_main_sync([&] {
    handler(CommandCall{label, command, args_json}, [slot](Result<std::string> r) { *slot = std::move(r); });
  });
  runtime_->run_until_idle();
  return *slot;
}

std::optional<SchemeResponse> HeadlessBackend::scheme_request(const std::string& scheme, SchemeRequest request) {
  SchemeHandler handler;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = schemes_.find(scheme);
    if (it == schemes_.end()) return std::nullopt;
    handler = it->second;
  }
  auto slot = std::make_shared<std::optional<SchemeResponse>>();
  runtime_->run_main_sync([&] { handler(request, [slot](SchemeResponse r) { *slot = std::move(r); }); });
  runtime_->run_until_idle();
  return *slot;
}

std::optional<Asset> HeadlessBackend::fetch_asset(const std::string& path) {
  AssetProvider p;
  {
    std::lock_guard<std::mutex> lk(mu_);
    p = assets_;
  }
  if (!p) return std::nullopt;
  return p(path);
}

bool HeadlessBackend::attempt_navigation(const std::string& label, const std::string& url) {
  WindowParams rules;
  {
    std::lock_guard<std::mutex> lk(mu_);
    WindowRecord* w = find(label);
    if (!w) return false;
    rules.navigation_policy = w->params.navigation_policy;
    rules.on_navigation = w->params.on_navigation;
  }
  bool allowed = true;
  runtime_->run_main_sync([&] { allowed = allow_top_level(rules, url); });
  if (allowed) (void)window_op(label, nullptr, [&](WindowRecord& w) { load(w, url, true); });
  runtime_->run_until_idle();
  return allowed;
}

void HeadlessBackend::attempt_new_window(const std::string& label, const std::string& url) {
  NewWindowHook hook;
  {
    std::lock_guard<std::mutex> lk(mu_);
    WindowRecord* w = find(label);
    if (!w) return;
    hook = w->params.on_new_window;
  }
  if (hook) runtime_->run_main_sync([&] { hook(url); });
  runtime_->run_until_idle();
}

std::shared_ptr<PermissionOutcome> HeadlessBackend::request_permission(const std::string& label, PermissionKind kind) {
  auto out = std::make_shared<PermissionOutcome>();
  out->kind = kind;
  PermissionHook hook;
  {
    std::lock_guard<std::mutex> lk(mu_);
    WindowRecord* w = find(label);
    if (!w) {
      out->allowed = false;
      return out;
    }
    out->url = w->url;
    hook = w->params.on_permission;
  }
  {
    auto req = std::make_shared<HeadlessPermission>(out);
    if (hook) {
      runtime_->run_main_sync([&] { hook(req); });
    } else {
      req->deny();
    }
  }
  runtime_->run_until_idle();
  return out;
}

std::shared_ptr<DownloadOutcome> HeadlessBackend::start_download(const std::string& label, const std::string& url,
                                                                 const std::string& suggested_name) {
  auto out = std::make_shared<DownloadOutcome>();
  out->url = url;
  out->suggested_name = suggested_name;
  DownloadHook hook;
  {
    std::lock_guard<std::mutex> lk(mu_);
    WindowRecord* w = find(label);
    if (w) hook = w->params.on_download;
  }
  auto d = std::make_shared<HeadlessDownload>(out);
  {
    std::lock_guard<std::mutex> lk(mu_);
    downloads_.push_back(d);
  }
  if (hook) {
    runtime_->run_main_sync([&] { hook(d); });
  } else {
    d->cancel();
  }
  runtime_->run_until_idle();
  return out;
}

void HeadlessBackend::finish_download(const std::shared_ptr<DownloadOutcome>& out, Status result) {
  std::shared_ptr<HeadlessDownload> d;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = std::find_if(downloads_.begin(), downloads_.end(), [&](const auto& x) {
      return std::static_pointer_cast<HeadlessDownload>(x)->outcome() == out;
    });
    if (it == downloads_.end()) return;
    d = std::static_pointer_cast<HeadlessDownload>(*it);
    downloads_.erase(it);
  }
  runtime_->run_main_sync([&] { d->finish(std::move(result)); });
  runtime_->run_until_idle();
}

void HeadlessBackend::fail_web_process(const std::string& label, WebProcessFailure failure) {
  WebProcessHook hook;
  {
    std::lock_guard<std::mutex> lk(mu_);
    WindowRecord* w = find(label);
    if (w) hook = w->params.on_web_process_failed;
  }
  if (hook) runtime_->run_main_sync([&] { hook(failure); });
  runtime_->run_until_idle();
}

void HeadlessBackend::set_focus(const std::string& label, bool focused) {
  if (window_op(label, focused ? "focused" : "unfocused", [&](WindowRecord& w) { w.focused = focused; })) {
    Event e{Event::Kind::Focused};
    e.label = label;
    e.focused = focused;
    emit(e);
  }
  runtime_->run_until_idle();
}

void HeadlessBackend::minimize(const std::string& label) {
  (void)window_op(label, "minimize", [](WindowRecord& w) { w.minimized = true; });
}

void HeadlessBackend::menu_event(const std::string& id) {
  Event e{Event::Kind::Menu};
  e.id = id;
  emit(e);
  runtime_->run_until_idle();
}

void HeadlessBackend::tray_click(Event::Button button, bool released, bool double_click) {
  Event e{Event::Kind::TrayClick};
  e.button = button;
  e.released = released;
  e.double_click = double_click;
  emit(e);
  runtime_->run_until_idle();
}

void HeadlessBackend::second_launch(std::vector<std::string> args) {
  std::function<void(std::vector<std::string>)> cb;
  {
    std::lock_guard<std::mutex> lk(mu_);
    cb = second_launch_;
  }
  if (cb) runtime_->run_main_sync([&] { cb(args); });
  runtime_->run_until_idle();
}

void HeadlessBackend::deep_link(std::vector<std::string> urls) {
  announce_deep_links(std::move(urls));
  runtime_->run_until_idle();
}

void HeadlessBackend::click_notification(std::int32_t id) {
  std::function<void(std::int32_t)> cb;
  {
    std::lock_guard<std::mutex> lk(mu_);
    cb = notification_click_;
  }
  if (cb) runtime_->run_main_sync([&] { cb(id); });
  runtime_->run_until_idle();
}

void HeadlessBackend::person_closes(const std::string& label) {
  (void)request_close(label);
  runtime_->run_until_idle();
}

void HeadlessBackend::queue_script_answer(Result<std::string> answer) {
  std::lock_guard<std::mutex> lk(mu_);
  script_answers_.push_back(std::move(answer));
}
void HeadlessBackend::queue_dialog_answer(std::optional<std::size_t> button) {
  std::lock_guard<std::mutex> lk(mu_);
  dialog_answers_.push_back(button);
}
void HeadlessBackend::queue_save_answer(std::optional<std::filesystem::path> path) {
  std::lock_guard<std::mutex> lk(mu_);
  save_answers_.push_back(std::move(path));
}
void HeadlessBackend::set_notify_error(std::optional<std::string> e) {
  std::lock_guard<std::mutex> lk(mu_);
  notify_error_ = std::move(e);
}
void HeadlessBackend::set_opener_error(std::optional<std::string> e) {
  std::lock_guard<std::mutex> lk(mu_);
  opener_error_ = std::move(e);
}
void HeadlessBackend::set_autostart_error(std::optional<std::string> e) {
  std::lock_guard<std::mutex> lk(mu_);
  autostart_error_ = std::move(e);
}
void HeadlessBackend::set_tray_error(std::optional<std::string> e) {
  std::lock_guard<std::mutex> lk(mu_);
  tray_error_ = std::move(e);
}
void HeadlessBackend::set_window_error(std::optional<std::string> e) {
  std::lock_guard<std::mutex> lk(mu_);
  window_error_ = std::move(e);
}

std::vector<std::string> HeadlessBackend::journal() const {
  std::lock_guard<std::mutex> lk(mu_);
  return journal_;
}
std::optional<WindowRecord> HeadlessBackend::window(const std::string& label) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}
std::vector<ScriptRecord> HeadlessBackend::scripts() const {
  std::lock_guard<std::mutex> lk(mu_);
  return scripts_;
}
std::vector<DialogRecord> HeadlessBackend::dialogs() const {
  std::lock_guard<std::mutex> lk(mu_);
  return dialogs_;
}
std::vector<Notification> HeadlessBackend::notifications() const {
  std::lock_guard<std::mutex> lk(mu_);
  return notifications_;
}
std::vector<std::string> HeadlessBackend::opened() const {
  std::lock_guard<std::mutex> lk(mu_);
  return opened_;
}
std::vector<Cookie> HeadlessBackend::cookies() const {
  std::lock_guard<std::mutex> lk(mu_);
  return cookies_;
}
std::optional<TrayParams> HeadlessBackend::tray() const {
  std::lock_guard<std::mutex> lk(mu_);
  return tray_;
}
std::optional<int> HeadlessBackend::exit_status() const {
  std::lock_guard<std::mutex> lk(mu_);
  return exit_status_;
}
Theme HeadlessBackend::theme() const {
  std::lock_guard<std::mutex> lk(mu_);
  return theme_;
}
std::string HeadlessBackend::content_security_policy() const {
  std::lock_guard<std::mutex> lk(mu_);
  return csp_;
}
std::vector<std::string> HeadlessBackend::registered_schemes() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : schemes_) out.push_back(k);
  return out;
}

}  // namespace plenfold::fw
