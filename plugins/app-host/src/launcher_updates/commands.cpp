// The launcher's command of this module.

#include "launcher_updates/launcher_updates.hpp"

namespace plenfold::host {

void LauncherUpdates::register_commands() {
  ctx_.add_command({.name = "launcher_ready", .args = {}, .run = [this](const json&) -> Answer {
                      // An unusable update configuration answers false without touching the
                      // directory; with no data directory the answer is true.
                      if (!update_config_usable(config_)) return answer(json(false));
                      auto dir = directory();
                      if (!dir) return answer(json(true));
                      auto g = lock_.lock();
                      if (!g) return refuse(HostError(g.error()));
                      // Runs under lock_, the same lock the background pass holds while it changes
                      // the directory.
                      const bool ok = confirm_launcher_ready(
                          config_, *dir, served_ ? std::optional<std::uint64_t>(served_->sequence) : std::nullopt);
                      // Set only when a stored bundle was served, which stops a later
                      // launcher_failed from marking that bundle failed.
                      if (served_) confirmed_ = true;
                      return answer(json(ok));
                    }});
}

}  // namespace plenfold::host
