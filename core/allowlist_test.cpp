/*
 * Table tests of the navigation allowlist: each TEST lists cases as text paired with the expected
 * answer, expands the "{A}" and "{S}" placeholders through with_apps, and checks one allowlist
 * function per table. The tables pin down the edges the rules keep: the 2048-byte limit, the case
 * of scheme and host, ports, credentials and agreement of raw and parsed host. They then cover the
 * window-level decisions of judge_navigation, rebuilt app addresses, the system-browser rule and
 * the name round trips.
 */
#include "core/allowlist.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

// The apps' domain sits one label below the service host; the bare domain names no app and an app
// window refuses it.
constexpr const char* kApps = "apps.plenfold.example";
constexpr const char* kService = "plenfold.example";

using V = NavigationVerdict;

std::string with_apps(std::string s) {
  for (auto at = s.find("{A}"); at != std::string::npos; at = s.find("{A}")) s.replace(at, 3, kApps);
  for (auto at = s.find("{S}"); at != std::string::npos; at = s.find("{S}")) s.replace(at, 3, kService);
  return s;
}

TEST(PlainLinkText, Table) {
  struct Case {
    std::string text;
    bool plain;
  } cases[] = {
      {"https://notes.apps.plenfold.example/list?x=1", true},
      {"https://example.org/caf\u00e9", true},
      {"https://example.org/" + std::string(2048 - 20, 'a'), true},
      {"https://example.org/" + std::string(2049 - 20, 'a'), false},
      {"https://example.org/a b", false},
      {"https://example.org/a\\b", false},
      {"https://example.org/a\tb", false},
      {"https://example.org/a\nb", false},
      {"https://example.org/a\x7f", false},
      {"https://example.org/a\u0085", false},        // C1 control (NEXT LINE)
      {"https://example.org/a\u00a0", false},        // no-break space
      {"https://example.org/a\u3000", false},        // ideographic space
      {"https://example.org/a\u200b", true},         // zero-width space is not white space
      {std::string("https://example.org/\xff"), false},  // not UTF-8
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_link_text(c.text), c.plain) << c.text;
}

TEST(RawHost, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> raw;
  } cases[] = {
      {"https://a.b/c", "a.b"},
      {"HTTPS://a.b?x", "a.b"},
      {"hTtPs://a.b#x", "a.b"},
      {"https://u@a.b:1/x", "u@a.b:1"},
      {"https://", ""},
      {"https:///a.b/", ""},
      {"https:/a.b/", std::nullopt},
      {"http://a.b/", std::nullopt},
      {" https://a.b/", std::nullopt},
  };
  // raw_host returns a view into c.text; it is copied into a std::string so it compares against
  // the expected optional, and an absent host stays std::nullopt.
  for (const auto& c : cases) {
    const auto raw = raw_host(c.text);
    EXPECT_EQ(raw ? std::optional<std::string>(std::string(*raw)) : std::nullopt, c.raw) << c.text;
  }
}

// An app address needs exactly one non-punycode label, written in lower case, before the apps'
// domain. It also needs https, no port (not even 443), no credentials, no trailing dot and no
// percent escape in the raw host, and the whole text must be plain link text.
TEST(AppSlugOfUrl, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> slug;
  } cases[] = {
      {"https://notes.{A}/", "notes"},
      {"https://notes.{A}", "notes"},
      {"HTTPS://notes.{A}/list?x=1#y", "notes"},
      {"https://u-mine.{A}/", "u-mine"},
      {"https://xn--abc.{A}/", std::nullopt},  // the slug rule refuses punycode labels
      {"https://Notes.{A}/", std::nullopt},    // the parsed host is lower-cased
      {"https://n%6Ftes.{A}/", std::nullopt},  // a percent escape in the raw host
      {"https://notes.{A}:443/", std::nullopt},
      {"https://notes.{A}:8443/", std::nullopt},
      {"https://user@notes.{A}/", std::nullopt},
      {"https://:pw@notes.{A}/", std::nullopt},
      {"http://notes.{A}/", std::nullopt},
      {"https://.{A}/", std::nullopt},
      {"https://{A}/", std::nullopt},
      {"https://a.b.{A}/", std::nullopt},
      {"https://-x.{A}/", std::nullopt},
      {"https://notes.{A}./", std::nullopt},
      {"https://notesapps.plenfold.example/", std::nullopt},
      {"https://notes.{A}/a b", std::nullopt},
      {"https://notes.{A}/a\\b", std::nullopt},
      {"https://notes.{A}/" + std::string(2049, 'a'), std::nullopt},
      {"wss://notes.{A}/", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = with_apps(c.text);
    EXPECT_EQ(app_slug_of_url(kApps, text), c.slug) << text;
  }
}

TEST(ClassifyNavigation, Table) {
  struct Case {
    std::string window;
    std::string text;
    V verdict;
    std::string href;  // the parsed address carried by sign_in and outside
  } cases[] = {
      {"notes", "https://notes.{A}/list?x=1", V::kStay, ""},
      {"tasks", "https://notes.{A}/list?x=1", V::kOutside, "https://notes.{A}/list?x=1"},
      {"notes", "HTTPS://notes.{A}/", V::kStay, ""},
      {"notes", "https://Notes.{A}/", V::kRefuse, ""},
      {"notes", "https://notes.{A}:443/", V::kRefuse, ""},
      {"notes", "https://notes.{A}:8443/", V::kRefuse, ""},
      {"notes", "https://notes.{A}:/", V::kRefuse, ""},
      {"notes", "https://user@notes.{A}/", V::kRefuse, ""},
      {"notes", "https://user:pw@example.org/", V::kRefuse, ""},
      {"notes", "https://@notes.{A}/", V::kRefuse, ""},  // "@" in the raw host, no user name
      {"notes", "http://notes.{A}/", V::kRefuse, ""},
      {"notes", "mailto:someone@example.org", V::kRefuse, ""},
      {"notes", "tel:+123", V::kRefuse, ""},
      {"notes", "data:text/html,hi", V::kRefuse, ""},
      {"notes", "plenfold://open?app=notes", V::kRefuse, ""},
      {"notes", "javascript:alert(1)", V::kRefuse, ""},
      {"notes", "https:notes.{A}/", V::kRefuse, ""},  // parses with that host, but has no raw host
      {"notes", "https:///notes.{A}/", V::kRefuse, ""},
      {"notes", "https://example.org/a", V::kOutside, "https://example.org/a"},
      {"notes", "https://example.org:8443/a", V::kOutside, "https://example.org:8443/a"},
      {"notes", "https://EXAMPLE.org/a", V::kOutside, "https://example.org/a"},
      {"notes", "https://plenfold.evil.org/", V::kRefuse, ""},   // a "plenfold" label: the service's rules apply
      {"notes", "https://plenfoldx.example/", V::kOutside, "https://plenfoldx.example/"},
      {"notes", "https://{S}/api/auth/oauth2/authorize?client_id=notes", V::kSignIn,
       "https://{S}/api/auth/oauth2/authorize?client_id=notes"},
      {"notes", "https://{S}/api/auth/oauth2/authorize/", V::kOutside, "https://{S}/api/auth/oauth2/authorize/"},
      {"notes", "https://{S}/help", V::kOutside, "https://{S}/help"},
      {"notes", "https://{S}:8443/help", V::kRefuse, ""},
      {"notes", "https://www.{S}/", V::kRefuse, ""},
      {"notes", "https://{A}/", V::kRefuse, ""},
      {"notes", "https://xn--abc.{A}/", V::kRefuse, ""},
      {"notes", "https://a.b.{A}/", V::kRefuse, ""},
      {"notes", "https://notes.{A}./", V::kRefuse, ""},
      {"notes", "https://n%6Ftes.{A}/", V::kRefuse, ""},
      {"notes", "https://notes.{A}/a b", V::kRefuse, ""},
      {"notes", "https://notes.{A}/a\\b", V::kRefuse, ""},
      {"notes", "https://notes.{A}/" + std::string(2048 - 36, 'a'), V::kStay, ""},
      {"notes", "https://notes.{A}/" + std::string(2049 - 36, 'a'), V::kRefuse, ""},
      {"notes", "https://[::1]/", V::kOutside, "https://[::1]/"},
      {"notes", "https://127.0.0.1/", V::kOutside, "https://127.0.0.1/"},
      {"notes", "not a url", V::kRefuse, ""},
      {"notes", "", V::kRefuse, ""},
  };
  // The addresses above assume a 36-byte prefix for the long cases.
  ASSERT_EQ(with_apps("https://notes.{A}/").size(), 36u);
  for (const auto& c : cases) {
    const std::string text = with_apps(c.text);
    // The braces fill AppNavigationScope in field order: apps' domain, service host, window slug.
    const auto out = classify_navigation({kApps, kService, c.window}, text);
    EXPECT_EQ(navigation_verdict_name(out.verdict), navigation_verdict_name(c.verdict)) << c.window << " " << text;
    // An absent url counts as the empty string so that it matches the empty href of stay and
    // refuse cases; the expected href has its placeholders expanded too.
    EXPECT_EQ(out.url ? out.url->href() : "", with_apps(c.href)) << text;
  }
}

// Unlike an app address, a service page accepts the explicit port 443 as the default. Credentials,
// http, other ports and other hosts are turned down. Development servers count only with the flag,
// only over http and only on port 3000.
TEST(ServicePage, Table) {
  struct Case {
    std::string text;
    bool dev;
    bool service;
  } cases[] = {
      {"https://{S}/", false, true},
      {"https://{S}/pricing?a#b", false, true},
      {"https://{S}:443/", false, true},  // the default port is no port
      {"https://{S}:8443/", false, false},
      {"https://user@{S}/", false, false},
      {"https://:pw@{S}/", false, false},
      {"http://{S}/", false, false},
      {"https://www.{S}/", false, false},
      {"https://notes.{A}/", false, false},
      {"http://localhost:3000/", false, false},
      {"http://localhost:3000/", true, true},
      {"http://127.0.0.1:3000/x", true, true},
      {"http://localhost/", true, false},
      {"http://localhost:3001/", true, false},
      {"https://localhost:3000/", true, false},
      {"not a url", true, false},
  };
  for (const auto& c : cases) {
    const std::string text = with_apps(c.text);
    EXPECT_EQ(is_service_page(kService, c.dev, text), c.service) << text << " dev=" << c.dev;
  }
}

// The fragment must be exactly "topup", and the judged segment exactly "checkout", "pricing" or
// "account" in lower case. Empty segments are skipped ("//en//checkout"). At most one tag may come
// first: two lower-case letters, optionally followed by "-" and two more. The query is never read.
TEST(PurchasePage, Table) {
  struct Case {
    std::string text;
    bool purchase;
  } cases[] = {
      {"https://{S}/account#topup", true},
      {"https://{S}/x#topup", true},
      {"https://{S}/#topup", true},
      {"https://{S}/x#topup2", false},
      {"https://{S}/pricing", true},
      {"https://{S}/checkout/step-2", true},
      {"https://{S}/account", true},
      {"https://{S}/en/pricing", true},
      {"https://{S}/en-us/pricing", true},
      {"https://{S}//en//checkout", true},
      {"https://{S}/en", false},
      {"https://{S}/EN/pricing", false},        // not a language tag: "EN" is the segment judged
      {"https://{S}/eng/pricing", false},
      {"https://{S}/en-usa/pricing", false},
      {"https://{S}/en/de/pricing", false},     // one language tag is skipped, not two
      {"https://{S}/help/pricing", false},
      {"https://{S}/Pricing", false},
      {"https://{S}/pricing-plans", false},
      {"https://{S}/", false},
      {"https://{S}/?p=pricing", false},
      {"https://notes.{A}/pricing", false},      // not a service page
      {"https://{S}:8443/pricing", false},
      {"http://localhost:3000/pricing", false},  // development servers are never purchase pages
  };
  for (const auto& c : cases) {
    const std::string text = with_apps(c.text);
    EXPECT_EQ(is_purchase_page(kService, text), c.purchase) << text;
  }
}

TEST(JudgeNavigation, EachWindowKind) {
  // The braces fill NavigationPolicy in field order: kind, slug, apps' domain, service host,
  // store_build, local origin.
  NavigationPolicy app{NavigationWindowKind::kApp, "notes", kApps, kService, false, ""};
  NavigationPolicy tool{NavigationWindowKind::kTool, "", kApps, kService, false, ""};
  // store_tool differs from tool only in store_build, so the two pricing cases isolate the store
  // rule.
  NavigationPolicy store_tool = tool;
  store_tool.store_build = true;
  // In the cases below the launcher keeps its local origin with or without a path, "about:blank",
  // and localhost over http or https with no port or credentials. Another host, a port,
  // credentials or "about:srcdoc" is refused.
  NavigationPolicy launcher{NavigationWindowKind::kLauncher, "", kApps, kService, false, "pf-asset://localhost"};
  // A default policy has kind kNone, so even a plain http address stays.
  NavigationPolicy none{};
  struct Case {
    const NavigationPolicy* policy;
    std::string text;
    V verdict;
  } cases[] = {
      // An app window is classify_navigation with its slug.
      {&app, "https://notes.{A}/x", V::kStay},
      {&app, "https://tasks.{A}/x", V::kOutside},
      {&app, "https://{S}/api/auth/oauth2/authorize", V::kSignIn},
      {&app, "http://notes.{A}/x", V::kRefuse},
      // A tool window keeps the service's pages and sends the rest outside.
      {&tool, "https://{S}/notes", V::kStay},
      {&tool, "https://{S}/en-us/pricing", V::kStay},
      {&store_tool, "https://{S}/en-us/pricing", V::kRefuse},
      {&store_tool, "https://{S}/help", V::kStay},
      {&tool, "https://notes.{A}/", V::kOutside},
      {&tool, "https://example.org/", V::kOutside},
      {&tool, "http://localhost:3000/", V::kOutside},
      {&tool, "not a url", V::kRefuse},
      // The launcher stays on its own origin.
      {&launcher, "pf-asset://localhost/index.html", V::kStay},
      {&launcher, "pf-asset://localhost", V::kStay},
      {&launcher, "https://localhost/index.html", V::kStay},
      {&launcher, "http://localhost/", V::kStay},
      {&launcher, "about:blank", V::kStay},
      {&launcher, "about:srcdoc", V::kRefuse},
      {&launcher, "pf-asset://elsewhere/", V::kRefuse},
      {&launcher, "https://localhost:8443/", V::kRefuse},
      {&launcher, "https://u@localhost/", V::kRefuse},
      {&launcher, "https://{S}/", V::kRefuse},
      {&launcher, "https://example.org/", V::kRefuse},
      // Without a kind nothing is judged.
      {&none, "http://example.org/", V::kStay},
  };
  for (const auto& c : cases) {
    const std::string text = with_apps(c.text);
    EXPECT_EQ(navigation_verdict_name(judge_navigation(*c.policy, text).verdict), navigation_verdict_name(c.verdict))
        << navigation_window_kind_name(c.policy->kind) << " " << text;
  }
}

// Query pairs come back as form data. "from=shell" goes first and every other "from" pair is
// dropped. A key without "=" gains one ("c" becomes "c="). "%20" turns into "+" while "%C3%A9"
// stays escaped. The fragment is kept, even an empty one or one holding "?". A path that is empty,
// lacks a leading "/", starts with "//" or "/\", hides ".." or "/" behind escapes, or is 1025
// bytes long gives nothing. So does a slug that fails the slug rule.
TEST(AppAddress, Table) {
  struct Case {
    std::string slug;
    std::optional<std::string> path;
    std::optional<std::string> address;  // nothing: "not a path inside the app"
  } cases[] = {
      {"notes", std::nullopt, with_apps("https://notes.{A}/?from=shell")},
      {"notes", "/", with_apps("https://notes.{A}/?from=shell")},
      {"notes", "/a?b=1#c", with_apps("https://notes.{A}/a?from=shell&b=1#c")},
      {"notes", "/a?from=x&b=1", with_apps("https://notes.{A}/a?from=shell&b=1")},
      {"notes", "/a?b=1&from=&from=shell&c", with_apps("https://notes.{A}/a?from=shell&b=1&c=")},
      {"notes", "/a?q=x%20y&r=%C3%A9", with_apps("https://notes.{A}/a?from=shell&q=x+y&r=%C3%A9")},
      {"notes", "/a/b/#", with_apps("https://notes.{A}/a/b/?from=shell#")},
      {"notes", "/a?#frag?x=1", with_apps("https://notes.{A}/a?from=shell#frag?x=1")},
      {"notes", "//evil.example/", std::nullopt},
      {"notes", "/\\evil.example/", std::nullopt},
      {"notes", "/a/%2e%2e/b", std::nullopt},
      {"notes", "/a%2Fb", std::nullopt},
      {"notes", "/" + std::string(1024, 'a'), std::nullopt},
      {"notes", "", std::nullopt},
      {"notes", "a", std::nullopt},
      // The slug is checked again on the result.
      {"xn--abc", std::nullopt, std::nullopt},
      {"Notes", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = app_address(kApps, c.slug, c.path);
    EXPECT_EQ(got, c.address) << c.slug << " " << c.path.value_or("(none)");
  }
}

// direct is the answer with store_build false and store the answer with it true. http and mailto
// are never handed outside, and the service's purchase pages are refused only in store builds.
// "{A}/pricing" is allowed in both because its host is not the service host.
TEST(MayOpenOutside, Table) {
  struct Case {
    std::string url;
    bool direct, store;
  } cases[] = {
      {"https://example.org/a", true, true},
      {"http://example.org/a", false, false},
      {"mailto:a@example.org", false, false},
      {"https://{S}/help", true, true},
      {"https://{S}/en-us/pricing", true, false},
      {"https://{S}/account#topup", true, false},
      {"https://{S}/x#topup", true, false},
      {"https://{S}/checkout/1", true, false},
      {"https://{A}/pricing", true, true},  // not the service's origin
  };
  for (const auto& c : cases) {
    const auto url = parse_url(with_apps(c.url));
    // may_open_outside takes a parsed Url, so ASSERT_TRUE ends the test at the first case that
    // fails to parse rather than dereferencing an empty optional.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(may_open_outside(kService, false, *url), c.direct) << c.url;
    EXPECT_EQ(may_open_outside(kService, true, *url), c.store) << c.url;
  }
}

// Each enumerator must survive the trip to its name and back. Lookup is case-sensitive ("Stay" is
// no verdict), and the empty name is no window kind.
TEST(NavigationNames, RoundTrip) {
  for (auto v : {V::kStay, V::kSignIn, V::kOutside, V::kRefuse}) {
    EXPECT_EQ(navigation_verdict_from_name(navigation_verdict_name(v)), v);
  }
  for (auto k : {NavigationWindowKind::kNone, NavigationWindowKind::kApp, NavigationWindowKind::kTool,
                 NavigationWindowKind::kLauncher}) {
    EXPECT_EQ(navigation_window_kind_from_name(navigation_window_kind_name(k)), k);
  }
  EXPECT_FALSE(navigation_verdict_from_name("Stay"));
  EXPECT_FALSE(navigation_window_kind_from_name(""));
}

}  // namespace
}  // namespace plenfold
