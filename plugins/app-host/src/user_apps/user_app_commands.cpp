// The person's own apps: set_user_apps. The list lives in memory only.

#include "lib/host.hpp"
#include "lib/modules.hpp"

namespace plenfold::host {

void register_user_app_commands(Host& host) {
  host.add_command({.name = "set_user_apps",
                    .args = {{.name = "apps",
                              .type = ArgType::Array,
                              .check = [](const json& v) -> Status {
                                if (auto d = decode_user_apps(v); !d) return fail(d.error());
                                return {};
                              }}},
                    .run = [&host](const json& args) -> Answer {
                      auto decoded = decode_user_apps(args["apps"]);
                      if (!decoded) return refuse(HostError::message(decoded.error()));
                      // The whole list is built before the lock is taken.
                      UserApps fresh = build_user_apps(std::move(*decoded));
                      auto kept = replace_user_apps(host.state().user_apps, std::move(fresh));
                      if (!kept) return refuse(HostError::message(kept.error()));
                      return answer(json(*kept));
                    }});
}

}  // namespace plenfold::host
