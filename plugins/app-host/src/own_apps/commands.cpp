// The launcher's commands of this module.

#include "own_apps/own_apps.hpp"

namespace plenfold::host {

// Registers set_user_apps. Its check decodes the list only to refuse a malformed one before the
// command runs, so run decodes the same value again to get the apps themselves.
void OwnApps::register_commands() {
  ctx_.add_command({.name = "set_user_apps",
                    .args = {{.name = "apps",
                              .type = ArgType::kArray,
                              .check = [](const json& v) -> Status {
                                if (auto d = decode_user_apps(v); !d) return fail(d.error());
                                return {};
                              }}},
                    .run = [this](const json& args) -> Answer {
                      auto decoded = decode_user_apps(args["apps"]);
                      if (!decoded) return refuse(HostError(decoded.error()));
                      // The whole list is built before the lock is taken.
                      UserApps fresh = build_user_apps(std::move(*decoded));
                      // replace_user_apps is given the guarded list and the list built beforehand.
                      // What it returns becomes the answer, and its error becomes a refusal.
                      auto kept = replace_user_apps(apps_, std::move(fresh));
                      if (!kept) return refuse(HostError(kept.error()));
                      return answer(json(*kept));
                    }});
}

}  // namespace plenfold::host
