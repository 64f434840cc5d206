#pragma once
// Launcher bundle updates, the host's half: the "launcher-updates" directory and its lock,
// the bundle chosen at start-up (served instead of the compiled one), `launcher_ready`, and
// the update pass on a thread of its own. The rules are core/launcher_update.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "core/launcher_update.hpp"
#include "lib/context.hpp"

namespace plenfold::host {

inline constexpr const char* kLauncherUpdatesDir = "launcher-updates";
// The pass starts this long after the host's set-up.
inline constexpr std::int64_t kLauncherUpdateDelayMs = 30000;
inline constexpr std::int64_t kLauncherUpdateTimeLimitMs = 60000;

// The update directory on disk: owner-only, plain files only (links are neither read nor
// followed), every write through "new.tmp", flushed, then renamed over its name.
class UpdateDirectory final : public UpdateStore {
 public:
  explicit UpdateDirectory(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<std::string> read(const std::string& name, std::size_t max_bytes) override;
  Status write(const std::string& name, std::string_view bytes) override;
  Status remove_all_except(const std::set<std::string>& keep) override;

 private:
  std::filesystem::path dir_;
};

class LauncherUpdates {
 public:
  explicit LauncherUpdates(HostContext& ctx);

  // Set-up: chooses the bundle to serve (the data directory must be known by then).
  void select_at_start();
  // The stored bundle chosen at start, or nothing when the compiled one is served.
  const StoredBundle* served() const { return served_ ? &*served_ : nullptr; }

  // Starts the update pass thread (once per run); an error when the thread cannot be made.
  // Nothing is started when the mechanism is off or there is no data directory.
  Status start_pass();

  // Marks the served stored bundle failed (it will not be served again).
  void mark_served_failed();
  // The launcher's page failed after start-up (its web process ended): while a stored bundle
  // is on trial (not yet confirmed by `launcher_ready` in this run) it is marked failed, so the
  // next start serves the compiled bundle.
  void launcher_failed();

 private:
  void register_commands();
  void pass();
  // A remote file under the base address, at most `max_bytes`, answered with status 200;
  // the error is the diagnostic text.
  Result<std::string> fetch(const std::string& name, std::size_t max_bytes);
  std::optional<UpdateDirectory> directory() const;
  std::int64_t now_s() const { return ctx_.unix_now() / 1000; }

  HostContext& ctx_;
  const LauncherUpdateConfig* config_;  // nothing: the mechanism is off
  // Guards the update directory and the state.
  Guarded<int> lock_;
  std::optional<StoredBundle> served_;
  bool pass_started_ = false;
  std::atomic<bool> confirmed_{false};
};

}  // namespace plenfold::host
