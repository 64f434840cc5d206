#pragma once
// The app sign-in broker's rules: which authorize requests of an app page are accepted, the
// callback address an app must name, and the address its window is sent back to with the
// launcher's result. No windows here.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/url.hpp"

namespace plenfold {

// The nine parameters the broker reads from an authorize address, form-decoded. The two
// optional ones are absent or non-empty.
struct AuthorizeRequest {
  std::string response_type;
  std::string client_id;
  std::string redirect_uri;
  std::string scope;
  std::string state;
  std::string code_challenge;
  std::string code_challenge_method;
  std::optional<std::string> resource;
  std::optional<std::string> dpop_jkt;
  friend bool operator==(const AuthorizeRequest&, const AuthorizeRequest&) = default;
};

// Why a request (or the launcher's result) was refused.
struct AuthorizeRefusal {
  enum class Kind { kNotAuthorize, kMissing, kRepeated, kBadValue, kWrongClient, kWrongRedirect } kind;
  std::string parameter;  // Missing, Repeated and BadValue: the parameter concerned
  friend bool operator==(const AuthorizeRefusal&, const AuthorizeRefusal&) = default;
};

// The refusal as diagnostic lines write it: NotAuthorize, Missing("scope"), WrongClient, ...
std::string debug_form(const AuthorizeRefusal& refusal);

// The longest decoded parameter value accepted.
inline constexpr std::size_t kMaxAuthorizeValueBytes = 2048;

// Checks an authorize address that the app window of `slug` asked for: the service's
// authorize endpoint (https, the service host, no port, path "/api/auth/oauth2/authorize");
// each of the nine parameters at most once and at most 2048 bytes (the first offending pair
// decides); the seven required ones present and non-empty; response_type "code",
// code_challenge_method "S256"; client_id the slug; redirect_uri the expected callback.
Result<AuthorizeRequest, AuthorizeRefusal> check_authorize_request(const Url& url, std::string_view service_host,
                                                                   std::string_view apps_domain, std::string_view slug);

// A silent request: the query has a pair prompt=none.
bool is_silent_request(const Url& url);

// "https://" + slug + "." + apps' domain + "/auth/callback".
std::string expected_callback(std::string_view apps_domain, std::string_view slug);

// The form of the slugs of the person's own apps that are never signed in through the
// launcher: "u-", 8 characters, "-", 12 characters, each a digit 2-9 or a lower-case letter
// other than a, e, i, l, o and u.
bool is_user_app_slug_form(std::string_view slug);

// The launcher's callback address, read: an address of the app `slug` (https, the app's host,
// no credentials or port) with path "/auth/callback" and a query holding exactly one `code`
// and one `state` pair. Nothing when it does not qualify.
struct CallbackResult {
  std::string code;
  std::string state;
};
std::optional<CallbackResult> read_sign_in_callback(std::string_view callback, std::string_view apps_domain,
                                                    std::string_view slug);

// The address the app window is sent to on success: the expected callback with `code` and the
// request's `state`, in that order. The request's client must be the slug (WrongClient), the
// code 1 to 512 bytes of ASCII letters, digits, "-", ".", "_" and "~" (BadValue "code").
Result<Url, AuthorizeRefusal> sign_in_result_address(const AuthorizeRequest& request, std::string_view apps_domain,
                                                     std::string_view slug, std::string_view code);

// The address a failed silent request sends the window to: the expected callback with
// error=login_required and the request's state.
std::optional<Url> login_required_address(std::string_view apps_domain, std::string_view slug, std::string_view state);

// The scripts run in an app window while its sign-in waits: the notice "Signing in with
// Plenfold…" (added once), and its removal.
std::string_view sign_in_overlay_script();
std::string_view sign_in_overlay_removal_script();

}  // namespace plenfold
