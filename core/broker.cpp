#include "core/broker.hpp"

#include <array>
#include <vector>

#include "core/allowlist.hpp"
#include "core/scripts/sign_in_overlay_js.hpp"

namespace plenfold {

namespace {

using Kind = AuthorizeRefusal::Kind;

constexpr std::string_view kAuthorizePath = "/api/auth/oauth2/authorize";
constexpr std::string_view kCallbackPath = "/auth/callback";
// Upper bound for the code placed into the callback by sign_in_result_address.
constexpr std::size_t kMaxCodeBytes = 512;

Unexpected<AuthorizeRefusal> refusal(Kind kind, std::string parameter = {}) {
  return Unexpected<AuthorizeRefusal>{AuthorizeRefusal{kind, std::move(parameter)}};
}

// The nine parameters, required ones first, in the order their absence is reported.
constexpr std::array<std::string_view, 9> kNames = {
    "response_type", "client_id", "redirect_uri", "scope", "state", "code_challenge", "code_challenge_method",
    "resource",      "dpop_jkt",
};
// The first seven kNames entries must be present and non-empty; resource and dpop_jkt are
// optional.
constexpr std::size_t kRequired = 7;

// Returns the seen entry at the same index as name, or null for any name outside kNames so the
// caller can skip unknown parameters.
std::optional<std::string>* slot(std::array<std::optional<std::string>, 9>& seen, std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return &seen[i];
  }
  return nullptr;
}

// Accepts only the URL unreserved characters, so a code needs no escaping in the query.
bool code_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Accepts digits 2 through 9 and lowercase letters except a, e, i, l, o and u.
bool user_slug_char(unsigned char c) {
  if (c >= '2' && c <= '9') return true;
  if (c < 'a' || c > 'z') return false;
  return c != 'a' && c != 'e' && c != 'i' && c != 'l' && c != 'o' && c != 'u';
}

// Appends the serialized pairs as the query of the app's callback; returns nullopt if the result
// does not parse.
std::optional<Url> callback_with(std::string_view apps_domain, std::string_view slug,
                                 const std::vector<FormField>& pairs) {
  auto url = parse_url(expected_callback(apps_domain, slug) + "?" + form_urlencoded_serialize(pairs));
  if (!url) return std::nullopt;
  return std::move(url.value());
}

}  // namespace

std::string debug_form(const AuthorizeRefusal& refusal) {
  auto named = [&](const char* variant) { return std::string(variant) + "(\"" + refusal.parameter + "\")"; };
  switch (refusal.kind) {
    case Kind::kNotAuthorize: return "NotAuthorize";
    case Kind::kMissing: return named("Missing");
    case Kind::kRepeated: return named("Repeated");
    case Kind::kBadValue: return named("BadValue");
    case Kind::kWrongClient: return "WrongClient";
    case Kind::kWrongRedirect: return "WrongRedirect";
  }
  // Reached only for a kind value outside the listed enumerators.
  return "NotAuthorize";
}

std::string expected_callback(std::string_view apps_domain, std::string_view slug) {
  std::string out = "https://";
  out.append(slug);
  out += '.';
  out.append(apps_domain);
  out.append(kCallbackPath);
  return out;
}

Result<AuthorizeRequest, AuthorizeRefusal> check_authorize_request(const Url& url, std::string_view service_host,
                                                                   std::string_view apps_domain,
                                                                   std::string_view slug) {
  // Any port the parser reports refuses, even alongside the right host and path.
  if (url.scheme() != "https" || url.host() != service_host || url.port() || url.pathname() != kAuthorizePath) {
    return refusal(Kind::kNotAuthorize);
  }
  AuthorizeRequest request;
  std::array<std::optional<std::string>, 9> seen;
  // A URL without a query is read as an empty one, which then fails the first required check.
  for (auto& pair : form_urlencoded_parse(url.query().value_or(""))) {
    auto* value = slot(seen, pair.name);
    if (!value) continue;
    // A second occurrence refuses even when the first value was empty.
    if (*value) return refusal(Kind::kRepeated, pair.name);
    if (pair.value.size() > kMaxAuthorizeValueBytes) return refusal(Kind::kBadValue, pair.name);
    *value = std::move(pair.value);
  }
  // Presence is checked in kNames order, so "state=" with everything else valid yields
  // Missing("state").
  for (std::size_t i = 0; i < kRequired; ++i) {
    if (!seen[i] || seen[i]->empty()) return refusal(Kind::kMissing, std::string(kNames[i]));
  }
  request.response_type = *seen[0];
  request.client_id = *seen[1];
  request.redirect_uri = *seen[2];
  request.scope = *seen[3];
  request.state = *seen[4];
  request.code_challenge = *seen[5];
  request.code_challenge_method = *seen[6];
  // An empty optional value is treated as absent.
  if (seen[7] && !seen[7]->empty()) request.resource = *seen[7];
  if (seen[8] && !seen[8]->empty()) request.dpop_jkt = *seen[8];

  // Value checks run only after every required name is present, so Missing always wins over
  // BadValue.
  if (request.response_type != "code") return refusal(Kind::kBadValue, "response_type");
  if (request.code_challenge_method != "S256") return refusal(Kind::kBadValue, "code_challenge_method");
  if (request.client_id != slug) return refusal(Kind::kWrongClient);
  if (request.redirect_uri != expected_callback(apps_domain, slug)) return refusal(Kind::kWrongRedirect);
  return request;
}

// True if any pair is prompt=none, regardless of other prompt values.
bool is_silent_request(const Url& url) {
  for (const auto& pair : form_urlencoded_parse(url.query().value_or(""))) {
    if (pair.name == "prompt" && pair.value == "none") return true;
  }
  return false;
}

bool is_user_app_slug_form(std::string_view slug) {
  // Length 23: "u-", eight characters, a dash at index 10, then twelve characters.
  if (slug.size() != 2 + 8 + 1 + 12 || slug.substr(0, 2) != "u-" || slug[10] != '-') return false;
  for (std::size_t i = 2; i < slug.size(); ++i) {
    if (i == 10) continue;
    if (!user_slug_char(static_cast<unsigned char>(slug[i]))) return false;
  }
  return true;
}

std::optional<CallbackResult> read_sign_in_callback(std::string_view callback, std::string_view apps_domain,
                                                    std::string_view slug) {
  auto url = parse_url(callback);
  if (!url || !url->query()) return std::nullopt;
  const auto owner = app_slug_of_url(apps_domain, callback);
  if (!owner || *owner != slug || url->pathname() != kCallbackPath) return std::nullopt;
  std::optional<std::string> code;
  std::optional<std::string> state;
  for (auto& pair : form_urlencoded_parse(*url->query())) {
    auto* value = pair.name == "code" ? &code : pair.name == "state" ? &state : nullptr;
    if (!value) continue;
    // A repeated code or state rejects the callback; other names are ignored.
    if (*value) return std::nullopt;
    *value = std::move(pair.value);
  }
  // Both must appear, though either may be empty.
  if (!code || !state) return std::nullopt;
  return CallbackResult{std::move(*code), std::move(*state)};
}

Result<Url, AuthorizeRefusal> sign_in_result_address(const AuthorizeRequest& request, std::string_view apps_domain,
                                                     std::string_view slug, std::string_view code) {
  if (request.client_id != slug) return refusal(Kind::kWrongClient);
  bool code_ok = !code.empty() && code.size() <= kMaxCodeBytes;
  // Once any byte fails, code_ok stays false for the rest of the loop.
  for (unsigned char c : code) code_ok = code_ok && code_byte(c);
  if (!code_ok) return refusal(Kind::kBadValue, "code");
  // A bare callback that fails to parse is reported as WrongRedirect before the query is built.
  if (!parse_url(expected_callback(apps_domain, slug))) return refusal(Kind::kWrongRedirect);
  auto url = callback_with(apps_domain, slug, {{"code", std::string(code)}, {"state", request.state}});
  if (!url) return refusal(Kind::kWrongRedirect);
  return std::move(*url);
}

std::optional<Url> login_required_address(std::string_view apps_domain, std::string_view slug,
                                          std::string_view state) {
  // The state is passed through unchecked.
  return callback_with(apps_domain, slug, {{"error", "login_required"}, {"state", std::string(state)}});
}

std::string_view sign_in_overlay_script() { return scripts::kSignInOverlayJs; }

// Removes the overlay element by id if it exists, and does nothing otherwise.
std::string_view sign_in_overlay_removal_script() {
  return "(function(){const e=document.getElementById('__plenfold-signing-in');if(e)e.remove();})();";
}

}  // namespace plenfold
