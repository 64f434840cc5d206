#pragma once
// The person's own apps (set_user_apps): the list the launcher hands over, kept in memory only.

#include "core/guarded.hpp"
#include "core/user_apps.hpp"
#include "lib/context.hpp"

namespace plenfold::host {

class OwnApps {
 public:
  explicit OwnApps(HostContext& ctx);

  // The held list, for the app lookup.
  Guarded<UserApps>& list() { return apps_; }
  // Forgets the whole list (clearing the device).
  Done clear();

 private:
  void register_commands();
  HostContext& ctx_;
  Guarded<UserApps> apps_;
};

}  // namespace plenfold::host
