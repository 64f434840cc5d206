#pragma once
// The in-memory backend. Windows are records, everything the host does is recorded, and
// tests inject what a person or a page would do. Time is virtual: advance() moves both
// clocks and fires timers and wakes waiting threads in deadline order, so nothing sleeps.
//
// The thread that constructs the backend is its main thread. Worker tasks and main-thread
// tasks run on it while it pumps (run_until_idle, advance, or any injection that waits for
// an answer); threads of spawn_thread and spawn_blocking are real threads whose waits run on
// virtual time, and pumping waits until each of them is waiting again or has ended.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plenfold/framework/backend.hpp"
#include "plenfold/framework/scripted_http.hpp"

namespace plenfold::fw {

struct HeadlessOptions {
  std::optional<std::filesystem::path> data_dir;
  std::int64_t start_unix_ms = 1767225600000;  // 2026-01-01T00:00:00Z
  bool another_instance_running = false;
  bool autostart_supported = true;
  std::vector<std::string> args;
  std::vector<std::string> launch_links;
};

struct WindowRecord {
  WindowParams params;  // as created (hooks included)
  std::string url;
  std::string title;
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool fullscreen = false;
  std::optional<Menu> menu;
  std::optional<std::string> icon_png;
  std::vector<std::string> history;
  std::size_t history_index = 0;
  int loads = 0;  // page loads (each runs the init scripts)
};

struct ScriptRecord {
  std::string label;
  std::string script;
  bool with_answer = false;
};

struct DialogRecord {
  enum class Kind { Message, Save } kind;
  MessageDialog message;
  SaveDialog save;
};

struct PermissionOutcome {
  PermissionKind kind;
  std::string url;
  std::optional<bool> allowed;  // nothing while unanswered
};

struct DownloadOutcome {
  std::string url;
  std::string suggested_name;
  std::optional<std::filesystem::path> destination;
  bool cancelled = false;
};

class HeadlessRuntime;

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(HeadlessOptions options = {});
  ~HeadlessBackend() override;

  // --- Backend -------------------------------------------------------------------------
  Status enable_facility(Facility facility) override;
  bool acquire_single_instance(std::function<void(std::vector<std::string>)> on_second_launch) override;
  std::vector<std::string> deep_links_at_launch() override;
  void on_deep_link(std::function<void(std::vector<std::string>)> handler) override;
  void announce_deep_links(std::vector<std::string> urls) override;
  std::optional<std::filesystem::path> data_dir() override;
  void set_event_hook(EventHook hook) override;
  void set_command_handler(CommandHandler handler) override;
  void register_scheme(const std::string& scheme, SchemeHandler handler) override;
  void set_assets(AssetProvider provider, std::string content_security_policy) override;
  std::string asset_origin() const override;
  int run() override;
  void shutdown() override;
  void quit(int status) override;
  void run_on_main(Task task) override;
  void run_on_main_sync(const Task& task) override;
  Runtime& runtime() override;
  HttpClient& http() override;
  Status create_window(WindowParams params) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status reload(const std::string& label) override;
  Status go_back(const std::string& label) override;
  Status go_forward(const std::string& label) override;
  Result<std::string> current_url(const std::string& label) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status request_close(const std::string& label) override;
  Status destroy(const std::string& label) override;
  Result<bool> is_fullscreen(const std::string& label) override;
  Status set_fullscreen(const std::string& label, bool on) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Status set_icon(const std::string& label, const std::string& png) override;
  Status set_menu(const std::string& label, const Menu& menu) override;
  Status set_theme(Theme theme) override;
  Status eval_script(const std::string& label, const std::string& script) override;
  void eval_script_with_answer(const std::string& label, const std::string& script,
                               std::function<void(Result<std::string>)> answer) override;
  void add_cookie(const Cookie& cookie, std::function<void(Status)> done) override;
  void list_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) override;
  void delete_cookies(const std::string& origin, std::function<void(Status)> done) override;
  void clear_browsing_data(std::function<void(Status)> done) override;
  Status create_tray(const TrayParams& params) override;
  void message_dialog(const MessageDialog& dialog, DialogAnswer answer) override;
  void save_dialog(const SaveDialog& dialog, SaveAnswer answer) override;
  Status notify(const Notification& notification) override;
  void on_notification_click(std::function<void(std::int32_t)> handler) override;
  Status open_external(const std::string& url) override;
  Result<bool> autostart_enabled() override;
  Status set_autostart(bool enabled) override;

  // --- driving ---------------------------------------------------------------------------
  // Runs queued main-thread and worker tasks until nothing is left and every managed thread
  // is waiting or has ended.
  void run_until_idle();
  // Moves virtual time forward, firing timers and waking waiters in deadline order.
  void advance(std::int64_t ms);
  std::int64_t now_unix_ms() const;
  std::int64_t now_mono_ms() const;

  // --- injection (each pumps until idle afterwards) ---------------------------------------
  // Calls a command as the window `label` would; answers once the reply has come (nothing
  // when the handler never answered).
  std::optional<Result<std::string>> invoke(const std::string& label, const std::string& command,
                                            const std::string& args_json);
  std::optional<SchemeResponse> scheme_request(const std::string& scheme, SchemeRequest request);
  std::optional<Asset> fetch_asset(const std::string& path);
  // A top-level navigation the page attempts; answers whether it was allowed.
  bool attempt_navigation(const std::string& label, const std::string& url);
  void attempt_new_window(const std::string& label, const std::string& url);
  std::shared_ptr<PermissionOutcome> request_permission(const std::string& label, PermissionKind kind);
  std::shared_ptr<DownloadOutcome> start_download(const std::string& label, const std::string& url,
                                                  const std::string& suggested_name);
  void finish_download(const std::shared_ptr<DownloadOutcome>& d, Status result);
  void fail_web_process(const std::string& label, WebProcessFailure failure);
  void set_focus(const std::string& label, bool focused);
  void minimize(const std::string& label);
  void menu_event(const std::string& id);
  void tray_click(Event::Button button, bool released, bool double_click = false);
  void second_launch(std::vector<std::string> args);
  void deep_link(std::vector<std::string> urls);
  void click_notification(std::int32_t id);
  // Closes the window as the person would (close request, then destroy unless prevented).
  void person_closes(const std::string& label);

  // --- scripted answers ------------------------------------------------------------------
  void queue_script_answer(Result<std::string> answer);
  void queue_dialog_answer(std::optional<std::size_t> button);
  void queue_save_answer(std::optional<std::filesystem::path> path);
  void set_notify_error(std::optional<std::string> error);
  void set_opener_error(std::optional<std::string> error);
  void set_autostart_error(std::optional<std::string> error);
  void set_tray_error(std::optional<std::string> error);
  void set_window_error(std::optional<std::string> error);

  // --- records ---------------------------------------------------------------------------
  // Notable calls in order: "facility single-instance", "window _launcher", "show _launcher"…
  std::vector<std::string> journal() const;
  std::optional<WindowRecord> window(const std::string& label) const;
  std::vector<ScriptRecord> scripts() const;
  std::vector<DialogRecord> dialogs() const;
  std::vector<Notification> notifications() const;
  std::vector<std::string> opened() const;
  std::vector<Cookie> cookies() const;
  std::optional<TrayParams> tray() const;
  std::optional<int> exit_status() const;
  Theme theme() const;
  std::string content_security_policy() const;
  std::vector<std::string> registered_schemes() const;
  const HeadlessOptions& options() const { return options_; }
  // The HTTP client: script its answers, read the requests made.
  ScriptedHttpClient& scripted_http();

 private:
  friend class HeadlessRuntime;
  void log(std::string entry);
  void emit(Event event);
  WindowRecord* find(const std::string& label);  // with mu_ held
  Status window_op(const std::string& label, const char* what, const std::function<void(WindowRecord&)>& op);
  void load(WindowRecord& w, const std::string& url, bool push);

  HeadlessOptions options_;
  std::unique_ptr<HeadlessRuntime> runtime_;
  std::unique_ptr<ScriptedHttpClient> http_;
  std::thread::id main_thread_;

  mutable std::mutex mu_;
  std::map<std::string, WindowRecord> windows_;
  std::vector<std::string> window_order_;
  std::vector<std::string> journal_;
  std::vector<ScriptRecord> scripts_;
  std::vector<DialogRecord> dialogs_;
  std::vector<Notification> notifications_;
  std::vector<std::string> opened_;
  std::vector<Cookie> cookies_;
  std::optional<TrayParams> tray_;
  std::optional<int> exit_status_;
  Theme theme_ = Theme::System;
  bool autostart_ = false;
  std::deque<Result<std::string>> script_answers_;
  std::deque<std::optional<std::size_t>> dialog_answers_;
  std::deque<std::optional<std::filesystem::path>> save_answers_;
  std::vector<std::shared_ptr<Download>> downloads_;
  std::optional<std::string> notify_error_, opener_error_, autostart_error_, tray_error_, window_error_;

  EventHook event_hook_;
  CommandHandler command_handler_;
  std::map<std::string, SchemeHandler> schemes_;
  AssetProvider assets_;
  std::string csp_;
  std::function<void(std::vector<std::string>)> second_launch_;
  std::function<void(std::vector<std::string>)> deep_link_handler_;
  std::function<void(std::int32_t)> notification_click_;
};

}  // namespace plenfold::fw
