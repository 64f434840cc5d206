// The person's own apps: set_user_apps. The list lives in memory only.

#include "lib/host.hpp"

namespace plenfold::host {

void register_user_app_commands(Host& host) {
  host.commands().add(
      {"set_user_apps", {{"apps", ArgType::Array}}, [&host](const CallContext& ctx, const json& args) -> Answer {
         auto decoded = decode_user_apps(args["apps"]);
         if (!decoded) return refuse(HostError::message("invalid arguments for set_user_apps: " + decoded.error()));
         PF_LAUNCHER_ONLY(ctx);
         // The whole list is built before the lock is taken.
         UserApps fresh = build_user_apps(std::move(*decoded));
         auto kept = replace_user_apps(host.state().user_apps, std::move(fresh));
         if (!kept) return refuse(HostError::message(kept.error()));
         return answer(json(*kept));
       }});
}

}  // namespace plenfold::host
