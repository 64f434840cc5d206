/*
 * Holds the own-apps list under a guard; construction registers its command, and clear empties it.
 */
#include "own_apps/own_apps.hpp"

namespace plenfold::host {

OwnApps::OwnApps(HostContext& ctx) : ctx_(ctx) {
  register_commands();
}

Done OwnApps::clear() {
  auto own = apps_.lock();
  if (!own) return fail(lock_broken());
  (*own)->clear();
  return {};
}

}  // namespace plenfold::host
