#pragma once
// The host plugin "app-host": its set-up, its command channel and its per-event hook.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "lib/state.hpp"
#include "plenfold/framework/backend.hpp"
#include "reminders_host/reminders_host.hpp"

namespace plenfold::host {

class Host {
 public:
  Host(fw::Backend& backend, HostConfig config);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Plugs the host into the framework: command channel, the bridge scheme and the event
  // hook. The launcher navigation guard is handed to the launcher window's params.
  void register_with_framework();

  // The host's set-up steps, in order (data directory and crash capture, stored parts,
  // fresh-installation flag, usage checkpoint thread).
  void setup();

  // A command as the channel delivers it ("plugin:app-host|" + name), after the framework's
  // check of the window's command list: decoded, the caller checked, then run on the
  // runtime's workers. Replies once.
  void handle_command(const fw::CommandCall& call, fw::CommandReply reply);
  // The same path without the framework's check of the window's command list, run on the
  // calling thread (tests, the driver): decoded, the caller checked, then run. A command
  // that answers later (a network request) is refused here after the checks.
  Answer call_sync_past_window_permissions(std::string_view caller, std::string_view name,
                                           std::string_view args_json);

  void handle_event(fw::Event& event);

  // Whether the launcher window may load this address.
  bool launcher_may_navigate(const std::string& url) const;

  // Un-minimises, shows and focuses the launcher; each step's failure is ignored.
  void show_launcher();
  void quit();

  // Runs a script in the launcher window; failures are ignored.
  void tell_launcher(const std::string& script);

  // Deep links as the receiver hands them over, at launch or later.
  void deep_link_intake(const std::vector<std::string>& links);

  fw::Backend& backend() { return backend_; }
  HostState& state() { return *state_; }
  Inboxes& inboxes() { return inboxes_; }
  const HostConfig& config() const { return state_->config; }
  const CommandTable& commands() const { return commands_; }
  // A module's registration of one command; a name registered twice is reported and the
  // first entry stays.
  void add_command(CommandInfo info);

  // The reminder state, registered by the application set-up beside HostState; nothing
  // until then. A second registration is dropped, the first stays.
  void register_reminders(ReminderState state);
  RemindersHost* reminders() { return reminders_.get(); }

  // The host's single app lookup: the person's own apps, then the kept catalog.
  std::optional<AppRecord> find_app(std::string_view slug);
  // Where the kept catalog lives; nothing without a data directory.
  std::optional<std::filesystem::path> catalog_path() const;

  // The tray-made mark that the closing rules read.
  void set_tray_made();
  bool launcher_put_away();

 private:
  void menu_action(const std::string& id);
  bool keep_running();
  void set_put_away(bool away);
  void on_close_requested(fw::Event& event);
  void on_destroyed(const std::string& label);

  fw::Backend& backend_;
  std::unique_ptr<HostState> state_;
  Inboxes inboxes_;
  CommandTable commands_;
  std::unique_ptr<RemindersHost> reminders_;
};

}  // namespace plenfold::host
