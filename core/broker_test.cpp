/*
 * Tests the broker's rules by building addresses as text, parsing them and checking them against
 * one service host, one apps domain and the slug "notes". Most tests are tables of cases, each
 * with a reason string. A loop walks each table, so a failure names its case. request_text and
 * check supply the well-formed base request and the parse-then-check path. The callback,
 * result-address, slug-form and silent tests call the header's functions directly. Expected
 * refusals are compared whole, kind and parameter together, and debug_form is used only to print
 * the refusal that was actually returned.
 */
#include "core/broker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plenfold {
namespace {

// Every check here uses this host and apps domain. kEndpoint is the authorize address built from
// them, so cases that keep it and change only the query test the query rules in isolation.
constexpr const char* kService = "plenfold.example";
constexpr const char* kApps = "apps.plenfold.example";
constexpr const char* kEndpoint = "https://plenfold.example/api/auth/oauth2/authorize";

using Kind = AuthorizeRefusal::Kind;

// A well-formed request of the notes app, with `extra` appended as written.
std::string request_text(const std::string& extra = "", bool base = true) {
  // q holds all seven required parameters, with redirect_uri percent-encoded, and `extra` must
  // begin with "&" to join it. With base false the result is only the endpoint and "?", so a case
  // can write its own query after it, as the empty code_challenge and missing method cases do.
  std::string q = "response_type=code&client_id=notes&redirect_uri=https%3A%2F%2Fnotes.apps.plenfold.example%2Fauth%2Fcallback"
                  "&scope=openid+profile&state=s1&code_challenge=abc&code_challenge_method=S256";
  return std::string(kEndpoint) + "?" + (base ? q : "") + extra;
}

// A case text that does not parse is reported here, but the dereference that follows still runs,
// so every case text must be an address even when the check is meant to refuse it.
Result<AuthorizeRequest, AuthorizeRefusal> check(const std::string& text, const std::string& slug = "notes") {
  auto url = parse_url(text);
  EXPECT_TRUE(url) << text;
  return check_authorize_request(*url, kService, kApps, slug);
}

// The cases also fix the order of the checks. A repeat or an overlong value is reported for
// whichever offending pair comes first. Missing parameters are reported in declaration order,
// response_type before scope. Value checks come before the client check, which comes before the
// redirect check, as the cases with redirect_uri=x show.
TEST(AuthorizeRequestCheck, RefusalsNameTheirParameter) {
  // 2049 and 2048 sit on either side of kMaxAuthorizeValueBytes. The length counted is the decoded
  // one: "%41" plus 2048 x's is 2051 characters as written and 2049 bytes decoded, so it is still
  // refused.
  const std::string long_value(2049, 'x');
  const std::string ok_value(2048, 'x');
  // Only the nine known parameters are limited and checked for repeats, so a long, repeated nonce
  // passes. A repeated resource is refused even though its first value is empty.
  struct Case {
    const char* why;
    std::string url;
    std::optional<AuthorizeRefusal> refusal;  // nothing: accepted
  } cases[] = {
      {"well formed", request_text(), std::nullopt},
      {"plain http", "http://plenfold.example/api/auth/oauth2/authorize?client_id=notes", AuthorizeRefusal{Kind::kNotAuthorize, ""}},
      {"another host", "https://www.plenfold.example/api/auth/oauth2/authorize", AuthorizeRefusal{Kind::kNotAuthorize, ""}},
      {"explicit port", "https://plenfold.example:8443/api/auth/oauth2/authorize", AuthorizeRefusal{Kind::kNotAuthorize, ""}},
      {"trailing slash", "https://plenfold.example/api/auth/oauth2/authorize/", AuthorizeRefusal{Kind::kNotAuthorize, ""}},
      {"escaped letter", "https://plenfold.example/api/auth/oauth2/%61uthorize", AuthorizeRefusal{Kind::kNotAuthorize, ""}},
      {"client_id twice, same value", request_text("&client_id=notes"), AuthorizeRefusal{Kind::kRepeated, "client_id"}},
      {"first offence decides", std::string(kEndpoint) + "?state=" + long_value + "&state=x", AuthorizeRefusal{Kind::kBadValue, "state"}},
      {"repeat before long", std::string(kEndpoint) + "?scope=x&scope=y&state=" + long_value, AuthorizeRefusal{Kind::kRepeated, "scope"}},
      {"state of 2048 bytes", std::string(kEndpoint) + "?response_type=code&client_id=notes&redirect_uri=https://notes.apps.plenfold.example/auth/callback&scope=a&code_challenge=c&code_challenge_method=S256&state=" + ok_value, std::nullopt},
      {"state of 2049 bytes after decoding", std::string(kEndpoint) + "?state=%41" + std::string(2048, 'x'), AuthorizeRefusal{Kind::kBadValue, "state"}},
      {"long unknown parameter ignored", request_text("&nonce=" + long_value + "&nonce=1"), std::nullopt},
      {"nothing at all", std::string(kEndpoint), AuthorizeRefusal{Kind::kMissing, "response_type"}},
      {"scope and state missing", std::string(kEndpoint) + "?response_type=code&client_id=notes&redirect_uri=x&code_challenge=c&code_challenge_method=S256", AuthorizeRefusal{Kind::kMissing, "scope"}},
      {"empty code_challenge", request_text("", false) + "response_type=code&client_id=notes&redirect_uri=x&scope=a&state=b&code_challenge=&code_challenge_method=S256", AuthorizeRefusal{Kind::kMissing, "code_challenge"}},
      {"missing method", request_text("", false) + "response_type=code&client_id=notes&redirect_uri=x&scope=a&state=b&code_challenge=c", AuthorizeRefusal{Kind::kMissing, "code_challenge_method"}},
      {"response_type Code", std::string(kEndpoint) + "?response_type=Code&client_id=notes&redirect_uri=x&scope=a&state=b&code_challenge=c&code_challenge_method=plain", AuthorizeRefusal{Kind::kBadValue, "response_type"}},
      {"method plain", std::string(kEndpoint) + "?response_type=code&client_id=notes&redirect_uri=x&scope=a&state=b&code_challenge=c&code_challenge_method=plain", AuthorizeRefusal{Kind::kBadValue, "code_challenge_method"}},
      {"method s256", std::string(kEndpoint) + "?response_type=code&client_id=notes&redirect_uri=x&scope=a&state=b&code_challenge=c&code_challenge_method=s256", AuthorizeRefusal{Kind::kBadValue, "code_challenge_method"}},
      {"another client", std::string(kEndpoint) + "?response_type=code&client_id=tasks&redirect_uri=x&scope=a&state=b&code_challenge=c&code_challenge_method=S256", AuthorizeRefusal{Kind::kWrongClient, ""}},
      {"another redirect", std::string(kEndpoint) + "?response_type=code&client_id=notes&redirect_uri=https://notes.apps.plenfold.example/auth/callback/&scope=a&state=b&code_challenge=c&code_challenge_method=S256", AuthorizeRefusal{Kind::kWrongRedirect, ""}},
      {"redirect of another app", std::string(kEndpoint) + "?response_type=code&client_id=notes&redirect_uri=https://tasks.apps.plenfold.example/auth/callback&scope=a&state=b&code_challenge=c&code_challenge_method=S256", AuthorizeRefusal{Kind::kWrongRedirect, ""}},
      {"resource twice", request_text("&resource=&resource=x"), AuthorizeRefusal{Kind::kRepeated, "resource"}},
      {"dpop_jkt too long", request_text("&dpop_jkt=" + long_value), AuthorizeRefusal{Kind::kBadValue, "dpop_jkt"}},
  };
  // Each case is checked with the default slug "notes".
  for (const auto& c : cases) {
    auto r = check(c.url);
    if (!c.refusal) {
      // The conditional reads r.error() only when r is not ok, so a well-formed case that is
      // refused prints its refusal and nothing else is read.
      EXPECT_TRUE(r.ok()) << c.why << ": " << (r.ok() ? "" : debug_form(r.error()));
    } else {
      // ASSERT ends the test on an unexpected acceptance, so r.error() on the next line is only
      // read from a refusal.
      ASSERT_FALSE(r.ok()) << c.why;
      EXPECT_EQ(r.error(), *c.refusal) << c.why << ": " << debug_form(r.error());
    }
  }
}

TEST(AuthorizeRequestCheck, FieldsOptionalOnesAndEquality) {
  // The extra pairs show the decoding and the optional rules. "openid+profile" becomes "openid
  // profile", "k%2B1" becomes "k+1", the empty resource becomes absent, and nonce and prompt leave
  // no trace.
  auto r = check(request_text("&resource=&dpop_jkt=k%2B1&nonce=n&prompt=none"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->scope, "openid profile");
  EXPECT_EQ(r->redirect_uri, "https://notes.apps.plenfold.example/auth/callback");
  EXPECT_FALSE(r->resource);  // an empty resource is stored as absent
  EXPECT_EQ(r->dpop_jkt, "k+1");
  auto plain = check(request_text());
  ASSERT_TRUE(plain.ok());
  // `same` starts as a copy of the plain request. Setting only dpop_jkt makes it differ from plain
  // and equal r. This shows that the defaulted == compares every field, and that the extra pairs
  // in r changed nothing else.
  AuthorizeRequest same = *plain;
  EXPECT_EQ(same, *plain);
  same.dpop_jkt = "k+1";
  EXPECT_NE(same, *plain);  // an absent optional field equals only an absent one
  EXPECT_EQ(same, *r);
}

// Kinds without a parameter print as a bare name. Missing, Repeated and BadValue print the
// parameter in quotes inside parentheses.
TEST(AuthorizeRequestCheck, DebugForms) {
  EXPECT_EQ(debug_form({Kind::kNotAuthorize, ""}), "NotAuthorize");
  EXPECT_EQ(debug_form({Kind::kMissing, "scope"}), "Missing(\"scope\")");
  EXPECT_EQ(debug_form({Kind::kRepeated, "client_id"}), "Repeated(\"client_id\")");
  EXPECT_EQ(debug_form({Kind::kBadValue, "code"}), "BadValue(\"code\")");
  EXPECT_EQ(debug_form({Kind::kWrongClient, ""}), "WrongClient");
  EXPECT_EQ(debug_form({Kind::kWrongRedirect, ""}), "WrongRedirect");
}

// A request counts as silent only when a pair is named exactly "prompt" with the value exactly
// "none", wherever it sits and even after another prompt pair. A different case, an empty value or
// a longer name does not count.
TEST(AuthorizeRequestCheck, SilentMeansPromptNoneAnywhere) {
  struct Case {
    std::string query;
    bool silent;
  } cases[] = {
      {"prompt=none", true},  {"a=1&prompt=none&b=2", true}, {"prompt=login&prompt=none", true},
      {"prompt=None", false}, {"prompt=", false},            {"xprompt=none", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // An empty query adds no "?", so that case checks an address with no query at all.
    auto url = parse_url(std::string(kEndpoint) + (c.query.empty() ? "" : "?" + c.query));
    ASSERT_TRUE(url);
    EXPECT_EQ(is_silent_request(*url), c.silent) << c.query;
  }
}

// The two accepted slugs use only permitted characters, the second all consonants. Each refused
// slug breaks one rule: a banned letter, a banned digit, upper case, a short second part, or a
// misplaced dash.
TEST(UserAppSlugForm, ExactShape) {
  struct Case {
    const char* slug;
    bool user;
  } cases[] = {
      {"u-k7m2p9qr-x4t8v2w6n3zc", true},  {"u-bcdfghjk-mnpqrstvwxyz", true},
      {"u-k7m2p9qa-x4t8v2w6n3zc", false},  // a
      {"u-k7m2p9q1-x4t8v2w6n3zc", false},  // 1
      {"u-k7m2p9q0-x4t8v2w6n3zc", false},  // 0
      {"u-k7m2p9qL-x4t8v2w6n3zc", false},  // upper case
      {"u-k7m2p9qr-x4t8v2w6n3z", false},   // 11 after the dash
      {"u-k7m2p9qrx-4t8v2w6n3zc", false},  // dash moved
      {"u-notes", false},                  {"notes", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_user_app_slug_form(c.slug), c.user) << c.slug;
}

// Extra pairs such as iss are allowed. A second code or state pair is refused even when its value
// repeats. The path must match exactly, without a trailing slash, and the text must parse as an
// address at all.
TEST(SignInCallback, WhatQualifies) {
  struct Case {
    const char* why;
    std::string callback;
    bool ok;
  } cases[] = {
      {"plain", "https://notes.apps.plenfold.example/auth/callback?code=c1&state=s1", true},
      {"other pairs allowed", "https://notes.apps.plenfold.example/auth/callback?iss=x&code=c1&state=s1", true},
      {"two code pairs", "https://notes.apps.plenfold.example/auth/callback?code=c1&code=c2&state=s1", false},
      {"two state pairs", "https://notes.apps.plenfold.example/auth/callback?code=c1&state=s1&state=s1", false},
      {"no state", "https://notes.apps.plenfold.example/auth/callback?code=c1", false},
      {"no query", "https://notes.apps.plenfold.example/auth/callback", false},
      {"another app", "https://tasks.apps.plenfold.example/auth/callback?code=c1&state=s1", false},
      {"another path", "https://notes.apps.plenfold.example/auth/callback/?code=c1&state=s1", false},
      {"http", "http://notes.apps.plenfold.example/auth/callback?code=c1&state=s1", false},
      {"port", "https://notes.apps.plenfold.example:444/auth/callback?code=c1&state=s1", false},
      {"user", "https://u@notes.apps.plenfold.example/auth/callback?code=c1&state=s1", false},
      {"not an address", "notes/auth/callback?code=c1&state=s1", false},
  };
  for (const auto& c : cases) {
    auto r = read_sign_in_callback(c.callback, kApps, "notes");
    EXPECT_EQ(r.has_value(), c.ok) << c.why;
  }
  // The returned values are form-decoded: "%2E" gives "." and "+" gives a space.
  auto r = read_sign_in_callback("https://notes.apps.plenfold.example/auth/callback?code=a%2Eb&state=x+y", kApps, "notes");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, "a.b");
  EXPECT_EQ(r->state, "x y");
}

TEST(SignInResult, AddressAndRefusals) {
  AuthorizeRequest request;
  request.client_id = "notes";
  // The state holds a space and "&" so that the expected address shows how they are encoded.
  request.state = "s 1&2";
  auto ok = sign_in_result_address(request, kApps, "notes", "Ab-._~9");
  ASSERT_TRUE(ok.ok());
  // The code is written first and the state second. "~" is accepted in a code yet written as %7E.
  // In the state, the space becomes "+" and "&" becomes %26.
  EXPECT_EQ(ok->href(), "https://notes.apps.plenfold.example/auth/callback?code=Ab-._%7E9&state=s+1%262");

  // 512 and 513 bytes sit on either side of the code limit. Empty, "+" and non-ASCII codes are
  // refused as BadValue "code". A wrong client is reported before a bad code.
  struct Case {
    const char* why;
    std::string code;
    std::string client;
    std::optional<AuthorizeRefusal> refusal;
  } cases[] = {
      {"512 bytes", std::string(512, 'c'), "notes", std::nullopt},
      {"513 bytes", std::string(513, 'c'), "notes", AuthorizeRefusal{Kind::kBadValue, "code"}},
      {"empty", "", "notes", AuthorizeRefusal{Kind::kBadValue, "code"}},
      {"plus", "a+b", "notes", AuthorizeRefusal{Kind::kBadValue, "code"}},
      {"non-ASCII", "\xc3\xa9", "notes", AuthorizeRefusal{Kind::kBadValue, "code"}},
      {"another client first", "\xc3\xa9", "tasks", AuthorizeRefusal{Kind::kWrongClient, ""}},
  };
  for (const auto& c : cases) {
    // The same request is reused across cases. Only client_id changes, and the state stays "s
    // 1&2".
    request.client_id = c.client;
    auto r = sign_in_result_address(request, kApps, "notes", c.code);
    if (!c.refusal) {
      EXPECT_TRUE(r.ok()) << c.why;
    } else {
      ASSERT_FALSE(r.ok()) << c.why;
      EXPECT_EQ(r.error(), *c.refusal) << c.why;
    }
  }
  auto login = login_required_address(kApps, "notes", "a=b");
  ASSERT_TRUE(login);
  // error comes before state, and "=" in the state is written as %3D.
  EXPECT_EQ(login->href(), "https://notes.apps.plenfold.example/auth/callback?error=login_required&state=a%3Db");
  // The callback address is the slug and the apps domain joined into one https address, with no
  // query.
  EXPECT_EQ(expected_callback(kApps, "notes"), "https://notes.apps.plenfold.example/auth/callback");
}

}  // namespace
}  // namespace plenfold
