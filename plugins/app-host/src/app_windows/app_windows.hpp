#pragma once
// App windows and tool windows: one window per app, labelled with the app's slug, showing only
// that app's pages; one window per tool (a page of the service itself), labelled "_tool-" +
// slug. Opening, reusing, showing, hiding, titling and closing them, and what happens to the
// addresses their pages try to load.
//
// This is the lowest module: the others register what a new window needs (document-start
// scripts, the permission hook, the web-process watch, downloads, the hand-off pair) and what
// happens when a window is made or an app window is gone; the window code never calls into
// them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalog/catalog.hpp"
#include "core/app_menu.hpp"
#include "core/guarded.hpp"
#include "lib/context.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::host {

// App and tool windows open at this inner size (logical pixels).
inline constexpr int kAppWindowWidth = 1100;
inline constexpr int kAppWindowHeight = 780;

inline constexpr std::string_view kToolLabelPrefix = "_tool-";
inline std::string tool_label(std::string_view slug) { return std::string(kToolLabelPrefix) + std::string(slug); }

// One open app window: its instance number (from the counter below, never shared by two app
// windows of one run) and the framework's id of the window (0 from taking the number until
// create_window answers: the record is written first, so the number is never reused).
struct OpenApp {
  std::uint64_t instance = 0;
  std::uint64_t window = 0;
};

// Open app windows by slug, and the instance counter that every app window creation takes its
// number from.
struct OpenApps {
  std::map<std::string, OpenApp> apps;
  std::uint64_t next_instance = 1;
};

// A window that was just made.
struct MadeWindow {
  std::string label;
  WindowKind kind = WindowKind::kApp;
  std::string slug;
  fw::WindowId id;
  std::optional<AppRecord> record;  // always there for an app window
  std::string title;                // the window's title as it was made
};

class AppWindows {
 public:
  AppWindows(HostContext& ctx, Catalog& catalog);

  // ---- what other modules register (while the host is assembled, before any window opens)
  // A piece of the document-start script of a new app window, or nothing; the window gets the
  // pieces in the order registered, joined by line feeds.
  void add_document_start(std::function<std::optional<std::string>(const std::string& slug)> piece);
  // The webview permission hook of app windows (by slug) and of tool windows (by label).
  void set_app_permission_hook(std::function<void(const std::string& slug, std::shared_ptr<fw::PermissionRequest>)> hook);
  void set_tool_permission_hook(std::function<void(const std::string& label, std::shared_ptr<fw::PermissionRequest>)> hook);
  // The web-process watch of a window with this label.
  void set_web_process_watch(std::function<fw::WebProcessHook(const std::string& label)> watch);
  // A download started by the page of a window with this label.
  void set_download_hook(std::function<void(const std::string& label, std::shared_ptr<fw::Download>)> hook);
  // The first address of a new window of `slug` (the hand-off pair).
  void set_first_address(std::function<std::string(const std::string& address, std::string_view slug)> decorate);
  // An app window's page went to the service's authorize address.
  void set_sign_in_hook(std::function<void(const std::string& slug, std::uint64_t instance, const Url& address)> hook);
  // What a new app or tool window needs before it is made (its view, its gestures); called
  // in the order registered.
  void add_window_setup(std::function<void(const ShellWindow& window, fw::WindowParams& params)> setup);
  // A window was made (app or tool); called in the order registered.
  void on_window_made(std::function<void(const MadeWindow&)> hear);
  // An app was forgotten: its window is gone or closed.
  void on_app_gone(std::function<void(const std::string& slug)> hear);
  // Something the page of the window labelled `label` does now that keeps it from sleeping
  // (a download under way); asked when the window has been idle long enough.
  void add_keep_awake(std::function<bool(const std::string& label)> busy);

  // ---- idle app windows sleep
  // An app window that has been unfocused or hidden for the idle time (the person's choice,
  // or config.hibernate_after_ms when a developer set it; 0: never) puts its page to sleep:
  // the page's address, one of the app's own, is kept, and the web view and its process go.
  // Focusing, showing or opening the window again wakes it there. Audio playing, a download
  // under way, or an address that is not the app's own keeps it awake.
  //
  // Reads the person's choice from "idle-sleep.json" (set-up); a missing or bad file leaves
  // the default.
  void load_idle_sleep();
  // The person's choice in minutes (0: never), and whether a developer's override decides the
  // idle time of this run instead.
  struct IdleSleep {
    int minutes = 0;
    bool overridden = false;
  };
  IdleSleep idle_sleep() const;
  // Keeps a new choice (one of kIdleSleepChoices) in its file, then counts every idle window
  // against it at once, from when that window went idle. The file not written: the error,
  // and nothing changes.
  Done set_idle_sleep(int minutes);
  // A window gained or lost focus (main thread).
  void window_focus(const std::string& label, bool focused);
  // Wakes the app's page at its kept address when it sleeps; no error when it is awake.
  Done wake_app_window(const std::string& slug);

  // ---- verbs
  // Opens the app's window at its app address, or brings the open one to the front
  // (navigating it first when a path was given).
  Done open_app_window(const std::string& slug, const std::optional<std::string>& path);
  // Opens the tool's window, or brings the open one to the front without reloading it. The
  // slug has passed the slug rule.
  Done open_tool_window(const std::string& slug, const std::optional<std::string>& name);

  // Removes the app's open-app record and tells the modules that listen; with an instance
  // number, only when the record still carries it (a newer window of the app keeps its record).
  void forget_app(const std::string& slug, std::optional<std::uint64_t> instance);
  // A window was destroyed: when it was the window of the app's open-app record, the app is
  // forgotten with that record's instance number. Runs on the main thread.
  void window_destroyed(const std::string& label, std::uint64_t window);

  // The open-app record of the slug.
  std::optional<OpenApp> open_record(const std::string& slug);
  // The app's window while it is the same instance and shows a page of its own app.
  std::optional<fw::WindowId> own_window(const std::string& slug, std::uint64_t instance);

  // Closes every app window after a change of account, holding the window-opening lock so
  // that no app window opens meanwhile: each is asked to close, and whatever is still open
  // after `wait_ms` is destroyed. Runs on the blocking pool.
  Done close_app_windows(std::int64_t wait_ms);
  // The open app windows with the page each shows, as a path inside its app (nothing when the
  // page is not one the window could be opened at again).
  std::vector<std::pair<std::string, std::optional<std::string>>> app_window_pages();
  // Destroys every window but the launcher, app windows first (forgetting each app).
  Done destroy_windows_but_launcher();

  // What an app window does with an address its page tries to load: true only for `stay`.
  bool app_window_navigation(const std::string& slug, std::uint64_t instance, const std::string& url);
  // What a tool window does with an address its page tries to load: true only when it is a
  // page of the service; purchase pages in store builds are refused; the rest opens outside.
  bool tool_window_navigation(const std::string& url);

  Guarded<std::monostate>& opening_lock() { return window_opening_; }
  Guarded<OpenApps>& open_apps() { return open_apps_; }

 private:
  void register_commands();
  void app_window_new_window(const std::string& slug, std::uint64_t instance, const std::string& url);
  using PermissionHook = std::function<void(const std::string&, std::shared_ptr<fw::PermissionRequest>)>;
  // The permission hook, the web-process watch and the download hook of a new window, by its
  // label (an app window's label is its slug).
  void give_hooks(fw::WindowParams& w, const PermissionHook& permission) const;
  void made(const MadeWindow& window);
  // Starts the window's idle count again from now (nothing while one runs, unless `restart`).
  void start_idle(const std::string& label, bool restart);
  // Sets the window's timer for what is left of the idle time since it went idle (none when
  // the idle time is never).
  void arm_idle(const std::string& label);
  void stop_idle(const std::string& label);
  std::int64_t idle_limit_ms() const;
  void idle_reached(const std::string& label, std::uint64_t generation);

  HostContext& ctx_;
  Catalog& catalog_;
  Guarded<std::monostate> window_opening_{LockRank::kWindowOpening};
  Guarded<OpenApps> open_apps_;

  std::vector<std::function<std::optional<std::string>(const std::string&)>> document_start_;
  PermissionHook app_permission_;
  PermissionHook tool_permission_;
  std::function<fw::WebProcessHook(const std::string&)> web_process_watch_;
  std::function<void(const std::string&, std::shared_ptr<fw::Download>)> download_;
  std::function<std::string(const std::string&, std::string_view)> first_address_;
  std::function<void(const std::string&, std::uint64_t, const Url&)> sign_in_;
  std::vector<std::function<void(const ShellWindow&, fw::WindowParams&)>> setup_;
  std::vector<std::function<void(const MadeWindow&)>> made_;
  std::vector<std::function<void(const std::string&)>> gone_;
  std::vector<std::function<bool(const std::string&)>> keep_awake_;

  // Per app window: since when it is idle (monotonic ms; nothing while it has focus), the
  // running idle timer and, while the page sleeps, the address to wake at.
  struct Idle {
    std::uint64_t generation = 0;  // a timer whose generation is not this one is stale
    std::optional<std::int64_t> since;
    std::optional<fw::TimerId> timer;
    std::optional<std::string> asleep_at;
  };
  // The person's choice of idle time, in minutes; the file and the value change together
  // under setting_mu_.
  std::atomic<int> idle_minutes_;
  std::mutex setting_mu_;
  std::mutex idle_mu_;  // never held across a framework call
  std::map<std::string, Idle> idle_;
  std::uint64_t idle_generation_ = 0;
};

}  // namespace plenfold::host
