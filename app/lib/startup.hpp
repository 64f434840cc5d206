#pragma once
// The program's start-up: configuration, version check, facilities in their fixed order,
// the host, the application set-up (launcher window, tray, start at login), then the loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/shell_config.hpp"
#include "frame/host.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::app {

// The identifier compiled in (the service host): names the data directory.
std::string build_identifier();

inline constexpr const char* kNotThisSystem = "Plenfold does not run on this system";

// Base user agents by platform; every platform but windows and macos uses the Linux text.
std::string base_user_agent(host::Platform platform);
// The launcher's user agent: base + " PlenfoldShell/" + version (+ " PlenfoldStore/" + store
// for store builds). An error "bad shell version" when the version does not parse.
Result<std::string> shell_user_agent(const ShellConfig& config);

// Runs a function on a thread with an 8 MiB stack and waits for it.
Result<ShellConfig> materialise_on_large_stack(const std::function<Result<ShellConfig>()>& build);

struct StartOptions {
  std::vector<std::string> args;  // process arguments after the program name
  // Replaces the compiled configuration (tests; the driver's --platform and --store).
  std::function<Result<ShellConfig>()> configuration = materialise_config;
  std::function<void(ShellConfig&)> adjust;
  // What "Restart now" does once the update is installed: the program ends its loop and starts
  // the program file at the path again with the same arguments (main). Absent: an update can
  // be downloaded but not restarted into.
  std::function<Status(const std::filesystem::path& program)> restart_into;
  // Replaces the self-update's actions whole (tests).
  std::optional<host::SelfUpdateActions> self_update_actions;
  // The service's hosts reach a local server in this run (a development build's routing).
  bool development_routing = false;
  // How long an app window stays idle before its page sleeps (0: never), fixed for this run
  // whatever the person chose; the person's setting when absent.
  std::optional<std::int64_t> hibernate_after_ms;
};

// The idle time the environment variable "PLENFOLD_HIBERNATE_SECONDS" asks for, in
// milliseconds: whole seconds, 0 to 604800 (0: never). Nothing when unset; a value that is not
// such a number is ignored with a diagnostic line.
std::optional<std::int64_t> hibernate_after_from_env(const char* value);

// Runs a command (no shell) and waits for it: its exit status, or why it could not start.
Result<int> run_and_wait(const std::vector<std::string>& argv);

class Shell {
 public:
  explicit Shell(fw::Backend& backend);
  ~Shell();

  // Everything before the event loop. Answers an exit status when the program must stop
  // here (101 configuration, 1 version, 0 handed over to the running instance).
  std::optional<int> start(StartOptions options);
  // Runs the event loop; answers the process's exit status.
  int run();

  host::Host& host() { return *host_; }
  const ShellConfig& config() const { return config_; }

 private:
  Status application_setup(const StartOptions& options);
  void make_tray();
  void start_update_task(const StartOptions& options);

  fw::Backend& backend_;
  ShellConfig config_;
  std::unique_ptr<host::Host> host_;
};

}  // namespace plenfold::app
