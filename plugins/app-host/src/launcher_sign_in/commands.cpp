// The launcher's sign-in in the system browser, and its reports about the signed-in account,
// its push registration and notifications. On this platform the reports are checked and
// acknowledged; nothing of them is kept (this shell receives no pushes).

#include "launcher_sign_in/launcher_sign_in.hpp"

#include "core/launcher_sign_in.hpp"
#include "net/shell_fetch.hpp"

namespace plenfold::host {

void register_launcher_sign_in(HostContext& ctx) {
  ctx.add_command({.name = "open_sign_in",
                    .args = {{"url", ArgType::kString}},
                    .run = [&ctx](const json& a) -> Answer {
                      auto address = check_sign_in_address(a["url"].get_ref<const std::string&>(),
                                                           service_origins(ctx.config));
                      if (!address) return refuse(HostError::not_outside_page());
                      // The browser is opened the way open_external opens it; no host lock is
                      // held while it is.
                      if (auto st = ctx.backend.open_external(address->href()); !st) {
                        return refuse(HostError(st.error()));
                      }
                      return answer_null();
                    }});

  ctx.add_command({.name = "system_account",
                    .args = {{.name = "name", .type = ArgType::kString, .nullable = true}},
                    .run = [](const json& a) -> Answer {
                      const json& name = a["name"];
                      if (!name.is_null() && !is_account_name(name.get_ref<const std::string&>())) {
                        return refuse(HostError::not_outside_page());
                      }
                      return answer_null();
                    }});

  ctx.add_command({.name = "push_signed_in",
                    .args = {{.name = "signedIn", .type = ArgType::kBool},
                             {.name = "user", .type = ArgType::kString, .nullable = true}},
                    .run = [](const json&) -> Answer { return answer_null(); }});

  // This shell has no push token.
  ctx.add_command({.name = "push_token", .run = [](const json&) -> Answer { return answer_null(); }});

  ctx.add_command({.name = "push_registered",
                   .args = {{.name = "registered", .type = ArgType::kBool},
                            {.name = "wanted", .type = ArgType::kBool},
                            {.name = "refused", .type = ArgType::kBool, .nullable = true}},
                   .run = [](const json&) -> Answer { return answer_null(); }});

  // Notifications need no permission on this desktop; no question is shown.
  ctx.add_command({.name = "notify_permission",
                    .args = {{.name = "request", .type = ArgType::kBool}},
                    .run = [](const json&) -> Answer { return answer(json("granted")); }});
}

}  // namespace plenfold::host
