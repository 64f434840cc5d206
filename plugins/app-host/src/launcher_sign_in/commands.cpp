// The launcher's sign-in in the system browser, and its reports about the signed-in account,
// its push registration and notifications. On this platform the reports are checked and
// acknowledged; nothing of them is kept (this shell receives no pushes).

#include "launcher_sign_in/launcher_sign_in.hpp"

#include <algorithm>

#include "core/deep_links.hpp"
#include "core/launcher_sign_in.hpp"
#include "net/shell_fetch.hpp"

namespace plenfold::host {

namespace {

constexpr const char* kSignInLabel = "_sign-in";

// With the development routing, the person's browser does not reach the service's hosts: the
// sign-in page opens in a window of the shell's own, which the routing reaches. It stays on
// the service's pages; the callback link it is sent to goes to the deep-link intake, as the
// browser would hand it over, and the window closes.
Status open_sign_in_window(HostContext& ctx, const Url& address) {
  fw::Backend& b = ctx.backend;
  if (b.has_window(std::string(kSignInLabel))) {
    if (auto st = b.navigate(std::string(kSignInLabel), address.href()); !st) return st;
    if (auto st = b.show(std::string(kSignInLabel)); !st) return st;
    return b.focus(std::string(kSignInLabel));
  }
  fw::WindowParams w;
  w.label = kSignInLabel;
  w.url = address.href();
  w.title = "Sign in to Plenfold";
  w.size = {720, 780};
  if (!ctx.config.user_agent.empty()) w.user_agent = ctx.config.user_agent;
  const std::vector<std::string> origins = service_origins(ctx.config);
  w.on_navigation = [&ctx, origins](const std::string& url) {
    auto parsed = parse_url(url);
    if (!parsed) return false;
    if (is_auth_callback_link(*parsed)) {
      ctx.backend.announce_deep_links({parsed->href()});
      ctx.backend.run_on_main([&ctx] {
        (void)ctx.backend.destroy(std::string(kSignInLabel));
        ctx.show_launcher();
      });
      return false;
    }
    if (std::find(origins.begin(), origins.end(), parsed->origin()) != origins.end()) return true;
    ctx.open_outside(*parsed);
    return false;
  };
  w.on_new_window = [&ctx](const std::string& url) {
    if (auto parsed = parse_url(url)) ctx.open_outside(*parsed);
  };
  w.on_download = [](std::shared_ptr<fw::Download> d) {
    if (d) d->cancel();
  };
  auto made = b.create_window(std::move(w));
  if (!made) return fail(made.error());
  return {};
}

}  // namespace

void register_launcher_sign_in(HostContext& ctx) {
  ctx.add_command({.name = "open_sign_in",
                    .args = {{"url", ArgType::kString}},
                    .run = [&ctx](const json& a) -> Answer {
                      auto address = check_sign_in_address(a["url"].get_ref<const std::string&>(),
                                                           service_origins(ctx.config));
                      if (!address) return refuse(HostError::not_outside_page());
                      if (ctx.config.development_routing) {
                        if (auto st = open_sign_in_window(ctx, *address); !st) return refuse(HostError(st.error()));
                        return answer_null();
                      }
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
