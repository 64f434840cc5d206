/*
 * Table-driven checks of the link rules against one fixed scope. They cover which texts map to an
 * app and with what path, and which parsed links count as hosted, sign-in or the auth callback.
 * They also cover which catalog entry's "opens" is read, which query pairs strip_handoff_pairs
 * drops, and which launch arguments are kept as links. Each row prints its input on failure, so a
 * broken row names itself. Links for the hosted and callback checks go through parse_url first,
 * and the test stops at one that fails to parse.
 */
#include "core/deep_links.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

// The service host and apps' domain every case is judged against; an app's own address is
// "<slug>.apps.plenfold.example".
const LinkScope kScope{"plenfold.example", "apps.plenfold.example"};

// One row: the link text and the target expected, nullopt where no target may come out.
struct MapCase {
  const char* link;
  std::optional<LinkTarget> want;
};

TEST(DeepLinks, LinkToApp) {
  // Rows cover the three accepted forms and, around each, variants that must fail: a second path
  // pair, a relative or climbing path, extra segments, an upper-case or punycode slug, user info,
  // a port, another host or scheme, and a backslash, space or control byte.
  const MapCase cases[] = {
      {"plenfold://open/notes", LinkTarget{"notes", "/"}},
      {"plenfold://open/notes/", LinkTarget{"notes", "/"}},
      {"plenfold://open/notes?path=%2Fday%3Fd%3D2", LinkTarget{"notes", "/day?d=2"}},
      {"plenfold://open/notes?path=/a+b", std::nullopt},  // form-decoded: a space is no path
      {"plenfold://open/notes?path=/x&path=/y", std::nullopt},
      {"plenfold://open/notes?path=x", std::nullopt},
      {"plenfold://open/notes?path=/../etc", std::nullopt},
      {"plenfold://open/notes/more", std::nullopt},
      {"plenfold://open/Notes", std::nullopt},
      {"plenfold://open/xn--nts", std::nullopt},
      {"plenfold://open/", std::nullopt},
      {"plenfold://other/notes", std::nullopt},
      {"plenfold://user@open/notes", std::nullopt},
      {"plenfold://open:9/notes", std::nullopt},
      {"https://notes.apps.plenfold.example/list?a=1#top", LinkTarget{"notes", "/list?a=1"}},
      {"https://NOTES.apps.plenfold.example/", std::nullopt},  // an app address is written in lower case
      {"https://notes.apps.plenfold.example:8443/", std::nullopt},
      {"https://u:p@notes.apps.plenfold.example/", std::nullopt},
      {"https://plenfold.example/notes?x=1", LinkTarget{"notes", "/?x=1"}},
      {"https://plenfold.example/notes/", LinkTarget{"notes", "/"}},
      {"https://plenfold.example/notes/more", std::nullopt},
      {"https://PLENFOLD.example/notes", std::nullopt},  // the host as written must match exactly
      {"https://plenfold.example./notes", std::nullopt},
      {"https://evil.example/notes", std::nullopt},
      {"http://notes.apps.plenfold.example/", std::nullopt},
      {"plenfold://open/notes\\x", std::nullopt},
      {"plenfold://open/notes x", std::nullopt},
      {"plenfold://open/notes\x01", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_to_app(kScope, c.link), c.want) << c.link;
  }
  // A path of 2101 characters must also give no target, so some length limit at or below that
  // applies.
  EXPECT_FALSE(link_to_app(kScope, "plenfold://open/notes?path=/" + std::string(2100, 'a')));
}

TEST(DeepLinks, HostedAndSignInLinks) {
  struct Case {
    const char* link;
    bool hosted;
    bool sign_in;
  };
  // The /auth and /share-target rule holds only on an app's subdomain, so the service host's /auth
  // is hosted but not sign-in; the `from` value is matched in its exact case, and the bare apps
  // domain or an empty label before it is not hosted.
  const Case cases[] = {
      {"https://notes.apps.plenfold.example/auth/done", true, true},
      {"https://notes.apps.plenfold.example/AUTH", true, true},
      {"https://notes.apps.plenfold.example/share-target/x", true, true},
      {"https://notes.apps.plenfold.example/authx", true, false},
      {"https://plenfold.example/auth/done", true, false},
      {"https://plenfold.example/notes?from=signin", true, true},
      {"https://notes.apps.plenfold.example/?from=signin", true, true},
      {"https://notes.apps.plenfold.example/?from=SIGNIN", true, false},
      {"https://apps.plenfold.example/auth", false, false},
      {"https://.apps.plenfold.example/", false, false},
      {"https://plenfold.example:443/", true, false},  // the default port is no port
      {"https://plenfold.example:444/", false, false},
      {"http://plenfold.example/", false, false},
      {"plenfold://open/notes", false, false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.link);
    ASSERT_TRUE(url) << c.link;
    EXPECT_EQ(is_hosted_link(kScope, *url), c.hosted) << c.link;
    EXPECT_EQ(is_sign_in_link(kScope, *url), c.sign_in) << c.link;
  }
  // The callback is recognised with a query after it but not with a further path segment.
  auto cb = parse_url("plenfold://auth/callback?code=1");
  ASSERT_TRUE(cb);
  EXPECT_TRUE(is_auth_callback_link(*cb));
  auto other = parse_url("plenfold://auth/callback/x");
  ASSERT_TRUE(other);
  EXPECT_FALSE(is_auth_callback_link(*other));
}

// Two "star" entries show that the first wins; "n" lacks "opens" and "o" has a number there, and
// both give nothing.
TEST(DeepLinks, CatalogOpensAndHandOffPairs) {
  const std::string body =
      R"({"entries":[{"slug":"star","opens":"update"},{"slug":"star","opens":"app"},{"slug":"n"},{"slug":"o","opens":3}]})";
  EXPECT_EQ(catalog_entry_opens(body, "star"), "update");
  EXPECT_EQ(catalog_entry_opens(body, "n"), std::nullopt);
  EXPECT_EQ(catalog_entry_opens(body, "o"), std::nullopt);
  EXPECT_EQ(catalog_entry_opens(body, "gone"), std::nullopt);
  EXPECT_EQ(catalog_entry_opens("not json", "star"), std::nullopt);

  // Pair names are compared after percent-decoding (%5Fpf is dropped), values are never looked at,
  // and a "?" inside the fragment is not a query.
  const std::pair<const char*, const char*> strip[] = {
      {"/x?_pf=1&a=2", "/x?a=2"},
      {"/x?a=2&_pf=1&_pf=2&b=%20c+d", "/x?a=2&b=%20c+d"},  // every one; the rest as written
      {"/?_pf=1", "/"},
      {"/x?_pf=1", "/x"},
      {"/x?_pf=1#f", "/x#f"},
      {"/x?a=1&&b=2&_pf", "/x?a=1&b=2"},
      {"/x?%5Fpf=1&a", "/x?a"},
      {"/x?a=_pf", "/x?a=_pf"},
      {"/x#?_pf=1", "/x#?_pf=1"},
      {"/x", "/x"},
      {"/x?", "/x"},
  };
  for (const auto& [in, want] : strip) EXPECT_EQ(strip_handoff_pairs(in), want) << in;
}

// The same rule for the first launch and for one handed over to the running program.
TEST(LaunchLinks, OwnSchemeOnlyAtAnyPlace) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> links;
  } cases[] = {
      {{"plenfold://open/notes"}, {"plenfold://open/notes"}},
      {{"PLENFOLD://open/notes"}, {"PLENFOLD://open/notes"}},
      {{}, {}},
      {{"--background"}, {}},
      // A link beside an option is a link, at the first launch and at a later one alike.
      {{"plenfold://open/notes", "--background"}, {"plenfold://open/notes"}},
      {{"--background", "plenfold://open/notes", "PLENFOLD:x", "https://a.example", "plenfold", "plenfoldx://y",
        "plenfold:"},
       {"plenfold://open/notes", "PLENFOLD:x"}},
      {{"https://plenfold.example/notes"}, {}},
      {{"plenfold://open/no tes"}, {"plenfold://open/no tes"}},  // the parser encodes the space
      {{"plenfold-x://open/notes"}, {}},
      {{"plenfold://[::1"}, {}},  // does not parse
  };
  // Every list runs with the scheme "plenfold"; arguments that only resemble it (no colon, nothing
  // after the colon, a longer scheme name) are left out.
  for (const auto& c : cases) {
    EXPECT_EQ(links_in_launch_args(c.args, "plenfold"), c.links) << ::testing::PrintToString(c.args);
  }
  // An empty scheme yields no links even for an argument that would match "plenfold".
  EXPECT_TRUE(links_in_launch_args({"plenfold://open/notes"}, "").empty());
}

}  // namespace
}  // namespace plenfold
