// Commands the launcher may call that this build does not carry out yet: each decodes its
// arguments and checks its caller like every other command, then fails with "not implemented
// on this platform yet: " and the feature's name.

#include "lib/context.hpp"

namespace plenfold::host {

void register_unsupported_commands(HostContext& ctx) {
  const CommandInfo entries[] = {
      // The launcher bundle's updates.
      unsupported_command("launcher_ready", {}, "launcher updates"),
  };
  for (const auto& entry : entries) ctx.add_command(entry);
}

}  // namespace plenfold::host
