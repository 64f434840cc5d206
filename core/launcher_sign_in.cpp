/*
 * Checks the launcher's sign-in inputs: an authorize address must pass is_service_address, parse,
 * have exactly the authorize path and carry the launcher's client and redirect, while an account
 * name must be short, valid UTF-8 and free of control characters.
 */
#include "core/launcher_sign_in.hpp"

#include <map>

#include "core/service_address.hpp"
#include "core/text.hpp"

namespace plenfold {

Result<Url> check_sign_in_address(std::string_view url, const std::vector<std::string>& origins) {
  if (!is_service_address(url, origins)) return fail("not on a service origin");
  auto parsed = parse_url(url);
  if (!parsed) return fail(std::move(parsed.error()));
  if (parsed->has_opaque_path() || parsed->pathname() != kAuthorizePath) return fail("not the authorize path");
  // Assigning each field in turn makes the last of repeated names win; std::less<> lets find take
  // the literals without building strings.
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
  // The 254 limit counts bytes, so 253 ASCII bytes plus one two-byte character is refused.
  if (name.empty() || name.size() > 254 || !is_valid_utf8(name)) return false;
  for (char32_t c : utf8_decode(name)) {
    if (is_control(c)) return false;
  }
  return true;
}

}  // namespace plenfold
