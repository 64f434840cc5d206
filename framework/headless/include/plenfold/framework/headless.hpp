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
  std::filesystem::path download_dir = "/home/person/Downloads";
  std::int64_t start_unix_ms = 1767225600000;  // 2026-01-01T00:00:00Z
  bool another_instance_running = false;
  bool autostart_supported = true;
  std::vector<std::string> args;
  std::vector<std::string> launch_links;
  std::string link_scheme = "plenfold";  // a second launch's links of this scheme are announced
  std::vector<std::filesystem::path> shortcut_folders;
  std::optional<std::filesystem::path> program_path = std::filesystem::path("/usr/bin/plenfold");
};

struct WindowRecord {
  WindowId id;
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
  // The page the load-failed hook gave for the last failed load, until the next load.
  std::optional<std::string> failed_page;
  int zoom_percent = 100;
  std::optional<WindowPlace> place;
  int find_bars = 0;  // times the find bar was opened
  int prints = 0;     // times the print dialog was opened
  std::optional<WindowNotice> notice;  // the notice strip shown now
  bool asleep = false;         // the page was put to sleep: no web view, a stand-in shows
  bool playing_audio = false;  // set by the test
};

struct ScriptRecord {
  std::string label;
  std::string script;
  bool with_answer = false;
};

struct DialogRecord {
  enum class Kind { kMessage, kSave } kind;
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
  std::filesystem::path proposed;
  std::optional<std::filesystem::path> destination;
  bool cancelled = false;
};

class HeadlessRuntime;

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(HeadlessOptions options = {});
  ~HeadlessBackend() override;

  // --- Backend: the process and the desktop ----------------------------------------------------
  Status enable_facility(Facility facility) override;
  bool acquire_single_instance(std::function<void(std::vector<std::string>)> on_second_launch) override;
  std::vector<std::string> deep_links_at_launch() override { return options_.launch_links; }
  std::optional<std::filesystem::path> data_dir() override { return options_.data_dir; }
  std::filesystem::path download_folder() override { return options_.download_dir; }
  int run() override;
  void shutdown() override;
  void quit(int status) override;
  void run_on_main(Task task) override;
  void run_on_main_sync(const Task& task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Runtime& runtime() override;
  HttpClient& http() override;
  Status set_theme(Theme theme) override;
  void add_cookie(const Cookie& cookie, std::function<void(Status)> done) override;
  void list_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) override;
  void delete_cookies(const std::string& origin, std::function<void(Status)> done) override;
  void delete_cookie(const Cookie& cookie, std::function<void(Status)> done) override;
  void clear_browsing_data(std::function<void(Status)> done) override;
  Status create_tray(const TrayParams& params) override;
  void message_dialog(const MessageDialog& dialog, DialogAnswer answer) override;
  void save_dialog(const SaveDialog& dialog, SaveAnswer answer) override;
  Status notify(const Notification& notification) override;
  Status open_external(const std::string& url) override;
  Result<bool> autostart_enabled() override;
  Status set_autostart(bool enabled) override;
  std::vector<std::filesystem::path> shortcut_folders() override { return options_.shortcut_folders; }
  std::optional<std::filesystem::path> program_path() override { return options_.program_path; }
  void trust_shortcut(const std::filesystem::path& file) override { log("trust-shortcut " + file.string()); }

  // --- driving ---------------------------------------------------------------------------
  // Runs queued main-thread and worker tasks until nothing is left and every managed thread
  // is waiting or has ended.
  void run_until_idle();
  // Moves virtual time forward, firing timers and waking waiters in deadline order.
  void advance(std::int64_t ms);
  std::int64_t now_unix_ms() const;
  // The system clock is set by `ms` (back when negative); monotonic time does not move.
  void set_system_clock_by(std::int64_t ms);
  // The computer sleeps for `ms`: the system clock moves on, monotonic time does not (as on
  // Linux, where it stops during suspend), and waking is reported unless `report_wake` is
  // false (a desktop without a sleep service).
  void sleep_system(std::int64_t ms, bool report_wake = true);
  std::int64_t now_mono_ms() const;

  // --- injection (each pumps until idle afterwards) ---------------------------------------
  // Calls a command as the window `label` would; answers once the reply has come (nothing
  // when the handler never answered).
  std::optional<Result<std::string>> invoke(const std::string& label, const std::string& command,
                                            const std::string& args_json);
  // A request that the page of window `request.label` makes to a host scheme. The label,
  // instance and page address are the window's own, as a webview would report them; a
  // page_url given in the request stands for a page that is not the window's current one.
  std::optional<SchemeResponse> scheme_request(const std::string& scheme, SchemeRequest request);
  std::optional<Asset> fetch_asset(const std::string& path);
  // A top-level navigation the page attempts; answers whether it was allowed.
  bool attempt_navigation(const std::string& label, const std::string& url);
  void attempt_new_window(const std::string& label, const std::string& url);
  std::shared_ptr<PermissionOutcome> request_permission(const std::string& label, PermissionKind kind);
  // The webview proposes `proposed`, or the download folder joined with the name.
  std::shared_ptr<DownloadOutcome> start_download(const std::string& label, const std::string& url,
                                                  const std::string& suggested_name,
                                                  std::optional<std::filesystem::path> proposed = std::nullopt);
  void finish_download(const std::shared_ptr<DownloadOutcome>& d, Status result);
  // Data of a saved download arrived.
  void progress_download(const std::shared_ptr<DownloadOutcome>& d, std::uint64_t received,
                         std::optional<std::uint64_t> total);
  // The person pressed the button of the window's notice strip (false: no strip or no button).
  bool press_notice_action(const std::string& label);
  void fail_web_process(const std::string& label, WebProcessFailure failure);
  // The window's load of `url` is judged, then fails for `why`: the hook's page, if any, is
  // shown at that address.
  void fail_load(const std::string& label, const std::string& url, LoadFailure why);
  // The person moved or resized the window to `place`.
  void move_window(const std::string& label, const WindowPlace& place);
  // Ctrl with the mouse wheel over the window's page.
  void zoom_wheel(const std::string& label, int direction);
  void set_focus(const std::string& label, bool focused);
  // The window's page starts or stops playing sound.
  void set_playing_audio(const std::string& label, bool playing);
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
  // Adding, listing and deleting cookies fail with this text while it is set.
  void set_cookie_error(std::optional<std::string> error);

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
  using Backend::content_security_policy;
  std::vector<std::string> registered_schemes() { return scheme_names(); }
  const HeadlessOptions& options() const { return options_; }
  // The HTTP client: script its answers, read the requests made.
  ScriptedHttpClient& scripted_http();
  // From now on http() answers with `client` instead of the scripted client (a test of the
  // host against a real HTTP client and a local server). The backend keeps it.
  void use_http(std::unique_ptr<HttpClient> client);

 protected:
  Status create_window_impl(const WindowEntry& window) override;
  void destroy_impl(const WindowEntry& window) override;
  void navigate_impl(const WindowEntry& window, const std::string& url) override;
  void history_impl(const WindowEntry& window, HistoryStep step) override;
  void set_zoom_impl(const WindowEntry& window, int percent) override;
  void find_impl(const WindowEntry& window) override;
  Status sleep_impl(const WindowEntry& window) override;
  Status wake_impl(const WindowEntry& window, const std::string& url) override;
  bool playing_audio_impl(const WindowEntry& window) override { return record(window).playing_audio; }
  void print_impl(const WindowEntry& window) override;
  std::string current_url_impl(const WindowEntry& window) override { return record(window).url; }
  void presence_impl(const WindowEntry& window, Presence change) override;
  bool is_visible_impl(const WindowEntry& window) override { return record(window).visible; }
  bool is_fullscreen_impl(const WindowEntry& window) override { return record(window).fullscreen; }
  void set_title_impl(const WindowEntry& window, const std::string& title) override;
  Status set_icon_impl(const WindowEntry& window, const std::string& png) override;
  void notice_impl(const WindowEntry& window, const std::optional<WindowNotice>& notice) override;
  void set_menu_impl(const WindowEntry& window, const Menu& menu) override;
  void eval_impl(const WindowEntry& window, const std::string& script,
                 std::function<void(Result<std::string>)> answer) override;
  void scheme_registered(const std::string& scheme) override { log("scheme " + scheme); }
  void command_handler_set() override { log("command channel"); }

 private:
  friend class HeadlessRuntime;
  void log(std::string entry);
  // A copy of the window's record (main thread; the window exists).
  WindowRecord record(const WindowEntry& window) const;
  void change(const WindowEntry& window, const char* what, const std::function<void(WindowRecord&)>& op);
  // Judges a top-level navigation and loads it when allowed.
  bool load_if_allowed(WindowId id, const std::string& label, const std::string& url);

  HeadlessOptions options_;
  std::unique_ptr<HeadlessRuntime> runtime_;
  std::unique_ptr<ScriptedHttpClient> http_;
  std::unique_ptr<HttpClient> real_http_;
  std::thread::id main_thread_;

  mutable std::mutex mu_;
  std::map<std::string, WindowRecord> windows_;
  std::vector<std::string> journal_;
  std::vector<ScriptRecord> scripts_;
  std::vector<DialogRecord> dialogs_;
  std::vector<Notification> notifications_;
  std::vector<std::string> opened_;
  std::vector<Cookie> cookies_;
  std::optional<TrayParams> tray_;
  std::optional<int> exit_status_;
  Theme theme_ = Theme::kSystem;
  bool autostart_ = false;
  std::deque<Result<std::string>> script_answers_;
  std::deque<std::optional<std::size_t>> dialog_answers_;
  std::deque<std::optional<std::filesystem::path>> save_answers_;
  std::vector<std::shared_ptr<Download>> downloads_;
  std::optional<std::string> notify_error_, opener_error_, autostart_error_, tray_error_, window_error_,
      cookie_error_;
  std::function<void(std::vector<std::string>)> second_launch_;
};

}  // namespace plenfold::fw
