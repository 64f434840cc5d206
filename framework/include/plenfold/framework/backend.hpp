#pragma once
// The framework interface: everything the host asks of the desktop goes through Backend.
// It names no toolkit; framework/gtk maps it onto GTK 3 + WebKitGTK 4.1 and
// framework/headless keeps it in memory for tests.
//
// Threads: every method may be called from any thread. Window, menu, tray and dialog work is
// carried out on the main thread (the one that calls run()); a method that returns a value
// from such work waits for it. Callbacks (hooks, handlers, answers) arrive on the main
// thread unless said otherwise; they must not block.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/allowlist.hpp"
#include "core/result.hpp"
#include "plenfold/framework/http.hpp"
#include "plenfold/framework/menu.hpp"
#include "plenfold/framework/runtime.hpp"

namespace plenfold::fw {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

enum class Theme { System, Light, Dark };

// Header names are kept as sent; lookups should be case-insensitive (see header()).
using Headers = std::vector<std::pair<std::string, std::string>>;
std::optional<std::string> header(const Headers& headers, std::string_view name);

// ---------------------------------------------------------------------------------------
// Per-window hooks, given at creation. Each may be empty (the default decision applies).

// A top-level navigation of the window's own page (not iframes). Answer true to allow.
// Empty hook: allow. In a window with a navigation policy the policy decides instead, before
// the load's request is sent, and the hook is told of every address the policy does not let
// stay (its answer is then moot: that load never happens).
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
  virtual void save_to(const std::filesystem::path& destination) = 0;
  virtual void cancel() = 0;
  // Called once when the download ends: success, or the failure's text.
  virtual void on_finished(std::function<void(Status)> done) = 0;
};
using DownloadHook = std::function<void(std::shared_ptr<Download>)>;

enum class PermissionKind {
  Camera,
  Microphone,
  CameraAndMicrophone,
  Geolocation,
  Notifications,
  ClipboardRead,
  DisplayCapture,
  Midi,
  DeviceInfo,
  Other,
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

enum class WebProcessFailure { Crashed, ExceededMemoryLimit, Other };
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
  std::optional<Menu> menu;
  std::optional<std::string> icon_png;  // PNG bytes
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
};

// ---------------------------------------------------------------------------------------
// Command channel: the launcher's invoke(name, args). The framework refuses a command not in
// the sending window's list before any handler runs.

struct CommandCall {
  std::string label;    // the sending webview's window label
  std::string command;  // full name, e.g. "plugin:app-host|shell_info"
  std::string args;     // the JSON text of the arguments object
};
// Resolve with JSON text, or reject with an error text. Called once.
using CommandReply = std::function<void(Result<std::string>)>;
using CommandHandler = std::function<void(const CommandCall&, CommandReply)>;

// ---------------------------------------------------------------------------------------
// Custom URI schemes (the bridge). Every handler checks the sender itself: custom schemes
// get no CORS preflight.

struct SchemeRequest {
  std::string label;  // the sending webview's window label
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
    Focused,         // label, focused
    CloseRequested,  // label; set prevent_close to keep the window
    Destroyed,       // label
    Menu,            // id (window menus and the tray menu)
    TrayClick,       // button, released
    Exit,            // the loop is ending
  };
  explicit Event(Kind k) : kind(k) {}
  Kind kind;
  std::string label;
  bool focused = false;
  std::string id;
  enum class Button { Left, Middle, Right } button = Button::Left;
  bool released = false;
  bool double_click = false;
  bool prevent_close = false;
};
using EventHook = std::function<void(Event&)>;

// ---------------------------------------------------------------------------------------
// Dialogs, notifications, cookies.

struct MessageDialog {
  enum class Level { Info, Warning, Error } level = Level::Info;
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
};
using SaveAnswer = std::function<void(std::optional<std::filesystem::path>)>;

struct Notification {
  std::int32_t id = 0;
  std::string title;
  std::string body;
  std::optional<std::filesystem::path> icon;
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = true;
  bool http_only = false;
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
enum class Facility { SingleInstance, DeepLinks, Opener, Notifications, Autostart, Updater, Dialogs };
const char* facility_name(Facility f);

class Backend {
 public:
  virtual ~Backend() = default;

  // --- process -------------------------------------------------------------------------
  // Prepares a facility (e.g. connects to the notification service); an error when the
  // desktop cannot offer it. The single-instance guard is taken by acquire_single_instance.
  virtual Status enable_facility(Facility facility) = 0;
  // Takes the single-instance lock. False when another instance holds it (this process's
  // arguments were handed to it, or it could not be reached) or the lock cannot be examined:
  // this process should end at once.
  virtual bool acquire_single_instance(std::function<void(std::vector<std::string> args)> on_second_launch) = 0;
  // Links the process was started with, and the receiver of later ones.
  virtual std::vector<std::string> deep_links_at_launch() = 0;
  virtual void on_deep_link(std::function<void(std::vector<std::string> urls)> handler) = 0;
  // Announces links as new (the second-launch rule hands links over this way).
  virtual void announce_deep_links(std::vector<std::string> urls) = 0;
  // The per-user data directory, or nothing when the platform cannot name it.
  virtual std::optional<std::filesystem::path> data_dir() = 0;

  virtual void set_event_hook(EventHook hook) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  virtual void set_assets(AssetProvider provider, std::string content_security_policy) = 0;
  // The launcher's origin on the local asset scheme, e.g. "pf-asset://localhost".
  virtual std::string asset_origin() const = 0;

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
  virtual Runtime& runtime() = 0;
  // The HTTP client (see http.hpp); it lives as long as the backend.
  virtual HttpClient& http() = 0;

  // --- windows and webviews ---------------------------------------------------------------
  virtual Status create_window(WindowParams params) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual Status navigate(const std::string& label, const std::string& url) = 0;
  virtual Status reload(const std::string& label) = 0;
  virtual Status go_back(const std::string& label) = 0;
  virtual Status go_forward(const std::string& label) = 0;
  virtual Result<std::string> current_url(const std::string& label) = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Result<bool> is_visible(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  // Asks the window to close: a CloseRequested event runs first and may keep it.
  virtual Status request_close(const std::string& label) = 0;
  virtual Status destroy(const std::string& label) = 0;
  virtual Result<bool> is_fullscreen(const std::string& label) = 0;
  virtual Status set_fullscreen(const std::string& label, bool on) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  virtual Status set_icon(const std::string& label, const std::string& png) = 0;
  virtual Status set_menu(const std::string& label, const Menu& menu) = 0;
  // Applies to the whole application on this desktop (see the GTK backend).
  virtual Status set_theme(Theme theme) = 0;
  virtual Status eval_script(const std::string& label, const std::string& script) = 0;
  // Runs a script and answers its completion value as JSON text, or the error's text.
  virtual void eval_script_with_answer(const std::string& label, const std::string& script,
                                       std::function<void(Result<std::string>)> answer) = 0;

  // --- browsing data -----------------------------------------------------------------------
  virtual void add_cookie(const Cookie& cookie, std::function<void(Status)> done) = 0;
  virtual void list_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) = 0;
  virtual void delete_cookies(const std::string& origin, std::function<void(Status)> done) = 0;
  virtual void clear_browsing_data(std::function<void(Status)> done) = 0;

  // --- desktop -------------------------------------------------------------------------------
  virtual Status create_tray(const TrayParams& params) = 0;
  virtual void message_dialog(const MessageDialog& dialog, DialogAnswer answer) = 0;
  virtual void save_dialog(const SaveDialog& dialog, SaveAnswer answer) = 0;
  virtual Status notify(const Notification& notification) = 0;
  virtual void on_notification_click(std::function<void(std::int32_t id)> handler) = 0;
  // Opens an address in the person's default browser (or a file with its default handler).
  virtual Status open_external(const std::string& url) = 0;
  // Start at login launches the program with "--background".
  virtual Result<bool> autostart_enabled() = 0;
  virtual Status set_autostart(bool enabled) = 0;
};

// The backend this build ships (gtk or headless), made for the process.
std::unique_ptr<Backend> make_backend(AppParams params);

}  // namespace plenfold::fw
