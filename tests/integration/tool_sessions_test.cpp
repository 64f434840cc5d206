// Tool sessions through the whole shell on the headless backend: what is sent where, the
// cookie the answer leaves in the shared profile, which windows reload, and signing out.
#include "tests/integration/fixture.hpp"

#include <optional>

#include "core/tool_session.hpp"
#include "tool_sessions/tool_sessions.hpp"

namespace plenfold {
namespace {

// The error answered for every sign-in argument that does not qualify, whichever member is
// spoiled; none of those cases reaches the network.
constexpr const char* kRefused = "not a page the launcher opens outside itself";
constexpr const char* kEndpoint = "https://plenfold.example/api/shell/tool-session";
// A DPoP scheme with a 16-character token. The refused cases show that "Bearer", a 15-character
// token, or anything after a line break does not qualify.
const std::string kAuthorization = "DPoP abcdefghijklmnop";
// Three dot-separated parts. The refused cases show that four parts, or none, do not qualify.
const std::string kProof = "eyJhbGciOi.eyJodG0iOi.c2lnbmF0dXJl";
// One day in milliseconds, the unit of the backend clock and of the answers' expiresAt.
constexpr std::int64_t kDay = 86400000;

class ToolSessions : public ShellFixture {
 protected:
  // The shell is started before the clock is read, so now_ is the backend time from which each
  // test reckons its expiries.
  void SetUp() override {
    ShellFixture::SetUp();
    start();
    now_ = backend().now_unix_ms();
  }

  // Builds one command line for the shell. "channel" is true only for the launcher, so passing
  // another label is how the launcher-only refusals are provoked.
  json call(const std::string& name, const json& args, const std::string& from = "_launcher") {
    return line(to_compact(json{{"call", name}, {"from", from}, {"channel", from == "_launcher"}, {"args", args}}));
  }
  // The three qualifying arguments. replaces is added only when given, so the default is a plain
  // sign-in.
  json sign_in_args(std::optional<std::string> replaces = std::nullopt) {
    json a = {{"url", kEndpoint}, {"authorization", kAuthorization}, {"dpop", kProof}};
    if (replaces) a["replaces"] = *replaces;
    return a;
  }
  // The body of a successful endpoint answer. Its name must be kToolSessionCookie for the answer
  // to count as a session, as the "other" case shows.
  std::string session_body(const std::string& value, std::int64_t expires, const std::string& id = "sess-1") {
    return to_compact(json{{"name", kToolSessionCookie}, {"value", value}, {"sessionId", id}, {"expiresAt", expires}});
  }
  // Queues one scripted answer for the endpoint. When an error is set, the HTTP client fails with
  // that text, which is how the transport failures are produced.
  void script(int status, std::string body, std::optional<std::string> error = std::nullopt) {
    fw::HttpScript s;
    s.url = kEndpoint;
    s.response = {status, {}, std::move(body)};
    s.error = std::move(error);
    backend().scripted_http().script(std::move(s));
  }
  std::vector<fw::HttpRecord> sent() { return backend().scripted_http().requests(); }
  // Only the session cookie is kept, so other cookies in the profile, such as the "theme" one in
  // the sign-out test, do not disturb the checks.
  std::vector<fw::Cookie> session_cookies() {
    std::vector<fw::Cookie> out;
    for (const auto& c : backend().cookies()) {
      if (c.name == kToolSessionCookie) out.push_back(c);
    }
    return out;
  }
  // Returns -1 when the window does not exist, so a missing window never matches a load count.
  int loads(const std::string& label) {
    auto w = backend().window(label);
    return w ? w->loads : -1;
  }
  // Asserts the plain ok answer, so no test goes on against a tool window that failed to open.
  void open_tool(const std::string& slug) { ASSERT_EQ(call("open_tool", {{"slug", slug}}), json({{"ok", nullptr}})); }

  std::int64_t now_ = 0;
};

TEST_F(ToolSessions, SignInSendsTheCheckedRequestAndStoresTheCookie) {
  open_tool("account");
  const int before = loads("_tool-account");
  // The answer asks for 730 days, yet the result and the stored cookie both carry now_ plus 400
  // days: the expiry is capped there.
  script(200, session_body("tok3n", now_ + 730 * kDay));
  const json out = call("tool_sign_in", sign_in_args());
  EXPECT_EQ(out, json({{"ok", {{"status", 200}, {"sessionId", "sess-1"}, {"expiresAt", now_ + 400 * kDay}}}}));

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0].request;
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, kEndpoint);
  // With nothing to replace, the sign-in body is an empty JSON object.
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(r.time_limit_ms, 15000);
  EXPECT_EQ(r.max_body_bytes, kToolSessionMaxBody);
  EXPECT_EQ(fw::header(r.headers, "authorization"), kAuthorization);
  EXPECT_EQ(fw::header(r.headers, "dpop"), kProof);
  EXPECT_EQ(fw::header(r.headers, "content-type"), "application/json");
  // rfind from position 0 is a prefix test: the user agent must start with "Plenfold/". A missing
  // header becomes "" and fails the test.
  EXPECT_EQ(fw::header(r.headers, "user-agent").value_or("").rfind("Plenfold/", 0), 0u);

  fw::Cookie expected;
  expected.name = std::string(kToolSessionCookie);
  expected.value = "tok3n";
  expected.domain = "plenfold.example";
  expected.path = "/";
  expected.secure = true;
  expected.http_only = true;
  expected.same_site = fw::SameSite::kLax;
  // The cookie keeps seconds, so the capped millisecond expiry is divided by 1000.
  expected.expires_unix_s = (now_ + 400 * kDay) / 1000;
  EXPECT_EQ(session_cookies(), std::vector<fw::Cookie>{expected});
  // Storing the cookie reloads the open tool window exactly once.
  EXPECT_EQ(loads("_tool-account"), before + 1);
  EXPECT_EQ(call("tool_session_state", json::object()), json({{"ok", {{"present", true}}}}));
}

TEST_F(ToolSessions, CredentialsThatDoNotQualifyAreNeverSent) {
  const std::string t16 = "abcdefghijklmnop";
  struct Case {
    std::string member;
    json value;
  } cases[] = {
      {"url", "https://plenfold.example/api/shell/tool-session/"},
      {"url", "https://api.plenfold.example/api/shell/tool-session"},
      {"url", "http://plenfold.example/api/shell/tool-session"},
      {"authorization", "Bearer " + t16},
      {"authorization", "DPoP " + t16.substr(1)},
      {"authorization", "DPoP " + t16 + "\r\nx-evil: 1"},
      {"dpop", "aaaaaa.bbbbbb.cc.c"},
      {"dpop", "aaaaaabbbbbbcccc"},
  };
  // Each case spoils one member of otherwise qualifying arguments, so the refusal is owed to that
  // member alone.
  for (const auto& c : cases) {
    json args = sign_in_args();
    args[c.member] = c.value;
    EXPECT_EQ(call("tool_sign_in", args), json({{"error", kRefused}})) << c.value;
  }
  // Checked after all the cases: none of them sent a request.
  EXPECT_TRUE(sent().empty());
  // A caller other than the launcher gets its own refusal text, even with qualifying arguments.
  EXPECT_EQ(call("tool_sign_in", sign_in_args(), "notes"), json({{"error", "only the launcher may do this"}}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(ToolSessions, AnswersThatAreNotASessionReadAs502) {
  struct Case {
    int status;
    std::string body;
    json answer;
  } cases[] = {
      {401, "{}", {{"status", 401}}},
      {503, session_body("v", now_ + kDay), {{"status", 503}}},
      {200, "not json", {{"status", 502}}},
      {200, session_body("v", now_ - 1), {{"status", 502}}},
      {200, to_compact(json{{"name", "other"}, {"value", "v"}, {"sessionId", "s"}, {"expiresAt", now_ + kDay}}),
       {{"status", 502}}},
      {200, session_body("a;b", now_ + kDay), {{"status", 502}}},
  };
  // A status other than 200 is passed back as it is, even with a valid session body. A 200 whose
  // body is not JSON, is already expired, names another cookie or has a semicolon in its value
  // reads as 502. All of these are ok answers, not errors.
  for (const auto& c : cases) {
    script(c.status, c.body);
    EXPECT_EQ(call("tool_sign_in", sign_in_args()), json({{"ok", c.answer}})) << c.body;
  }
  // No case stored a cookie, the 503 with a good body included.
  EXPECT_TRUE(session_cookies().empty());
}

TEST_F(ToolSessions, TransportFailuresHaveTheirTexts) {
  struct Case {
    std::string client_error;
    std::string text;
  } cases[] = {
      {std::string(fw::kTimeLimitReached) + ": after 15000 ms", "the site did not answer in time"},
      {std::string(fw::kCouldNotConnect) + ": refused", "the site could not be reached"},
      {std::string(fw::kCouldNotResolve) + ": plenfold.example", "the site could not be reached"},
      {std::string(fw::kPartialBody) + ": 10 bytes left", "the site's answer was cut short"},
      {std::string(fw::kReceiveFailed), "the site's answer was cut short"},
      {fw::kResponseTooLarge, "the site's answer was too large"},
      {"SSL peer certificate was not OK", "SSL peer certificate was not OK"},
  };
  // The client errors carry extra text after the known prefixes, so the mapping goes by the
  // prefix. A text with no known prefix, like the certificate one, is answered as it stands.
  for (const auto& c : cases) {
    script(200, "", c.client_error);
    EXPECT_EQ(call("tool_sign_in", sign_in_args()), json({{"error", c.text}})) << c.client_error;
  }
}

TEST_F(ToolSessions, AReplacingSignInWhileSignedInLeavesToolWindowsAlone) {
  open_tool("account");
  script(200, session_body("first", now_ + kDay));
  ASSERT_TRUE(call("tool_sign_in", sign_in_args()).contains("ok"));
  const int after_first = loads("_tool-account");

  // A replaces that is no session id is not sent and does not count.
  script(200, session_body("second", now_ + kDay, "sess-2"));
  // "sess.1" is no session id. The request carries no replaces, and the sign-in counts as a fresh
  // one, reloading the tool window once more.
  ASSERT_TRUE(call("tool_sign_in", sign_in_args("sess.1")).contains("ok"));
  EXPECT_EQ(sent().back().request.body, "{}");
  EXPECT_EQ(loads("_tool-account"), after_first + 1);

  script(200, session_body("third", now_ + kDay, "sess-3"));
  // A valid replaces is sent in the body and reloads nothing, because a session was already
  // present.
  ASSERT_TRUE(call("tool_sign_in", sign_in_args("sess-2")).contains("ok"));
  EXPECT_EQ(sent().back().request.body, R"({"replaces":"sess-2"})");
  EXPECT_EQ(loads("_tool-account"), after_first + 1);
  // The new answer overwrites the cookie rather than adding a second one.
  ASSERT_EQ(session_cookies().size(), 1u);
  EXPECT_EQ(session_cookies()[0].value, "third");
}

TEST_F(ToolSessions, AProfileThatRefusesTheCookieFailsTheSignIn) {
  open_tool("account");
  const int before = loads("_tool-account");
  // From here on, the profile fails cookie operations with this text.
  backend().set_cookie_error("the cookie jar is read-only");
  script(200, session_body("v", now_ + kDay));
  // The failure is answered with the shell's own text, not the store's, and no window reloads.
  EXPECT_EQ(call("tool_sign_in", sign_in_args()), json({{"error", "the tools' sign-in could not be stored"}}));
  EXPECT_EQ(loads("_tool-account"), before);
}

TEST_F(ToolSessions, SignOutDeletesTheCookieBeforeSending) {
  open_tool("account");
  script(200, session_body("v", now_ + kDay));
  ASSERT_TRUE(call("tool_sign_in", sign_in_args()).contains("ok"));
  fw::Cookie other;
  other.name = "theme";
  other.value = "dark";
  other.domain = "plenfold.example";
  backend().add_cookie(other, {});
  // Runs the backend until idle, so the added cookie is in the profile before the loads are
  // counted.
  backend().run_until_idle();
  const int before = loads("_tool-account");

  fw::HttpScript answer;
  answer.method = "DELETE";
  answer.url = kEndpoint;
  answer.response = {204, {}, {}};
  backend().scripted_http().script(answer);
  json args = sign_in_args();
  // Sign-out takes the sign-in arguments plus the session id, which becomes the DELETE body.
  args["sessionId"] = "sess-1";
  EXPECT_EQ(call("tool_sign_out", args), json({{"ok", nullptr}}));
  EXPECT_TRUE(session_cookies().empty());
  EXPECT_EQ(backend().cookies().size(), 1u);  // only the session cookie goes
  EXPECT_EQ(loads("_tool-account"), before + 1);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1].request.method, "DELETE");
  EXPECT_EQ(sent()[1].request.body, R"({"sessionId":"sess-1"})");
  // Sign-out allows 6000 ms, less than sign-in's 15000.
  EXPECT_EQ(sent()[1].request.time_limit_ms, 6000);
  EXPECT_EQ(call("tool_session_state", json::object()), json({{"ok", {{"present", false}}}}));
}

TEST_F(ToolSessions, SignOutSendsNothingWithoutQualifyingValuesAndNothingWhenTheCookieStays) {
  // None of these sets qualifies: an empty object, no sessionId, a Bearer scheme, or an id with a
  // dot. Each one still answers ok.
  for (const json& args : {json::object(), json{{"url", kEndpoint}, {"authorization", kAuthorization}, {"dpop", kProof}},
                           json{{"url", kEndpoint}, {"authorization", "Bearer abcdefghijklmnop"}, {"dpop", kProof},
                                {"sessionId", "s1"}},
                           json{{"url", kEndpoint}, {"authorization", kAuthorization}, {"dpop", kProof},
                                {"sessionId", "s.1"}}}) {
    EXPECT_EQ(call("tool_sign_out", args), json({{"ok", nullptr}})) << args;
  }
  EXPECT_TRUE(sent().empty());

  // A profile that cannot list or delete: the command fails with its text, nothing is sent.
  open_tool("account");
  const int before = loads("_tool-account");
  // When the store fails, its own text is answered as it is. Sign-in's storing failure, by
  // contrast, answers the shell's fixed text.
  backend().set_cookie_error("the cookie store is gone");
  json args = sign_in_args();
  args["sessionId"] = "sess-1";
  EXPECT_EQ(call("tool_sign_out", args), json({{"error", "the cookie store is gone"}}));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(loads("_tool-account"), before);
  // The state query fails the same way instead of reporting the session as absent.
  EXPECT_EQ(call("tool_session_state", json::object()), json({{"error", "the cookie store is gone"}}));
}

TEST_F(ToolSessions, AnEmptySessionCookieIsNoSession) {
  fw::Cookie empty;
  empty.name = std::string(kToolSessionCookie);
  empty.domain = "plenfold.example";
  backend().add_cookie(empty, {});
  backend().run_until_idle();
  // A session cookie with an empty value reads as no session.
  EXPECT_EQ(call("tool_session_state", json::object()), json({{"ok", {{"present", false}}}}));
}

}  // namespace
}  // namespace plenfold
