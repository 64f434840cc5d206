// The launcher's sign-in in the system browser, and its reports about the signed-in account
// and notifications. On this platform the reports are checked and acknowledged; nothing of
// them is kept.

#include "net/launcher_sign_in.hpp"

#include <map>

#include "core/text.hpp"
#include "lib/host.hpp"
#include "lib/modules.hpp"
#include "net/shell_fetch.hpp"

namespace plenfold::host {

Result<Url> check_sign_in_address(std::string_view url, const std::vector<std::string>& origins) {
  if (!is_service_address(url, origins)) return fail("not on a service origin");
  auto parsed = parse_url(url);
  if (!parsed) return fail(std::move(parsed.error()));
  if (parsed->has_opaque_path() || parsed->pathname() != kAuthorizePath) return fail("not the authorize path");
  std::map<std::string, std::string, std::less<>> params;
  for (auto& field : form_urlencoded_parse(parsed->query().value_or(std::string()))) {
    params[std::move(field.name)] = std::move(field.value);
  }
  const auto client = params.find("client_id");
  if (client == params.end() || client->second != kLauncherClientId) return fail("not the launcher's client");
  const auto redirect = params.find("redirect_uri");
  if (redirect == params.end() || redirect->second != kLauncherRedirect) return fail("not the launcher's redirect");
  return std::move(*parsed);
}

bool is_account_name(std::string_view name) {
  if (name.empty() || name.size() > 254 || !is_valid_utf8(name)) return false;
  for (char32_t c : utf8_decode(name)) {
    if (is_control(c)) return false;
  }
  return true;
}

void register_launcher_sign_in_commands(Host& host) {
  host.add_command({.name = "open_sign_in",
                    .args = {{"url", ArgType::String}},
                    .run = [&host](const json& a) -> Answer {
                      auto address = check_sign_in_address(a["url"].get_ref<const std::string&>(),
                                                           service_origins(host.config()));
                      if (!address) return refuse(HostError::not_outside_page());
                      // The browser is opened the way open_external opens it; no host lock is
                      // held while it is.
                      if (auto st = host.backend().open_external(address->href()); !st) {
                        return refuse(HostError::message(st.error()));
                      }
                      return answer_null();
                    }});

  host.add_command({.name = "system_account",
                    .args = {{.name = "name", .type = ArgType::String, .nullable = true}},
                    .run = [](const json& a) -> Answer {
                      const json& name = a["name"];
                      if (!name.is_null() && !is_account_name(name.get_ref<const std::string&>())) {
                        return refuse(HostError::not_outside_page());
                      }
                      return answer_null();
                    }});

  host.add_command({.name = "push_signed_in",
                    .args = {{.name = "signedIn", .type = ArgType::Bool},
                             {.name = "user", .type = ArgType::String, .nullable = true}},
                    .run = [](const json&) -> Answer { return answer_null(); }});

  // This shell has no push token.
  host.add_command({.name = "push_token", .run = [](const json&) -> Answer { return answer_null(); }});

  // Notifications need no permission on this desktop; no question is shown.
  host.add_command({.name = "notify_permission",
                    .args = {{.name = "request", .type = ArgType::Bool}},
                    .run = [](const json&) -> Answer { return answer(json("granted")); }});
}

}  // namespace plenfold::host
