#pragma once
// The GTK 3 + WebKitGTK 4.1 backend (internal declaration; programs use make_gtk_backend).
//
// Threads: the thread that constructs the backend is its main thread; it must also call
// run(). Every GTK and WebKit call happens there. Public methods called from another thread
// hand their work to the main loop (g_idle_add) and wait for it when they answer a value.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk_navigation.hpp"
#include "gtk_notifications.hpp"
#include "gtk_tray.hpp"
#include "plenfold/framework/backend.hpp"
#include "single_instance.hpp"
#include "sleep_watch.hpp"
#include "thread_runtime.hpp"

namespace plenfold::fw::gtk {

// Queues a task on the main loop; safe from any thread.
void post_to_main(Task task);

class GtkDownload;

class GtkBackend final : public Backend {
 public:
  struct Options {
    AppParams app;
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> cache_dir;
    std::optional<std::filesystem::path> config_home;
    std::optional<std::filesystem::path> data_home;
    std::optional<std::filesystem::path> instance_socket;
    bool trace = false;       // PLENFOLD_TRACE: single lines about windows and the channel
    bool dev_tools = false;   // PLENFOLD_DEVTOOLS: the web inspector in every webview
  };
  explicit GtkBackend(Options options);
  ~GtkBackend() override;

  // --- Backend -------------------------------------------------------------------------
  Status enable_facility(Facility facility) override;
  bool acquire_single_instance(std::function<void(std::vector<std::string>)> on_second_launch) override;
  std::vector<std::string> deep_links_at_launch() override;
  std::optional<std::filesystem::path> data_dir() override { return options_.data_dir; }
  std::filesystem::path download_folder() override;
  int run() override;
  void shutdown() override;
  void quit(int status) override;
  void run_on_main(Task task) override { post_to_main(std::move(task)); }
  void run_on_main_sync(const Task& task) override;
  bool on_main_thread() const override { return on_main(); }
  Runtime& runtime() override { return *runtime_; }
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
  std::vector<std::filesystem::path> shortcut_folders() override;
  std::optional<std::filesystem::path> program_path() override;
  void trust_shortcut(const std::filesystem::path& file) override;
  Status set_autostart(bool enabled) override;

  // --- used by the signal handlers (main thread) -------------------------------------------
  struct Win;
  using Backend::close_requested;
  using Backend::emit;
  using Backend::judge_navigation;
  using Backend::load_failed;
  using Backend::place_changed;
  using Backend::zoom_gesture;
  using Backend::new_window_requested;
  using Backend::offer_download;
  using Backend::offer_permission;
  using Backend::web_process_failed;
  using Backend::window_focused;
  using Backend::window_gone;
  void trace(const std::string& line) const override;
  const AppParams& app() const { return options_.app; }
  // Set once shutdown() has begun.
  bool shutting_down() const { return shut_down_; }
  // "window <label> <what>" for a dialog with a parent window, "<what>" for one without.
  void trace_dialog(const Win* parent, const std::string& what) const;
  bool tracing() const { return options_.trace; }
  Win* find(WindowId id);
  Win* find_label(const std::string& label);  // nothing for ""
  Win* find_view(WebKitWebView* view);
  // The toolkit destroyed the window's widget on its own.
  void widget_destroyed(WindowId id);
  void handle_asset(WebKitURISchemeRequest* request);
  void handle_ipc(WebKitURISchemeRequest* request);
  void handle_scheme(WebKitURISchemeRequest* request);
  void download_started(WebKitDownload* download);
  std::shared_ptr<GtkDownload> download_of(WebKitDownload* download);
  void download_ended(WebKitDownload* download);
  void notification_activated(std::int32_t id);
  NavigationGuard& navigation() { return navigation_; }
  // The navigation extension of the window's web process reported in: load what waits.
  void extension_reported(Win& w);
  // The window's first page loaded without that report: the window loads nothing.
  void extension_silent(Win& w);

 protected:
  Status create_window_impl(const WindowEntry& window) override;
  void destroy_impl(const WindowEntry& window) override;
  void navigate_impl(const WindowEntry& window, const std::string& url) override;
  void history_impl(const WindowEntry& window, HistoryStep step) override;
  std::string current_url_impl(const WindowEntry& window) override;
  void presence_impl(const WindowEntry& window, Presence change) override;
  bool is_visible_impl(const WindowEntry& window) override;
  bool is_fullscreen_impl(const WindowEntry& window) override;
  void set_title_impl(const WindowEntry& window, const std::string& title) override;
  Status set_icon_impl(const WindowEntry& window, const std::string& png) override;
  void notice_impl(const WindowEntry& window, const std::optional<WindowNotice>& notice) override;
  void set_menu_impl(const WindowEntry& window, const Menu& menu) override;
  void set_zoom_impl(const WindowEntry& window, int percent) override;
  void find_impl(const WindowEntry& window) override;
  void print_impl(const WindowEntry& window) override;
  Status sleep_impl(const WindowEntry& window) override;
  Status wake_impl(const WindowEntry& window, const std::string& url) override;
  bool playing_audio_impl(const WindowEntry& window) override;
  void eval_impl(const WindowEntry& window, const std::string& script,
                 std::function<void(Result<std::string>)> answer) override;
  void scheme_registered(const std::string& scheme) override;
  void resume_handler_set() override;

 private:
  bool on_main() const { return std::this_thread::get_id() == main_thread_; }
  // Runs `f` on the main thread and answers its value.
  template <class R, class F>
  R on_main_answer(F&& f);

  Status ensure_toolkit();  // gtk_init, the default icon, the theme's starting value
  Status ensure_web();      // the web context with its schemes and data manager
  void register_with_webkit(const std::string& scheme);
  WebKitWebsiteDataManager* data_manager();
  WebKitCookieManager* cookie_manager();
  GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accel);
  GtkWidget* build_menu_item(const MenuItem& item, GtkAccelGroup* accel);
  std::optional<std::filesystem::path> autostart_file() const;

  Options options_;
  std::thread::id main_thread_;
  std::unique_ptr<ThreadRuntime> runtime_;
  std::unique_ptr<HttpClient> http_;  // libcurl, with the options' development routing

  // Main thread only.
  bool toolkit_tried_ = false;
  std::string toolkit_error_;
  std::optional<bool> desktop_prefers_dark_;
  WebKitWebContext* context_ = nullptr;
  NavigationGuard navigation_;  // the web-process extension's policies
  std::vector<std::string> webkit_schemes_;  // schemes handed to WebKit so far
  std::map<WindowId, std::unique_ptr<Win>> windows_;
  bool shut_down_ = false;
  GtkTray tray_{*this};
  GtkNotifications notifications_{*this};
  SleepWatch sleep_watch_{[this](const std::string& line) { trace(line); }, [this] { resumed(); },
                          [this] { return shut_down_; }};
  std::map<WebKitDownload*, std::shared_ptr<GtkDownload>> downloads_;  // until they end

  // Any thread.
  mutable std::mutex mu_;
  std::unique_ptr<InstanceListener> instance_;
  bool quit_requested_ = false;
  int exit_status_ = 0;
};

template <class R, class F>
inline R GtkBackend::on_main_answer(F&& f) {
  if (on_main()) return f();
  std::optional<R> out;
  run_on_main_sync([&] { out.emplace(f()); });
  if (!out) {
    if constexpr (std::is_same_v<R, bool>) {
      return false;
    } else {
      return fail("the main thread could not do this");
    }
  }
  return std::move(*out);
}

}  // namespace plenfold::fw::gtk
