// Fuzzes the service's answer to a tool sign-in as the host reads it: any bytes are refused or
// give a session whose every part keeps its rule, whose expiry lies after the clock and at most
// 400 days ahead, and whose cookie expiry is a date a cookie can hold. The first eight bytes
// set the clock.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/tool_session.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The clock: from the first eight bytes, kept between 1970 and the year 3000 as a real one is.
  std::int64_t now_ms = 1767225600000;
  if (size >= 8) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, data, 8);
    now_ms = static_cast<std::int64_t>(raw % 32503680000000ULL);
    data += 8;
    size -= 8;
  }
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto session = plenfold::parse_tool_session(body, now_ms);
  if (!session) {
    if (session.error().empty()) fail("a refusal without a reason", std::string(body));
    return 0;
  }
  if (!plenfold::is_cookie_value(session->value)) fail("a cookie value out of its rule", session->value);
  if (!plenfold::is_session_id(session->session_id)) fail("a session id out of its rule", session->session_id);
  if (session->name != plenfold::kToolSessionCookie) fail("another cookie's name", session->name);
  if (session->expires_at_ms <= now_ms) fail("a session already expired", std::to_string(session->expires_at_ms));
  if (session->expires_at_ms > now_ms + plenfold::kToolSessionMaxLifeMs) fail("a session past 400 days", std::to_string(session->expires_at_ms));
  const auto expiry = plenfold::cookie_expiry_s(session->expires_at_ms);
  if (!expiry || *expiry <= 0 || *expiry > plenfold::kLatestCookieExpiryS) fail("a cookie expiry out of range", std::to_string(session->expires_at_ms));
  // The sign-out body of the session reads back as the same id.
  const std::string out = plenfold::tool_sign_out_body(session->session_id);
  if (out.find(session->session_id) == std::string::npos) fail("the sign-out body lost the id", out);
  return 0;
}
