// Which authorize addresses the launcher may open in the browser, and which account names the
// launcher may report.
#include "core/launcher_sign_in.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace plenfold {
namespace {

const std::vector<std::string> kOrigins = {"https://plenfold.example", "https://api.plenfold.example",
                                           "http://localhost:3000", "http://localhost:8787"};

TEST(SignInAddress, OnlyTheServiceAuthorizeEndpointForTheLaunchersClient) {
  const std::string q = "?response_type=code&client_id=home&redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback&state=s";
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // the normalised text, or nothing when refused
  } cases[] = {
      {"https://api.plenfold.example/api/auth/oauth2/authorize" + q,
       "https://api.plenfold.example/api/auth/oauth2/authorize?response_type=code&client_id=home&redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback&state=s"},
      {"https://plenfold.example/api/auth/oauth2/authorize?client_id=home&redirect_uri=plenfold://auth/callback",
       "https://plenfold.example/api/auth/oauth2/authorize?client_id=home&redirect_uri=plenfold://auth/callback"},
      // The other two service origins; a default port written out is dropped.
      {"http://localhost:3000/api/auth/oauth2/authorize" + q, "http://localhost:3000/api/auth/oauth2/authorize" + q},
      {"http://localhost:8787/api/auth/oauth2/authorize" + q, "http://localhost:8787/api/auth/oauth2/authorize" + q},
      {"HTTPS://API.Plenfold.Example:443/api/auth/oauth2/authorize" + q, "https://api.plenfold.example/api/auth/oauth2/authorize" + q},
      // The last of repeated names counts; "+" is a space.
      {"https://plenfold.example/api/auth/oauth2/authorize?client_id=web&client_id=home&redirect_uri=plenfold://auth/callback",
       "https://plenfold.example/api/auth/oauth2/authorize?client_id=web&client_id=home&redirect_uri=plenfold://auth/callback"},
      {"https://plenfold.example/api/auth/oauth2/authorize?client_id=home&client_id=web&redirect_uri=plenfold://auth/callback", std::nullopt},
      {"https://plenfold.example/api/auth/oauth2/authorize?client_id=home+&redirect_uri=plenfold://auth/callback", std::nullopt},
      {"https://plenfold.example/api/auth/oauth2/authorize?client_id=h%6Fme&redirect_uri=plenfold://auth/callback",
       "https://plenfold.example/api/auth/oauth2/authorize?client_id=h%6Fme&redirect_uri=plenfold://auth/callback"},
      // Missing parameters, or a missing query.
      {"https://plenfold.example/api/auth/oauth2/authorize", std::nullopt},
      {"https://plenfold.example/api/auth/oauth2/authorize?client_id=home", std::nullopt},
      {"https://plenfold.example/api/auth/oauth2/authorize?redirect_uri=plenfold://auth/callback", std::nullopt},
      // Redirects that are not exactly the launcher's.
      {"https://plenfold.example/api/auth/oauth2/authorize?client_id=home&redirect_uri=plenfold://auth/callback/", std::nullopt},
      {"https://plenfold.example/api/auth/oauth2/authorize?client_id=home&redirect_uri=Plenfold://auth/callback", std::nullopt},
      {"https://plenfold.example/api/auth/oauth2/authorize?client_id=home&redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback%2F", std::nullopt},
      // Paths compared as kept: no decoding of escapes, no trailing "/", no other case.
      {"https://plenfold.example/api/auth/oauth2/authorize/" + q, std::nullopt},
      {"https://plenfold.example/api/auth/oauth2/%61uthorize" + q, std::nullopt},
      {"https://plenfold.example/api/auth/oauth2/Authorize" + q, std::nullopt},
      {"https://plenfold.example/api/auth/oauth2" + q, std::nullopt},
      // Dot segments are resolved by the parser before the comparison.
      {"https://plenfold.example/api/x/../auth/oauth2/authorize" + q, "https://plenfold.example/api/auth/oauth2/authorize" + q},
      // Origins that are not the service's.
      {"https://api.plenfold.example:8443/api/auth/oauth2/authorize" + q, std::nullopt},
      {"http://api.plenfold.example/api/auth/oauth2/authorize" + q, std::nullopt},
      {"https://plenfold.example.evil/api/auth/oauth2/authorize" + q, std::nullopt},
      {"https://apps.plenfold.example/api/auth/oauth2/authorize" + q, std::nullopt},
      {"http://localhost:3001/api/auth/oauth2/authorize" + q, std::nullopt},
      // Not addresses the parser takes, or without a host.
      {"/api/auth/oauth2/authorize" + q, std::nullopt},
      {"https://[/api/auth/oauth2/authorize" + q, std::nullopt},
      {"plenfold://auth/callback", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = check_sign_in_address(c.url, kOrigins);
    if (c.opened) {
      ASSERT_TRUE(r) << c.url;
      EXPECT_EQ(r->href(), *c.opened) << c.url;
    } else {
      EXPECT_FALSE(r) << c.url;
    }
  }
}

TEST(AccountName, BytesAndControlCharacters) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"ada@example.com", true},
      {"Ada Lovelace", true},
      {std::string(254, 'a'), true},
      {std::string(255, 'a'), false},
      {std::string(252, 'a') + "\xC3\xA9", true},  // 254 bytes, 253 characters
      {std::string(253, 'a') + "\xC3\xA9", false},  // 255 bytes
      {"", false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"a\x1F", false},
      {"a\x7F", false},
      {"a\xC2\x80", false},      // U+0080
      {"a\xC2\x85", false},      // U+0085
      {"a\xC2\x9F", false},      // U+009F
      {"a\xC2\xA0", true},       // U+00A0
      {"\xE2\x80\xAE", true},    // a direction mark is not a control character
      {"a\x85", false},          // not UTF-8
      {"a\xC0\x80", false},      // an overlong NUL
  };
  for (const auto& c : cases) EXPECT_EQ(is_account_name(c.name), c.ok) << ::testing::PrintToString(c.name);
}

}  // namespace
}  // namespace plenfold
