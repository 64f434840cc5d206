#pragma once
// The framework interface: everything the host asks of the desktop goes through Backend.
// It names no toolkit; framework/gtk maps it onto GTK 3 + WebKitGTK 4.1 and
// framework/headless keeps it in memory for tests.
//
// Threads: every public method may be called from any thread. Window, menu, tray and dialog
// work is carried out on the main thread (the one that calls run()); a method that returns a
// value from such work waits for it. Every hook, handler and answer runs on the main thread;
// none may block.
//
// The lock rule: no hook, handler or answer may wait for a lock that a worker can hold while
// that worker waits for the main thread (run_on_main_sync, or any public method here that
// answers a value). The main thread would wait for the worker and the worker for the main
// thread. Take what a hook needs under a lock that no main-thread wait happens under, or hand
// the work to a worker.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/allowlist.hpp"
#include "core/app_views.hpp"
#include "core/failed_load.hpp"
#include "core/result.hpp"
#include "plenfold/framework/http.hpp"
#include "plenfold/framework/menu.hpp"
#include "plenfold/framework/runtime.hpp"

namespace plenfold::fw {

// A window instance: a process-wide counter value that create_window gives each window it
// makes, never reused. Labels are reused (one per app); the instance tells two windows with
// the same label apart, so an answer meant for a closed window reaches nobody.
struct WindowId {
  std::uint64_t value = 0;
  auto operator<=>(const WindowId&) const = default;
};

// A window named by its label (whichever instance holds it now) or by its instance.
class WindowRef {
 public:
  WindowRef(std::string label) : label_(std::move(label)) {}  // NOLINT(implicit)
  WindowRef(const char* label) : label_(label) {}             // NOLINT(implicit)
  WindowRef(WindowId id) : id_(id) {}                          // NOLINT(implicit)
  const std::optional<WindowId>& id() const { return id_; }
  const std::string& label() const { return label_; }
  // "no window labelled <label>" or "no window instance <id>".
  std::string missing() const;

 private:
  std::string label_;
  std::optional<WindowId> id_;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

enum class Theme { kSystem, kLight, kDark };

// Header names are kept as sent; lookups should be case-insensitive (see header()).
using Headers = std::vector<std::pair<std::string, std::string>>;
std::optional<std::string> header(const Headers& headers, std::string_view name);

// ---------------------------------------------------------------------------------------
// Per-window hooks, given at creation. Each may be empty (the default decision applies).

// A top-level navigation of the window's own page (not iframes): its first address, links,
// form posts, script navigations, redirects where the backend sees them, and navigate().
// Answer true to allow. A refused navigation leaves the page as it was (no error page); a
// refused first address leaves the window blank. Empty hook: allow. In a window with a
// navigation policy the policy decides instead, before the load's request is sent, and the
// hook is told of every address the policy does not let stay (its answer is then moot: that
// load never happens).
using NavigationHook = std::function<bool(const std::string& url)>;
// The page asked for a new window (window.open, target=_blank). The framework never opens
// one itself; the hook decides what to do with the address.
using NewWindowHook = std::function<void(const std::string& url)>;

// A download the page started. The hook answers later through the handle: a destination
// path, or cancel. Empty hook: cancel.
class Download {
 public:
  virtual ~Download() = default;
  virtual const std::string& url() const = 0;
  virtual const std::string& suggested_name() const = 0;
  // Where the webview would put the file: the person's download folder joined with the
  // suggested name.
  virtual const std::filesystem::path& proposed_destination() const = 0;
  virtual void save_to(const std::filesystem::path& destination) = 0;
  virtual void cancel() = 0;
  // Called once when the download ends: success, or the failure's text.
  virtual void on_finished(std::function<void(Status)> done) = 0;
  // Called on the main thread as data arrives after save_to: the bytes received so far and
  // the whole size when the server told it.
  using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;
  virtual void on_progress(Progress progress) = 0;
};
using DownloadHook = std::function<void(std::shared_ptr<Download>)>;

enum class PermissionKind {
  kCamera,
  kMicrophone,
  kCameraAndMicrophone,
  kGeolocation,
  kNotifications,
  kClipboardRead,
  kDisplayCapture,
  kMidi,
  kDeviceInfo,
  kOther,
};
const char* permission_kind_name(PermissionKind k);

// A page asked for a permission. Answer later with allow() or deny(); dropping the last
// reference without an answer denies. The requesting address is the webview's address now.
class PermissionRequest {
 public:
  virtual ~PermissionRequest() = default;
  virtual PermissionKind kind() const = 0;
  virtual const std::string& url() const = 0;
  virtual void allow() = 0;
  virtual void deny() = 0;
};
using PermissionHook = std::function<void(std::shared_ptr<PermissionRequest>)>;

// The window's own page could not be loaded (its load was allowed and then failed; a refused
// load never gets here). Answer the HTML of a page to show in its place, at the failed
// address; nothing: the engine's own error page. After a failed load, reload() loads the
// failed address again.
using LoadFailedHook = std::function<std::optional<std::string>(const std::string& url, LoadFailure why)>;

enum class WebProcessFailure { kCrashed, kExceededMemoryLimit, kOther };
using WebProcessHook = std::function<void(WebProcessFailure)>;

struct WindowParams {
  std::string label;
  std::string url;  // first address to load
  std::string title;
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<std::string> user_agent;  // the webview's default when absent
  bool visible = true;
  // Run at document start in the top frame only, in this order, on every page load.
  std::vector<std::string> init_scripts;
  // Run at document start in every frame, the top one included, before the ones above.
  std::vector<std::string> frame_scripts;
  std::optional<Menu> menu;
  std::optional<std::string> icon_png;  // PNG bytes
  // The X11 class of the window (WM_CLASS), which docks and task bars group windows by;
  // the program's own when absent.
  std::optional<std::string> window_class;
  // The page's zoom in percent.
  int zoom_percent = 100;
  // Where the window opens and how large (its outer position, its inner size), and whether
  // maximised; the desktop's choice of position and `size` when absent.
  std::optional<WindowPlace> place;
  // Full command names this window may send on the command channel; empty = none, and the
  // command client is not injected.
  std::vector<std::string> commands;

  // The window's navigation rules as data (see NavigationHook); none: the hook decides.
  std::optional<NavigationPolicy> navigation_policy;

  NavigationHook on_navigation;
  NewWindowHook on_new_window;
  DownloadHook on_download;
  PermissionHook on_permission;
  WebProcessHook on_web_process_failed;
  LoadFailedHook on_load_failed;
  // The person moved, resized, maximised or restored the window: its place now.
  std::function<void(const WindowPlace&)> on_place_changed;
  // Ctrl with the mouse wheel over the page: +1 to zoom in, -1 to zoom out. The page does not
  // scroll.
  std::function<void(int direction)> on_zoom_gesture;
};

// ---------------------------------------------------------------------------------------
// Command channel: the launcher's invoke(name, args). The framework refuses a command not in
// the sending window's list before any handler runs.

struct CommandCall {
  std::string label;    // the sending webview's window label
  std::string command;  // full name, e.g. "plugin:app-host|shell_info"
  std::string args;     // the JSON text of the arguments object
  WindowId window;      // the sending window's instance
};
// Resolve with JSON text, or reject with an error text. Called once.
using CommandReply = std::function<void(Result<std::string>)>;
using CommandHandler = std::function<void(const CommandCall&, CommandReply)>;

// ---------------------------------------------------------------------------------------
// Custom URI schemes (the bridge). Every handler checks the sender itself: custom schemes
// get no CORS preflight.

struct SchemeRequest {
  std::string label;  // the sending webview's window label
  WindowId window;    // and its instance
  // The address of the page that made the request, read when the request arrived.
  std::string page_url;
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
};
struct SchemeResponse {
  int status = 200;
  Headers headers;
  std::string body;
};
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder)>;

// The launcher's own content on the framework's local asset origin.
struct Asset {
  std::string bytes;
  std::string content_type;
};
using AssetProvider = std::function<std::optional<Asset>(const std::string& path)>;

// ---------------------------------------------------------------------------------------
// Event loop events, delivered to the event hook on the main thread.

struct Event {
  enum class Kind {
    kFocused,         // label, focused
    kCloseRequested,  // label; set prevent_close to keep the window
    kDestroyed,       // label
    kMenu,            // id (window menus and the tray menu)
    kTrayClick,       // button, released
    kExit,            // the loop is ending
  };
  explicit Event(Kind k) : kind(k) {}
  Kind kind;
  std::string label;
  WindowId window;  // with label
  bool focused = false;
  std::string id;
  enum class Button { kLeft, kMiddle, kRight } button = Button::kLeft;
  bool released = false;
  bool double_click = false;
  bool prevent_close = false;
};
using EventHook = std::function<void(Event&)>;

// ---------------------------------------------------------------------------------------
// Dialogs, notifications, cookies.

struct MessageDialog {
  enum class Level { kInfo, kWarning, kError } level = Level::kInfo;
  std::string title;
  std::string text;
  std::vector<std::string> buttons;  // left to right; empty = one "OK"
  std::string parent_label;          // empty = no parent
};
// The index of the button pressed, or nothing when the dialog was closed.
using DialogAnswer = std::function<void(std::optional<std::size_t>)>;

struct SaveDialog {
  std::string title;
  std::string suggested_name;
  std::string parent_label;
  std::optional<std::filesystem::path> folder;  // where the dialog starts; the desktop's choice when absent
};
using SaveAnswer = std::function<void(std::optional<std::filesystem::path>)>;

struct Notification {
  std::int32_t id = 0;
  std::string title;
  std::string body;
  std::optional<std::filesystem::path> icon;
  // Extra data carried with the notification (name -> text); the desktop service receives
  // each pair as a hint "x-plenfold-" + name.
  std::map<std::string, std::string> data;
  // The words of the notification's action, which reports a click like the notification's body.
  std::string action_label = "Open";
};

// A strip above a window's page that tells the person what goes on there (a download's
// progress, a finished download). The person can dismiss it.
struct WindowNotice {
  std::string text;
  std::optional<double> fraction;  // a progress bar from 0 to 1; none: no bar
  std::string action_label;        // a button; none when empty
  std::function<void()> action;    // main thread; the strip goes when the button is pressed
};

enum class SameSite { kNone, kLax, kStrict };

struct Cookie {
  std::string name;
  std::string value;
  // Without a leading dot: sent to this host only.
  std::string domain;
  std::string path = "/";
  bool secure = true;
  bool http_only = false;
  SameSite same_site = SameSite::kLax;
  std::optional<std::int64_t> expires_unix_s;  // session cookie when absent
  bool operator==(const Cookie&) const = default;
};

struct TrayParams {
  std::string id;
  std::string tooltip;
  std::optional<std::string> icon_png;
  Menu menu;  // entries report Menu events with their ids
};

// ---------------------------------------------------------------------------------------

struct AppParams {
  std::string identifier;       // names the data directory and the single-instance lock
  std::string name;             // product name shown by the desktop
  std::string link_scheme;      // deep links, e.g. "plenfold"
  std::vector<std::string> args;  // the process arguments after the program name
  std::optional<std::string> default_icon_png;
  // Development builds only: the service's hosts through a local server (see http.hpp).
  std::optional<DevRouting> dev_routing;
};

// Desktop facilities that start-up switches on, in its fixed order.
enum class Facility { kSingleInstance, kDeepLinks, kOpener, kNotifications, kAutostart, kUpdater, kDialogs };
const char* facility_name(Facility f);

// The window registry entry of one window instance, as create_window made it.
struct WindowEntry {
  WindowId id;
  std::string label;
  WindowParams params;  // hooks and command permissions are read from here
  bool may_send(const std::string& command) const;
};

// The interface both backends share. Everything that must hold alike on every desktop lives
// here once: window labels and instances, who may send which command, reserved scheme names,
// the last-window rule, the thread each hook runs on and the wording of errors. A backend only
// maps it onto its toolkit through the protected *_impl methods, which always run on the main
// thread with the window known to exist.
class Backend {
 public:
  virtual ~Backend();
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // --- process -------------------------------------------------------------------------
  // Prepares a facility (e.g. connects to the notification service); an error when the
  // desktop cannot offer it. The single-instance guard is taken by acquire_single_instance.
  virtual Status enable_facility(Facility facility) = 0;
  // Takes the single-instance lock. False when another instance holds it (this process's
  // arguments were handed to it, or it could not be reached) or the lock cannot be examined:
  // this process should end at once.
  virtual bool acquire_single_instance(std::function<void(std::vector<std::string> args)> on_second_launch) = 0;
  // Links the process was started with, and the receiver of later ones (main thread).
  virtual std::vector<std::string> deep_links_at_launch() = 0;
  void on_deep_link(std::function<void(std::vector<std::string> urls)> handler);
  // Announces links as new (the second-launch rule hands links over this way).
  void announce_deep_links(std::vector<std::string> urls);
  // The per-user data directory, or nothing when the platform cannot name it.
  virtual std::optional<std::filesystem::path> data_dir() = 0;
  // The person's download folder, where the save dialog of a download starts.
  virtual std::filesystem::path download_folder() = 0;

  void set_event_hook(EventHook hook);
  void set_command_handler(CommandHandler handler);
  // The framework's own schemes ("ipc", "pf-asset") and the web's (http, https, file, data,
  // blob, about, javascript, ws, wss) cannot be taken; nor can a name that is not a scheme.
  Status register_scheme(const std::string& scheme, SchemeHandler handler);
  void set_assets(AssetProvider provider, std::string content_security_policy);
  // The launcher's origin on the local asset scheme.
  static std::string asset_origin() { return "pf-asset://localhost"; }

  // Runs the event loop until quit(); answers the exit status.
  virtual int run() = 0;
  // Stops accepting commands and new tasks, waits for the running ones while the runtime's
  // threads end (pumping main-thread work they wait for), then closes every window without
  // running hooks; afterwards no hook, handler or task runs. A thread that does not end in
  // time is never freed under: the process ends at once instead. Whoever owns the hooks calls
  // it before they go away; the destructor does it too. Idempotent.
  virtual void shutdown() = 0;
  virtual void quit(int status) = 0;

  virtual void run_on_main(Task task) = 0;
  // Runs on the main thread and waits; runs inline when called there.
  virtual void run_on_main_sync(const Task& task) = 0;
  virtual bool on_main_thread() const = 0;
  virtual Runtime& runtime() = 0;
  // The HTTP client (see http.hpp); it lives as long as the backend.
  virtual HttpClient& http() = 0;

  // --- windows and webviews ---------------------------------------------------------------
  // A window addressed by label acts on whichever instance holds the label now; addressed by
  // WindowId, only on that instance (an answer for a closed window reaches nobody).
  // Errors: "a window needs a label", "a window labelled <label> already exists",
  // "no window labelled <label>", "no window instance <id>".
  Result<WindowId> create_window(WindowParams params);
  bool has_window(const WindowRef& window);
  std::optional<WindowId> window_id(const std::string& label);
  std::vector<std::string> window_labels();
  // Loads an address; the window's navigation hook judges it like any other navigation.
  Status navigate(const WindowRef& window, const std::string& url);
  Status reload(const WindowRef& window);
  Status go_back(const WindowRef& window);
  Status go_forward(const WindowRef& window);
  Result<std::string> current_url(const WindowRef& window);
  Status show(const WindowRef& window);
  Status hide(const WindowRef& window);
  Result<bool> is_visible(const WindowRef& window);
  Status focus(const WindowRef& window);
  Status unminimize(const WindowRef& window);
  // Asks the window to close: a CloseRequested event runs first and may keep it.
  Status request_close(const WindowRef& window);
  // Destroys the window: a Destroyed event follows; the last window's going ends the loop
  // with status 0.
  Status destroy(const WindowRef& window);
  Result<bool> is_fullscreen(const WindowRef& window);
  Status set_fullscreen(const WindowRef& window, bool on);
  Status set_title(const WindowRef& window, const std::string& title);
  Status set_icon(const WindowRef& window, const std::string& png);
  // Shows, replaces or (with nothing) removes the window's notice strip.
  Status set_notice(const WindowRef& window, std::optional<WindowNotice> notice);
  Status set_menu(const WindowRef& window, const Menu& menu);
  Status set_zoom(const WindowRef& window, int percent);
  // Shows the window's find bar with the keyboard in it: typing finds in the page, Enter
  // goes to the next match and Shift+Enter to the one before, Escape closes the bar.
  Status find_in_page(const WindowRef& window);
  // Opens the desktop's print dialog for the window's page.
  Status print(const WindowRef& window);
  // Puts the window's page to sleep: its web view, and with it the web process, goes; the
  // window keeps its title, icon, menu and place and shows a plain stand-in. A sleeping
  // window's page answers "about:blank". Nothing happens to a window already asleep.
  Status sleep_page(const WindowRef& window);
  // Gives a sleeping window a new web view made as the first one was (scripts, settings,
  // hooks) and loads `url` in it, judged by the navigation hook like any load. Nothing happens
  // to a window that is awake. navigate() on a sleeping window wakes it at that address.
  Status wake_page(const WindowRef& window, const std::string& url);
  Result<bool> is_asleep(const WindowRef& window);
  // Whether the window's page plays sound now (never while asleep).
  Result<bool> is_playing_audio(const WindowRef& window);
  // Applies to the whole application on this desktop (see the GTK backend).
  virtual Status set_theme(Theme theme) = 0;
  Status eval_script(const WindowRef& window, const std::string& script);
  // Runs a script and answers its completion value as JSON text, or the error's text, on the
  // main thread.
  void eval_script_with_answer(const WindowRef& window, const std::string& script,
                               std::function<void(Result<std::string>)> answer);

  // --- browsing data -----------------------------------------------------------------------
  virtual void add_cookie(const Cookie& cookie, std::function<void(Status)> done) = 0;
  virtual void list_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) = 0;
  // Every cookie the origin's host is sent (host-only and domain cookies alike).
  virtual void delete_cookies(const std::string& origin, std::function<void(Status)> done) = 0;
  // The one cookie with this name, domain and path (as list_cookies gave it); none is no error.
  virtual void delete_cookie(const Cookie& cookie, std::function<void(Status)> done) = 0;
  virtual void clear_browsing_data(std::function<void(Status)> done) = 0;

  // --- desktop -------------------------------------------------------------------------------
  virtual Status create_tray(const TrayParams& params) = 0;
  virtual void message_dialog(const MessageDialog& dialog, DialogAnswer answer) = 0;
  virtual void save_dialog(const SaveDialog& dialog, SaveAnswer answer) = 0;
  virtual Status notify(const Notification& notification) = 0;
  // Shows a notification whose click runs `clicked` (main thread) instead of the handler set
  // with on_notification_click. The last 64 such notifications stay clickable.
  Status notify_with_action(const Notification& notification, std::function<void()> clicked);
  void on_notification_click(std::function<void(std::int32_t id)> handler);
  // The computer woke from sleep (main thread). Monotonic waits do not count the time asleep,
  // so whoever waits for a wall-clock instant should look again now. Desktops that do not
  // report waking never call it.
  void on_resume(std::function<void()> handler);
  // Opens an address in the person's default browser (or a file with its default handler).
  virtual Status open_external(const std::string& url) = 0;
  // Pinned shortcuts: the folders a shortcut goes to, in order (on Linux the desktop folder,
  // then the folder the desktop's app menu reads); a folder the desktop cannot name is left out.
  virtual std::vector<std::filesystem::path> shortcut_folders() = 0;
  // The running program's own path, which a shortcut starts; nothing when it is not known.
  virtual std::optional<std::filesystem::path> program_path() = 0;
  // Marks a written shortcut as one the person may start where the desktop asks for that
  // (executable and trusted); failures are ignored, the shortcut stays as written.
  virtual void trust_shortcut(const std::filesystem::path& file) = 0;
  // Start at login launches the program with "--background".
  virtual Result<bool> autostart_enabled() = 0;
  virtual Status set_autostart(bool enabled) = 0;

 protected:
  // --- what a backend maps onto its toolkit (main thread, the window exists) ----------------
  // Makes the window and starts loading params.url, which the navigation hook judges first.
  virtual Status create_window_impl(const WindowEntry& window) = 0;
  // Tears the toolkit's window down without running hooks; the base forgets it afterwards.
  virtual void destroy_impl(const WindowEntry& window) = 0;
  virtual void navigate_impl(const WindowEntry& window, const std::string& url) = 0;
  enum class HistoryStep { kReload, kBack, kForward };
  virtual void history_impl(const WindowEntry& window, HistoryStep step) = 0;
  virtual std::string current_url_impl(const WindowEntry& window) = 0;
  enum class Presence { kShow, kHide, kFocus, kUnminimize, kFullscreen, kWindowed };
  virtual void presence_impl(const WindowEntry& window, Presence change) = 0;
  virtual bool is_visible_impl(const WindowEntry& window) = 0;
  virtual bool is_fullscreen_impl(const WindowEntry& window) = 0;
  virtual void set_title_impl(const WindowEntry& window, const std::string& title) = 0;
  virtual Status set_icon_impl(const WindowEntry& window, const std::string& png) = 0;
  virtual void notice_impl(const WindowEntry& window, const std::optional<WindowNotice>& notice) = 0;
  virtual void set_menu_impl(const WindowEntry& window, const Menu& menu) = 0;
  virtual void set_zoom_impl(const WindowEntry& window, int percent) = 0;
  virtual void find_impl(const WindowEntry& window) = 0;
  virtual void print_impl(const WindowEntry& window) = 0;
  // Drops the window's web view for a stand-in; an error leaves the page as it was.
  virtual Status sleep_impl(const WindowEntry& window) = 0;
  // A new web view for a window that sleep_impl put to sleep, loading `url`.
  virtual Status wake_impl(const WindowEntry& window, const std::string& url) = 0;
  virtual bool playing_audio_impl(const WindowEntry& window) = 0;
  // Answer empty: the script runs without an answer.
  virtual void eval_impl(const WindowEntry& window, const std::string& script,
                         std::function<void(Result<std::string>)> answer) = 0;

  // --- what a backend reports (any thread; hooks run on the main thread) --------------------
  std::shared_ptr<const WindowEntry> window_entry(WindowId id);
  std::shared_ptr<const WindowEntry> window_entry(const std::string& label);
  // A top-level navigation of the window's page (its first address, links, redirects the
  // backend sees, navigate()): true when the hook allows it. An unknown window is refused.
  bool judge_navigation(WindowId id, const std::string& url);
  void new_window_requested(WindowId id, const std::string& url);
  // No window or no hook: denied / cancelled.
  void offer_permission(WindowId id, std::shared_ptr<PermissionRequest> request);
  void offer_download(WindowId id, std::shared_ptr<Download> download);
  void web_process_failed(WindowId id, WebProcessFailure failure);
  // The page the window's load-failed hook gives for a failed load (main thread); nothing
  // without a window, a hook or a page.
  std::optional<std::string> load_failed(WindowId id, const std::string& url, LoadFailure why);
  void place_changed(WindowId id, const WindowPlace& place);
  void zoom_gesture(WindowId id, int direction);
  void window_focused(WindowId id, bool focused);
  // The person asked to close the window: CloseRequested, then destroy unless kept.
  void close_requested(WindowId id);
  // The toolkit destroyed the window on its own: forget it (Destroyed, the last-window rule).
  void window_gone(WindowId id);
  void emit(Event& event);
  void notification_clicked(std::int32_t id);
  void resumed();
  // The command channel: refuses (the error text) a call that the sending window may not
  // make, or when no handler is set; otherwise the handler runs on the main thread and
  // answers through `reply`.
  std::optional<std::string> dispatch_command(WindowId id, const std::string& command, std::string args,
                                              CommandReply reply);
  // A request to a host scheme: the refusal to send unread (403 from anything but a window
  // of this backend, 404 for a scheme nobody registered), or nothing when the handler took it.
  std::optional<SchemeResponse> dispatch_scheme(std::optional<WindowId> id, const std::string& scheme,
                                                SchemeRequest request, SchemeResponder respond);
  std::optional<Asset> asset(const std::string& path);
  std::string content_security_policy();
  std::vector<std::string> scheme_names();
  // Told after register_scheme took a scheme and after set_command_handler (default: nothing).
  virtual void scheme_registered(const std::string& scheme);
  virtual void command_handler_set();
  // Told after on_resume set a handler: start listening for the desktop's wake reports.
  virtual void resume_handler_set();
  // Drops every hook and handler and forgets every window: nothing reaches their owners
  // afterwards. Backends call it while shutting down.
  void drop_hooks();
  // Refuses every later command call (the first step of shutting down); calls already
  // running finish.
  void stop_commands();
  // A single line about windows and the channel when the backend traces (default: nothing).
  virtual void trace(const std::string& line) const;

 private:
  template <class R, class F>
  R with_window(const WindowRef& window, F&& f);
  void forget(WindowId id);
  bool asleep(WindowId id);

  mutable std::mutex mu_;
  std::map<WindowId, std::shared_ptr<const WindowEntry>> windows_;
  std::vector<WindowId> order_;  // creation order
  std::set<WindowId> asleep_;    // windows whose page sleep_page put to sleep
  EventHook event_hook_;
  CommandHandler command_handler_;
  std::map<std::string, SchemeHandler> schemes_;
  AssetProvider assets_;
  std::string csp_;
  std::function<void(std::vector<std::string>)> deep_link_handler_;
  std::function<void(std::int32_t)> notification_click_;
  std::vector<std::pair<std::int32_t, std::function<void()>>> notification_actions_;  // oldest first
  std::function<void()> resume_;
};

// The backend this build ships (gtk or headless), made for the process.
std::unique_ptr<Backend> make_backend(AppParams params);

}  // namespace plenfold::fw
