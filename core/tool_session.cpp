/*
 * Format checks for the DPoP credentials, session ids and cookie values of the tool-session
 * exchange. Also builds the JSON bodies sent to the endpoint and checks its answer.
 * parse_tool_session reuses is_session_id and is_cookie_value on the answer's members and caps the
 * expiry. cookie_expiry_s then turns that expiry into seconds for a cookie.
 */
#include "core/tool_session.hpp"

#include <algorithm>
#include <limits>

#include "core/json.hpp"

namespace plenfold {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_token_char(char c) { return is_ascii_alnum(c) || std::string_view("+-./=_~").find(c) != std::string_view::npos; }

}  // namespace

std::string tool_session_endpoint(std::string_view service_host) {
  return "https://" + std::string(service_host) + std::string(kToolSessionPath);
}

bool is_token_text(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

bool is_dpop_authorization(std::string_view s) {
  constexpr std::string_view kScheme = "DPoP ";
  // The scheme is matched case-sensitively with exactly one space; a second space would start the
  // token and fail the character check.
  if (s.substr(0, kScheme.size()) != kScheme) return false;
  const std::string_view token = s.substr(kScheme.size());
  return token.size() >= 16 && token.size() <= 8192 && is_token_text(token);
}

bool is_dpop_proof(std::string_view s) {
  // The two dots count toward the 16 to 8192 length.
  return s.size() >= 16 && s.size() <= 8192 && is_token_text(s) && std::count(s.begin(), s.end(), '.') == 2;
}

bool is_session_id(std::string_view s) {
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_cookie_value(std::string_view s) {
  return !s.empty() && s.size() <= 4096 && std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes 0x80 and up fail the unsigned bound, so any non-ASCII text is refused.
    return c > 0x20 && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\';
  });
}

std::string tool_sign_in_body(const std::optional<std::string>& replaces) {
  // An absent or malformed id falls back to "{}" instead of failing.
  if (!replaces || !is_session_id(*replaces)) return "{}";
  return to_compact(json{{"replaces", *replaces}});
}

std::string tool_sign_out_body(std::string_view session_id) {
  return to_compact(json{{"sessionId", std::string(session_id)}});
}

Result<ToolSession> parse_tool_session(std::string_view body, std::int64_t now_ms) {
  auto parsed = parse_strict(body, {.max_depth = 16, .max_bytes = kToolSessionMaxBody});
  if (!parsed) return fail(parsed.error());
  const json& v = *parsed;
  if (!v.is_object()) return fail("not an object");
  // Presence is checked for all four members before any type, so a missing member is the first
  // error reported.
  for (const char* member : {"name", "value", "sessionId", "expiresAt"}) {
    if (!v.contains(member)) return fail(std::string("missing member ") + member);
  }
  ToolSession out;
  if (!v["name"].is_string() || v["name"].get_ref<const std::string&>() != kToolSessionCookie) {
    return fail("name is not the session cookie's");
  }
  out.name = v["name"];
  if (!v["value"].is_string() || !is_cookie_value(v["value"].get_ref<const std::string&>())) {
    return fail("value is not a cookie value");
  }
  out.value = v["value"];
  if (!v["sessionId"].is_string() || !is_session_id(v["sessionId"].get_ref<const std::string&>())) {
    return fail("sessionId is not a session id");
  }
  out.session_id = v["sessionId"];
  const auto expires = int_in_range(v["expiresAt"], std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max());
  if (!expires) return fail("expiresAt is not an integer");
  if (*expires <= now_ms) return fail("expiresAt is not later than now");
  // Saturates instead of overflowing when now_ms is within 400 days of the int64 maximum. An
  // expiry two years ahead is cut to now + 400 days.
  const std::int64_t latest =
      now_ms > std::numeric_limits<std::int64_t>::max() - kToolSessionMaxLifeMs ? std::numeric_limits<std::int64_t>::max()
                                                                               : now_ms + kToolSessionMaxLifeMs;
  out.expires_at_ms = std::min(*expires, latest);
  return out;
}

std::optional<std::int64_t> cookie_expiry_s(std::int64_t expires_at_ms) {
  if (expires_at_ms < 0) return std::nullopt;
  // The input is non-negative here, so the division floors: 1767225600999 ms gives 1767225600 s.
  return std::min(expires_at_ms / 1000, kLatestCookieExpiryS);
}

}  // namespace plenfold
