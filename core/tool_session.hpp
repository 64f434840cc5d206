#pragma once
// Tool sessions: what the launcher may send to the service's tool-session endpoint (the DPoP
// credentials and the body), and what the service's answer must be before its cookie is stored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace plenfold {

inline constexpr std::string_view kToolSessionPath = "/api/shell/tool-session";
inline constexpr std::string_view kToolSessionCookie = "__Secure-plenfold.session_token";
// The most body the endpoint's answer may have.
inline constexpr std::size_t kToolSessionMaxBody = 16384;
// A session never outlives this span from now (400 days).
inline constexpr std::int64_t kToolSessionMaxLifeMs = 34560000000;
// The latest cookie expiry a webview takes: 9999-12-31T23:59:59Z.
inline constexpr std::int64_t kLatestCookieExpiryS = 253402300799;

// "https://" + service host + "/api/shell/tool-session".
std::string tool_session_endpoint(std::string_view service_host);

// One or more of: ASCII letters, digits, "+", "-", ".", "/", "=", "_", "~".
bool is_token_text(std::string_view s);
// "DPoP " followed by 16 to 8192 token characters.
bool is_dpop_authorization(std::string_view s);
// 16 to 8192 token characters with exactly two "." (a compact JWS).
bool is_dpop_proof(std::string_view s);
// 1 to 64 ASCII letters, digits, "-" and "_".
bool is_session_id(std::string_view s);
// 1 to 4096 bytes of visible ASCII other than double quote, comma, semicolon and backslash.
bool is_cookie_value(std::string_view s);

// The sign-in body: {"replaces":id} for a valid session id, "{}" otherwise.
std::string tool_sign_in_body(const std::optional<std::string>& replaces);
// The sign-out body: {"sessionId":id}.
std::string tool_sign_out_body(std::string_view session_id);

// The service's answer to a sign-in, checked.
struct ToolSession {
  std::string name;
  std::string value;
  std::string session_id;
  std::int64_t expires_at_ms = 0;  // clamped to at most now + 400 days
  bool operator==(const ToolSession&) const = default;
};

// Parses the answer body against the current time: an object whose name, value, sessionId and
// expiresAt follow their rules (other members are ignored); expiresAt must be later than now
// and is cut to now + 400 days. The error says which rule failed.
Result<ToolSession> parse_tool_session(std::string_view body, std::int64_t now_ms);

// The cookie's expiry in Unix seconds for an expiry in milliseconds: cut to
// 9999-12-31T23:59:59Z; nothing for an instant before 1970 that no cookie date holds.
std::optional<std::int64_t> cookie_expiry_s(std::int64_t expires_at_ms);

}  // namespace plenfold
