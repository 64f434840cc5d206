#pragma once
// The host plugin "app-host": the frame that assembles the modules, plugs them into the
// framework (command channel, bridge scheme, event hook), routes framework events to them,
// owns the closing rules' flags and takes the deep links handed to the program.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounts.hpp"
#include "app_views/app_views.hpp"
#include "app_windows/app_windows.hpp"
#include "bridge/bridge.hpp"
#include "catalog/catalog.hpp"
#include "crash/crash.hpp"
#include "downloads/downloads.hpp"
#include "grants/grants.hpp"
#include "handoff/handoff.hpp"
#include "launcher_updates/launcher_updates.hpp"
#include "self_update/self_update.hpp"
#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "lib/context.hpp"
#include "menus/menus.hpp"
#include "own_apps/own_apps.hpp"
#include "plenfold/framework/backend.hpp"
#include "reminders/reminders.hpp"
#include "shortcuts/shortcuts.hpp"
#include "usage/usage.hpp"

namespace plenfold::host {

class Host {
 public:
  Host(fw::Backend& backend, HostConfig config);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Plugs the host into the framework: command channel, the bridge scheme and the event hook.
  void register_with_framework();

  // The host's set-up steps, in order (data directory and crash capture, stored parts,
  // fresh-installation flag, usage checkpoint thread).
  void setup();

  // A command as the channel delivers it ("plugin:app-host|" + name), after the framework's
  // check of the window's command list: decoded, the caller checked, then run on the
  // runtime's workers. Replies once.
  void handle_command(const fw::CommandCall& call, fw::CommandReply reply);
  // The same path without the framework's check of the window's command list, run on the
  // calling thread (tests, the driver): decoded, the caller checked, then run. A command that
  // answers later (a network request) is refused here after the checks.
  Answer call_sync_past_window_permissions(std::string_view caller, std::string_view name,
                                           std::string_view args_json);

  void handle_event(fw::Event& event);

  // Whether the launcher window may load this address.
  bool launcher_may_navigate(const std::string& url) const;

  // Un-minimises, shows and focuses the launcher; each step's failure is ignored.
  void show_launcher() { ctx_.show_launcher(); }
  void quit();

  // Deep links as the receiver hands them over, at launch or later.
  void deep_link_intake(const std::vector<std::string>& links);

  // The full command names the launcher window may call: every entry of the command table.
  std::vector<std::string> launcher_commands() const { return ctx_.commands.channel_names(); }

  // The reminder record, registered by the application set-up; a second registration is
  // dropped, the first stays.
  void register_reminders(ReminderState state) { reminders_.register_state(std::move(state)); }

  // The closing rules' flags: an icon in the panel can bring the launcher back; the launcher
  // was put away instead of closed.
  void set_tray_made() { tray_made_ = true; }
  bool launcher_put_away() const { return put_away_; }

  fw::Backend& backend() { return ctx_.backend; }
  const HostConfig& config() const { return ctx_.config; }
  const std::optional<std::filesystem::path>& data_dir() const { return ctx_.data_dir; }
  Inboxes& inboxes() { return ctx_.inboxes; }
  const CommandTable& commands() const { return ctx_.commands; }

  // The modules, for the application set-up and tests.
  OwnApps& own_apps() { return own_apps_; }
  Catalog& catalog() { return catalog_; }
  AppWindows& app_windows() { return app_windows_; }
  Handoff& handoff() { return handoff_; }
  Usage& usage() { return usage_; }
  Crash& crash() { return crash_; }
  Grants& grants() { return grants_; }
  Accounts& accounts() { return accounts_; }
  Reminders* reminders() { return &reminders_; }
  Bridge& bridge() { return bridge_; }
  Menus& menus() { return menus_; }
  Shortcuts& shortcuts() { return shortcuts_; }
  LauncherUpdates& launcher_updates() { return launcher_updates_; }
  SelfUpdate& self_update() { return self_update_; }

  // The host's single app lookup: the person's own apps, then the kept catalog.
  std::optional<AppRecord> find_app(std::string_view slug) { return catalog_.find_app(slug); }

 private:
  void menu_action(const std::string& id);
  void on_close_requested(fw::Event& event);
  void on_destroyed(const std::string& label);
  bool other_windows_open(std::string_view except) const;
  bool reminders_need_process();
  // What one link handed to the program does (any thread but the main one).
  void handle_deep_link(const std::string& link);

  // The modules, lower ones first: each may use the ones above it.
  HostContext ctx_;
  OwnApps own_apps_;
  Catalog catalog_;
  AppWindows app_windows_;
  AppViewStore app_views_;
  Handoff handoff_;
  Usage usage_;
  Crash crash_;
  Grants grants_;
  Accounts accounts_;
  Reminders reminders_;
  Bridge bridge_;
  Menus menus_;
  Downloads downloads_;
  Shortcuts shortcuts_;
  LauncherUpdates launcher_updates_;
  SelfUpdate self_update_;

  std::atomic<bool> tray_made_{false};
  std::atomic<bool> put_away_{false};
};

}  // namespace plenfold::host
