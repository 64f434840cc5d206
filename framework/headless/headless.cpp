#include "plenfold/framework/headless.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/deep_links.hpp"
#include "headless_runtime.hpp"
#include "plenfold/framework/addresses.hpp"

namespace plenfold::fw {

namespace {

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
  const std::filesystem::path& proposed_destination() const override { return out_->proposed; }
  void save_to(const std::filesystem::path& destination) override { out_->destination = destination; }
  void cancel() override { out_->cancelled = true; }
  void on_finished(std::function<void(Status)> done) override { done_ = std::move(done); }
  void on_progress(Progress progress) override { progress_ = std::move(progress); }
  void finish(Status st) {
    progress_ = nullptr;
    if (done_) std::exchange(done_, nullptr)(std::move(st));
  }
  void advance(std::uint64_t received, std::optional<std::uint64_t> total) {
    if (progress_ && out_->destination) progress_(received, total);
  }
  const std::shared_ptr<DownloadOutcome>& outcome() const { return out_; }

 private:
  std::shared_ptr<DownloadOutcome> out_;
  std::function<void(Status)> done_;
  Progress progress_;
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
  stop_commands();
  runtime_->stop();
  drop_hooks();
  std::lock_guard<std::mutex> lk(mu_);
  second_launch_ = nullptr;
  windows_.clear();
}

void HeadlessBackend::log(std::string entry) {
  std::lock_guard<std::mutex> lk(mu_);
  journal_.push_back(std::move(entry));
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
  runtime_->post_main([this] {
    Event e{Event::Kind::kExit};
    emit(e);
  });
}

void HeadlessBackend::run_on_main(Task task) { runtime_->post_main(std::move(task)); }
void HeadlessBackend::run_on_main_sync(const Task& task) { runtime_->run_main_sync(task); }
Runtime& HeadlessBackend::runtime() { return *runtime_; }
HttpClient& HeadlessBackend::http() {
  if (real_http_) return *real_http_;
  return *http_;
}
void HeadlessBackend::use_http(std::unique_ptr<HttpClient> client) { real_http_ = std::move(client); }
ScriptedHttpClient& HeadlessBackend::scripted_http() { return *http_; }

WindowRecord HeadlessBackend::record(const WindowEntry& window) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = windows_.find(window.label);
  return it == windows_.end() ? WindowRecord{} : it->second;
}

void HeadlessBackend::change(const WindowEntry& window, const char* what,
                             const std::function<void(WindowRecord&)>& op) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = windows_.find(window.label);
  if (it == windows_.end()) return;
  op(it->second);
  if (what) journal_.push_back(std::string(what) + " " + window.label);
}

namespace {
void load(WindowRecord& w, const std::string& url, bool push) {
  if (push) {
    if (!w.history.empty()) w.history.resize(w.history_index + 1);
    w.history.push_back(url);
    w.history_index = w.history.size() - 1;
  }
  w.url = url;
  ++w.loads;
  w.failed_page.reset();
}
}  // namespace

bool HeadlessBackend::load_if_allowed(WindowId id, const std::string& label, const std::string& url) {
  if (!judge_navigation(id, url)) return false;
  std::lock_guard<std::mutex> lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.id != id) return false;
  load(it->second, url, true);
  return true;
}

Status HeadlessBackend::create_window_impl(const WindowEntry& window) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (window_error_) return fail(*window_error_);
    WindowRecord w;
    w.id = window.id;
    w.params = window.params;
    w.url = "about:blank";
    w.title = window.params.title;
    w.visible = window.params.visible;
    w.menu = window.params.menu;
    w.icon_png = window.params.icon_png;
    w.zoom_percent = window.params.zoom_percent;
    w.place = window.params.place;
    windows_[window.label] = std::move(w);
    journal_.push_back("window " + window.label + (window.params.visible ? "" : " hidden"));
  }
  // The first address is a navigation like any other: refused, the window stays blank.
  (void)load_if_allowed(window.id, window.label, window.params.url);
  return {};
}

void HeadlessBackend::destroy_impl(const WindowEntry& window) {
  std::lock_guard<std::mutex> lk(mu_);
  windows_.erase(window.label);
  journal_.push_back("destroy " + window.label);
}

void HeadlessBackend::navigate_impl(const WindowEntry& window, const std::string& url) {
  if (load_if_allowed(window.id, window.label, url)) log("navigate " + window.label);
}

void HeadlessBackend::history_impl(const WindowEntry& window, HistoryStep step) {
  switch (step) {
    case HistoryStep::kReload:
      return change(window, "reload", [](WindowRecord& w) {
        ++w.loads;
        w.failed_page.reset();
      });
    case HistoryStep::kBack:
      return change(window, "back", [](WindowRecord& w) {
        if (w.history_index > 0) load(w, w.history[--w.history_index], false);
      });
    case HistoryStep::kForward:
      return change(window, "forward", [](WindowRecord& w) {
        if (w.history_index + 1 < w.history.size()) load(w, w.history[++w.history_index], false);
      });
  }
}

void HeadlessBackend::set_zoom_impl(const WindowEntry& window, int percent) {
  change(window, "zoom", [percent](WindowRecord& w) { w.zoom_percent = percent; });
}

void HeadlessBackend::find_impl(const WindowEntry& window) {
  change(window, "find", [](WindowRecord& w) { ++w.find_bars; });
}

Status HeadlessBackend::sleep_impl(const WindowEntry& window) {
  change(window, "sleep", [](WindowRecord& w) {
    w.asleep = true;
    w.playing_audio = false;
    w.url = "about:blank";
    w.failed_page.reset();
  });
  return {};
}

Status HeadlessBackend::wake_impl(const WindowEntry& window, const std::string& url) {
  // A new page: the history of the old one went with its web view.
  change(window, "wake", [](WindowRecord& w) {
    w.asleep = false;
    w.history.clear();
    w.history_index = 0;
  });
  (void)load_if_allowed(window.id, window.label, url);
  return {};
}

void HeadlessBackend::print_impl(const WindowEntry& window) {
  change(window, "print", [](WindowRecord& w) { ++w.prints; });
}

void HeadlessBackend::presence_impl(const WindowEntry& window, Presence p) {
  switch (p) {
    case Presence::kShow: return change(window, "show", [](WindowRecord& w) { w.visible = true; });
    case Presence::kHide: return change(window, "hide", [](WindowRecord& w) { w.visible = false; });
    case Presence::kFocus: return change(window, "focus", [](WindowRecord& w) { w.focused = true; });
    case Presence::kUnminimize: return change(window, "unminimize", [](WindowRecord& w) { w.minimized = false; });
    case Presence::kFullscreen: return change(window, "fullscreen", [](WindowRecord& w) { w.fullscreen = true; });
    case Presence::kWindowed: return change(window, "unfullscreen", [](WindowRecord& w) { w.fullscreen = false; });
  }
}

void HeadlessBackend::set_title_impl(const WindowEntry& window, const std::string& title) {
  change(window, nullptr, [&](WindowRecord& w) { w.title = title; });
}
Status HeadlessBackend::set_icon_impl(const WindowEntry& window, const std::string& png) {
  change(window, "icon", [&](WindowRecord& w) { w.icon_png = png; });
  return {};
}
void HeadlessBackend::notice_impl(const WindowEntry& window, const std::optional<WindowNotice>& notice) {
  change(window, notice ? "notice" : "notice gone", [&](WindowRecord& w) { w.notice = notice; });
}
void HeadlessBackend::set_menu_impl(const WindowEntry& window, const Menu& menu) {
  change(window, "menu", [&](WindowRecord& w) { w.menu = menu; });
}

Status HeadlessBackend::set_theme(Theme theme) {
  std::lock_guard<std::mutex> lk(mu_);
  theme_ = theme;
  return {};
}

void HeadlessBackend::eval_impl(const WindowEntry& window, const std::string& script,
                                std::function<void(Result<std::string>)> answer) {
  Result<std::string> result = fail("no answer scripted");
  {
    std::lock_guard<std::mutex> lk(mu_);
    scripts_.push_back({window.label, script, static_cast<bool>(answer)});
    if (!answer) return;
    if (!script_answers_.empty()) {
      result = std::move(script_answers_.front());
      script_answers_.pop_front();
    }
  }
  runtime_->post_main([answer = std::move(answer), result = std::move(result)]() mutable { answer(std::move(result)); });
}

void HeadlessBackend::add_cookie(const Cookie& cookie, std::function<void(Status)> done) {
  Status result;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (cookie_error_) {
      result = fail(*cookie_error_);
    } else {
      std::erase_if(cookies_, [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
      });
      cookies_.push_back(cookie);
      journal_.push_back("add-cookie " + cookie.name);
    }
  }
  if (done) runtime_->post_main([done = std::move(done), result] { done(result); });
}

void HeadlessBackend::list_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  Result<std::vector<Cookie>> out = std::vector<Cookie>{};
  {
    std::lock_guard<std::mutex> lk(mu_);
    const std::string host = host_of(url);
    if (cookie_error_) {
      out = fail(*cookie_error_);
    } else {
      for (const auto& c : cookies_) {
        if (cookie_domain_matches(c.domain, host)) out->push_back(c);
      }
    }
  }
  if (done) runtime_->post_main([done = std::move(done), out = std::move(out)]() mutable { done(std::move(out)); });
}

void HeadlessBackend::delete_cookies(const std::string& origin, std::function<void(Status)> done) {
  Status result;
  {
    std::lock_guard<std::mutex> lk(mu_);
    const std::string host = host_of(origin);
    if (cookie_error_) {
      result = fail(*cookie_error_);
    } else {
      std::erase_if(cookies_, [&](const Cookie& c) { return cookie_domain_matches(c.domain, host); });
      journal_.push_back("delete-cookies " + origin);
    }
  }
  if (done) runtime_->post_main([done = std::move(done), result] { done(result); });
}

void HeadlessBackend::delete_cookie(const Cookie& cookie, std::function<void(Status)> done) {
  Status result;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (cookie_error_) {
      result = fail(*cookie_error_);
    } else {
      std::erase_if(cookies_, [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
      });
      journal_.push_back("delete-cookie " + cookie.name);
    }
  }
  if (done) runtime_->post_main([done = std::move(done), result] { done(result); });
}

void HeadlessBackend::set_cookie_error(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lk(mu_);
  cookie_error_ = std::move(error);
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
    DialogRecord r{DialogRecord::Kind::kMessage, dialog, {}};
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
    DialogRecord r{DialogRecord::Kind::kSave, {}, dialog};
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

void HeadlessBackend::set_system_clock_by(std::int64_t ms) {
  runtime_->shift_system_clock(ms);
  runtime_->run_until_idle();
}

void HeadlessBackend::sleep_system(std::int64_t ms, bool report_wake) {
  runtime_->shift_system_clock(ms);
  if (report_wake) {
    log("resumed");
    resumed();
  }
  runtime_->run_until_idle();
}

std::optional<Result<std::string>> HeadlessBackend::invoke(const std::string& label, const std::string& command,
                                                           const std::string& args_json) {
  auto w = window_entry(label);
  if (!w) return Result<std::string>(fail(command + " not allowed on window " + label));
  auto slot = std::make_shared<std::optional<Result<std::string>>>();
  if (auto refused = dispatch_command(w->id, command, args_json, [slot](Result<std::string> r) { *slot = std::move(r); })) {
    return Result<std::string>(fail(*refused));
  }
  runtime_->run_until_idle();
  return *slot;
}

std::optional<SchemeResponse> HeadlessBackend::scheme_request(const std::string& scheme, SchemeRequest request) {
  auto w = window_entry(request.label);
  std::optional<WindowId> id;
  if (w) {
    id = w->id;
    if (request.page_url.empty()) request.page_url = record(*w).url;
  }
  auto slot = std::make_shared<std::optional<SchemeResponse>>();
  if (auto refused = dispatch_scheme(id, scheme, std::move(request), [slot](SchemeResponse r) { *slot = std::move(r); })) {
    return refused;
  }
  runtime_->run_until_idle();
  return *slot;
}

std::optional<Asset> HeadlessBackend::fetch_asset(const std::string& path) { return asset(path); }

bool HeadlessBackend::attempt_navigation(const std::string& label, const std::string& url) {
  auto w = window_entry(label);
  bool allowed = false;
  if (w) runtime_->run_main_sync([&] { allowed = load_if_allowed(w->id, label, url); });
  runtime_->run_until_idle();
  return allowed;
}

void HeadlessBackend::attempt_new_window(const std::string& label, const std::string& url) {
  if (auto w = window_entry(label)) new_window_requested(w->id, url);
  runtime_->run_until_idle();
}

std::shared_ptr<PermissionOutcome> HeadlessBackend::request_permission(const std::string& label, PermissionKind kind) {
  auto out = std::make_shared<PermissionOutcome>();
  out->kind = kind;
  auto w = window_entry(label);
  {
    // The requesting address is the page's address now.
    if (w) out->url = record(*w).url;
    auto req = std::make_shared<HeadlessPermission>(out);
    if (w) {
      offer_permission(w->id, std::move(req));
    } else {
      req->deny();
    }
  }
  runtime_->run_until_idle();
  return out;
}

std::shared_ptr<DownloadOutcome> HeadlessBackend::start_download(const std::string& label, const std::string& url,
                                                                 const std::string& suggested_name,
                                                                 std::optional<std::filesystem::path> proposed) {
  auto out = std::make_shared<DownloadOutcome>();
  out->url = url;
  out->suggested_name = suggested_name;
  out->proposed = proposed ? *proposed : options_.download_dir / suggested_name;
  auto d = std::make_shared<HeadlessDownload>(out);
  {
    std::lock_guard<std::mutex> lk(mu_);
    downloads_.push_back(d);
  }
  if (auto w = window_entry(label)) {
    offer_download(w->id, d);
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

void HeadlessBackend::progress_download(const std::shared_ptr<DownloadOutcome>& out, std::uint64_t received,
                                        std::optional<std::uint64_t> total) {
  std::shared_ptr<HeadlessDownload> d;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto& x : downloads_) {
      if (std::static_pointer_cast<HeadlessDownload>(x)->outcome() == out) d = std::static_pointer_cast<HeadlessDownload>(x);
    }
  }
  if (!d) return;
  runtime_->run_main_sync([&] { d->advance(received, total); });
  runtime_->run_until_idle();
}

bool HeadlessBackend::press_notice_action(const std::string& label) {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.notice || it->second.notice->action_label.empty()) return false;
    action = it->second.notice->action;
    it->second.notice.reset();
  }
  log("notice action " + label);
  if (action) runtime_->run_main_sync([&] { action(); });
  runtime_->run_until_idle();
  return true;
}

void HeadlessBackend::fail_web_process(const std::string& label, WebProcessFailure failure) {
  if (auto w = window_entry(label)) web_process_failed(w->id, failure);
  runtime_->run_until_idle();
}

void HeadlessBackend::fail_load(const std::string& label, const std::string& url, LoadFailure why) {
  auto entry = window_entry(label);
  if (!entry || !judge_navigation(entry->id, url)) return;
  std::optional<std::string> page;
  runtime_->run_main_sync([&] { page = load_failed(entry->id, url, why); });
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.id != entry->id) return;
    if (page) {
      load(it->second, url, true);
      it->second.failed_page = std::move(page);
    }
  }
  log("load failed " + label + " " + load_failure_name(why));
  runtime_->run_until_idle();
}

void HeadlessBackend::move_window(const std::string& label, const WindowPlace& place) {
  auto entry = window_entry(label);
  if (!entry) return;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = windows_.find(label);
    if (it != windows_.end()) it->second.place = place;
  }
  place_changed(entry->id, place);
  runtime_->run_until_idle();
}

void HeadlessBackend::zoom_wheel(const std::string& label, int direction) {
  if (auto entry = window_entry(label)) zoom_gesture(entry->id, direction);
  runtime_->run_until_idle();
}

void HeadlessBackend::set_focus(const std::string& label, bool focused) {
  if (auto w = window_entry(label)) {
    change(*w, focused ? "focused" : "unfocused", [&](WindowRecord& r) { r.focused = focused; });
    runtime_->run_main_sync([&] { window_focused(w->id, focused); });
  }
  runtime_->run_until_idle();
}

void HeadlessBackend::set_playing_audio(const std::string& label, bool playing) {
  if (auto w = window_entry(label)) change(*w, nullptr, [&](WindowRecord& r) { r.playing_audio = playing; });
}

void HeadlessBackend::minimize(const std::string& label) {
  if (auto w = window_entry(label)) change(*w, "minimize", [](WindowRecord& r) { r.minimized = true; });
}

void HeadlessBackend::menu_event(const std::string& id) {
  Event e{Event::Kind::kMenu};
  e.id = id;
  runtime_->run_main_sync([&] { emit(e); });
  runtime_->run_until_idle();
}

void HeadlessBackend::tray_click(Event::Button button, bool released, bool double_click) {
  Event e{Event::Kind::kTrayClick};
  e.button = button;
  e.released = released;
  e.double_click = double_click;
  runtime_->run_main_sync([&] { emit(e); });
  runtime_->run_until_idle();
}

void HeadlessBackend::second_launch(std::vector<std::string> args) {
  std::function<void(std::vector<std::string>)> cb;
  {
    std::lock_guard<std::mutex> lk(mu_);
    cb = second_launch_;
  }
  // As on the desktop: on the main thread, the links among the arguments go to the deep-link
  // handler first, then the program hears of the launch.
  if (cb) {
    runtime_->run_main_sync([&] {
      if (auto links = links_in_launch_args(args, options_.link_scheme); !links.empty()) {
        announce_deep_links(std::move(links));
      }
      cb(args);
    });
  }
  runtime_->run_until_idle();
}

void HeadlessBackend::deep_link(std::vector<std::string> urls) {
  announce_deep_links(std::move(urls));
  runtime_->run_until_idle();
}

void HeadlessBackend::click_notification(std::int32_t id) {
  notification_clicked(id);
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
}  // namespace plenfold::fw
