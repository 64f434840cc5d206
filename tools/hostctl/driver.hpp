#pragma once
// The headless host driver: the whole shell started on the headless backend, driven by JSON
// lines. One input line gives one output line. See README.md for the line format.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/startup.hpp"
#include "plenfold/framework/headless.hpp"

namespace plenfold::tools {

struct DriverOptions {
  std::optional<host::Platform> platform;
  std::optional<host::StoreKind> store;
  std::optional<std::string> version;  // replaces the compiled version (start-up tests)
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> download_dir;  // the person's download folder
  std::vector<std::string> args;          // process arguments (e.g. "--background")
  std::vector<std::string> launch_links;  // links the process was started with
  bool another_instance = false;
  std::vector<std::filesystem::path> shortcut_folders;  // where pinned shortcuts go
  // The compiled launcher-update configuration is kept only when asked for: otherwise its pass
  // would add requests 30 s after start to every scripted exchange.
  bool launcher_updates = false;
  // The same for the shell's own update (first check 20 s after start); with it, what
  // "Restart now" runs and starts.
  bool self_update = false;
  std::optional<std::filesystem::path> program_path;  // the running program's file
  std::optional<host::SelfUpdateActions> self_update_actions;
  // Last changes to the compiled configuration (tests).
  std::function<void(app::ShellConfig&)> adjust_config;
  // The run has the development routing (as a demo build started by scripts/run has).
  bool development_routing = false;
  // How long an app window stays idle before its page sleeps, fixed for the run whatever the
  // person chose; the person's setting when absent.
  std::optional<std::int64_t> hibernate_after_ms;
};

// Parses the command line of hostctl; an error text for a bad one.
Result<DriverOptions> parse_driver_args(const std::vector<std::string>& argv);

class Driver {
 public:
  explicit Driver(DriverOptions options);
  ~Driver();

  // Runs the start-up. Answers the exit status when the program would stop there.
  std::optional<int> start();
  // Handles one input line and answers one output line (without the newline).
  std::string handle(const std::string& line);

  fw::HeadlessBackend& backend() { return *backend_; }
  app::Shell& shell() { return *shell_; }

 private:
  DriverOptions options_;
  std::string handle_line(const std::string& line);

  std::unique_ptr<fw::HeadlessBackend> backend_;
  std::unique_ptr<app::Shell> shell_;
};

}  // namespace plenfold::tools
