#pragma once
// HostContext: what every module of the host sees — the framework backend, the configuration,
// the data directory, the two inboxes and the command table — and the few verbs that need
// nothing else (the clocks, the launcher window, the system browser). It knows no module.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "core/url.hpp"
#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::host {

// Two small inboxes; a new value replaces an older one, taking empties.
struct Inboxes {
  Guarded<std::optional<std::string>> missed_link;
  Guarded<std::optional<std::string>> auth_callback;
};

class HostContext {
 public:
  HostContext(fw::Backend& backend, HostConfig config) : backend(backend), config(std::move(config)) {}
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

  fw::Backend& backend;
  const HostConfig config;
  // The per-user data directory, set once by the host's set-up before any command runs;
  // nothing when the platform names none or it is unusable.
  std::optional<std::filesystem::path> data_dir;
  // Neither the usage marker nor the kept catalog existed at start.
  bool fresh_installation = false;
  Inboxes inboxes;
  CommandTable commands;

  // A module's registration of one command; a name registered twice is reported and the first
  // entry stays.
  void add_command(CommandInfo info);

  std::int64_t unix_now() const { return backend.runtime().system_clock().now_ms(); }
  std::int64_t mono_now() const { return backend.runtime().monotonic_clock().now_ms(); }

  // A file in the data directory; nothing without one.
  std::optional<std::filesystem::path> data_file(std::string_view name) const;

  // Un-minimises, shows and focuses the launcher; each step's failure is ignored.
  void show_launcher();
  // Runs a script in the launcher window; failures are ignored.
  void tell_launcher(const std::string& script);
  // Hands an address to the system browser unless may_open_outside refuses it; a failure is
  // written as a diagnostic line only.
  void open_outside(const Url& url);
};

}  // namespace plenfold::host
