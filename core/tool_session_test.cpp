// The tool-session rules: credentials, bodies and the service's answer.
#include "core/tool_session.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace plenfold {
namespace {

// One table drives all four rules through a function pointer. Most limits have an accepted case
// right at the bound and a refused one just past it.
TEST(ToolSession, CredentialRules) {
  // Exactly 16 token characters, the least an authorization accepts; substr(1) gives the refused
  // 15.
  const std::string t16 = "abcdefghijklmno1";
  const std::string proof = "aaaaaa.bbbbbb.cccc";
  struct Case {
    bool (*rule)(std::string_view);
    std::string text;
    bool ok;
  } cases[] = {
      {is_dpop_authorization, "DPoP " + t16, true},
      {is_dpop_authorization, "DPoP " + t16.substr(1), false},  // 15 characters
      {is_dpop_authorization, "DPoP " + std::string(8192, 'x'), true},
      {is_dpop_authorization, "DPoP " + std::string(8193, 'x'), false},
      {is_dpop_authorization, "Bearer " + t16, false},
      {is_dpop_authorization, "dpop " + t16, false},
      {is_dpop_authorization, "DPoP  " + t16, false},
      {is_dpop_authorization, "DPoP " + t16 + "+-./=_~", true},
      {is_dpop_authorization, "DPoP " + t16 + "\r\nx: y", false},
      {is_dpop_authorization, "DPoP " + t16 + "%", false},
      {is_dpop_proof, proof, true},
      {is_dpop_proof, "aaaaaa.bbbbbb.cc.c", false},  // three dots
      {is_dpop_proof, "aaaaaabbbbbb.cccc", false},
      {is_dpop_proof, "aaaaa.bbbbb.cccc", true},  // 16 characters, the least
      {is_dpop_proof, "aaaa.bbbbb.cccc", false},   // 15
      {is_dpop_proof, std::string(8190, 'a') + "..", true},
      {is_dpop_proof, std::string(8191, 'a') + "..", false},
      {is_dpop_proof, "aaaaaa.bbbbbb.cc c", false},
      {is_session_id, "s-1_A", true},
      {is_session_id, std::string(64, 'a'), true},
      {is_session_id, std::string(65, 'a'), false},
      {is_session_id, "", false},
      {is_session_id, "a.b", false},
      {is_cookie_value, "v4lue+/=-_.~!#$%&'()*", true},
      {is_cookie_value, std::string(4096, 'v'), true},
      {is_cookie_value, std::string(4097, 'v'), false},
      {is_cookie_value, "", false},
      {is_cookie_value, "a b", false},
      {is_cookie_value, "a\"b", false},
      {is_cookie_value, "a,b", false},
      {is_cookie_value, "a;b", false},
      {is_cookie_value, "a\\b", false},
      {is_cookie_value, "a\x7f", false},
      {is_cookie_value, "a\tb", false},
      {is_cookie_value, "caf\xc3\xa9", false},
  };
  // Only the first 40 characters are printed, as some texts are over 8000 bytes. The cases show
  // that CR LF, "%" and a space are not token characters. They also show that a proof of 8190
  // letters plus two dots, 8192 in all, still passes.
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.text), c.ok) << c.text.substr(0, 40);
}

TEST(ToolSession, Bodies) {
  EXPECT_EQ(tool_sign_in_body(std::nullopt), "{}");
  EXPECT_EQ(tool_sign_in_body(std::string("old-1")), R"({"replaces":"old-1"})");
  // An id that is not a session id is dropped quietly rather than refused.
  EXPECT_EQ(tool_sign_in_body(std::string("old.1")), "{}");
  // The empty string is present but fails is_session_id, so it also gives "{}".
  EXPECT_EQ(tool_sign_in_body(std::string()), "{}");
  EXPECT_EQ(tool_sign_out_body("s_9"), R"({"sessionId":"s_9"})");
  EXPECT_EQ(tool_session_endpoint("plenfold.example"), "https://plenfold.example/api/shell/tool-session");
}

TEST(ToolSession, Answers) {
  const std::int64_t now = 1767225600000;
  const std::int64_t day = 86400000;
  // expires goes in unquoted and extra goes just before the closing brace, so cases can pass a
  // non-number, a quoted number or a duplicate member.
  const auto body = [](const std::string& name, const std::string& value, const std::string& id,
                       const std::string& expires, const std::string& extra = "") {
    return R"({"name":")" + name + R"(","value":")" + value + R"(","sessionId":")" + id +
           R"(","expiresAt":)" + expires + extra + "}";
  };
  const std::string cookie(kToolSessionCookie);
  struct Case {
    std::string body;
    std::optional<std::int64_t> expires;  // nothing: refused
  } cases[] = {
      {body(cookie, "v1", "s1", std::to_string(now + day)), now + day},
      {body(cookie, "v1", "s1", std::to_string(now + day), R"(,"extra":[1,2])"), now + day},
      // Two years ahead: cut to 400 days.
      {body(cookie, "v1", "s1", std::to_string(now + 730 * day)), now + 400 * day},
      {body(cookie, "v1", "s1", std::to_string(now + 400 * day + 1)), now + 400 * day},
      {body(cookie, "v1", "s1", "18446744073709551615"), std::nullopt},
      {body(cookie, "v1", "s1", std::to_string(now)), std::nullopt},
      {body(cookie, "v1", "s1", std::to_string(now - day)), std::nullopt},
      {body(cookie, "v1", "s1", std::to_string(now + day) + ".5"), std::nullopt},
      {body(cookie, "v1", "s1", "\"" + std::to_string(now + day) + "\""), std::nullopt},
      {body("__Secure-plenfold.session", "v1", "s1", std::to_string(now + day)), std::nullopt},
      {body(cookie, "v 1", "s1", std::to_string(now + day)), std::nullopt},
      {body(cookie, "", "s1", std::to_string(now + day)), std::nullopt},
      {body(cookie, "v1", "s.1", std::to_string(now + day)), std::nullopt},
      {R"({"name":")" + cookie + R"(","value":"v","sessionId":"s"})", std::nullopt},
      {"[]", std::nullopt},
      {"not json", std::nullopt},
      {body(cookie, "v1", "s1", std::to_string(now + day), R"(,"name":"x")"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_tool_session(c.body, now);
    // A refusal is expected exactly when expires is empty; the error text is printed to show which
    // rule failed.
    ASSERT_EQ(r.ok(), c.expires.has_value()) << c.body << (r.ok() ? "" : " " + r.error());
    if (r) {
      // Accepted answers must keep the cookie name, value and id as given and clamp the expiry.
      // For example, now + 400 days + 1 ms comes back as exactly now + 400 days, while an expiry
      // equal to now is refused.
      EXPECT_EQ(r->expires_at_ms, *c.expires) << c.body;
      EXPECT_EQ(r->name, cookie);
      EXPECT_EQ(r->value, "v1");
      EXPECT_EQ(r->session_id, "s1");
    }
  }
  // The value alone is kToolSessionMaxBody bytes long, so the body is past the size limit and the
  // call must fail.
  EXPECT_FALSE(parse_tool_session(body(cookie, std::string(kToolSessionMaxBody, 'v'), "s1", "1"), now));
}

TEST(ToolSession, CookieExpiry) {
  // A time 999 ms before the next second floors down to the current one.
  EXPECT_EQ(cookie_expiry_s(1767225600999), 1767225600);
  EXPECT_EQ(cookie_expiry_s(kLatestCookieExpiryS * 1000 + 999), kLatestCookieExpiryS);
  // One second past the latest expiry is capped to that latest expiry.
  EXPECT_EQ(cookie_expiry_s(kLatestCookieExpiryS * 1000 + 1000), kLatestCookieExpiryS);
  EXPECT_EQ(cookie_expiry_s(std::numeric_limits<std::int64_t>::max()), kLatestCookieExpiryS);
  // A negative instant gives no expiry.
  EXPECT_EQ(cookie_expiry_s(-1), std::nullopt);
}

}  // namespace
}  // namespace plenfold
