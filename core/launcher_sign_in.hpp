#pragma once
// The launcher's own sign-in: which authorize addresses the shell opens in the system browser
// for it, and which account names it accepts. The launcher's client is fixed in the shell.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/url.hpp"

namespace plenfold {

// The launcher's client identity at the service.
inline constexpr std::string_view kLauncherClientId = "home";
inline constexpr std::string_view kLauncherRedirect = "plenfold://auth/callback";
// The service's authorize endpoint, as the URL parser keeps the path.
inline constexpr std::string_view kAuthorizePath = "/api/auth/oauth2/authorize";

// An authorize address the launcher may open outside itself: it parses, its origin is one of
// `origins`, its path is exactly the authorize path (escapes not decoded), and its
// form-decoded query (the last of repeated names counts) has client_id "home" and
// redirect_uri "plenfold://auth/callback". Nothing else is looked at. The parsed address, or
// nothing.
Result<Url> check_sign_in_address(std::string_view url, const std::vector<std::string>& origins);

// A display name of the signed-in person: 1 to 254 bytes of UTF-8 without C0 controls, DEL
// or C1 controls.
bool is_account_name(std::string_view name);

}  // namespace plenfold
