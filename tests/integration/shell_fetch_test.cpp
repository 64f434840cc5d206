// shell_fetch through the whole shell: which addresses and methods it takes, what it sends,
// what it hands back, and how long each kind of request may take on virtual time.
#include "tests/integration/fixture.hpp"

#include <optional>

#include "core/url.hpp"
#include "net/shell_fetch.hpp"

namespace plenfold {
namespace {

constexpr const char* kRefused = "not a page the launcher opens outside itself";

class ShellFetch : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    start();
    const auto& c = driver_->shell().host().config();
    web_ = host::service_origin(c);
    api_ = c.api_origin;
  }

  // One call through the launcher's command channel, answered before this returns.
  json fetch(const json& req, const std::string& from = "_launcher") {
    // Other callers come past the window's command list, so that the host's own checks show.
    return line(to_compact(
        json{{"call", "shell_fetch"}, {"from", from}, {"channel", from == "_launcher"}, {"args", {{"req", req}}}}));
  }
  // Header pairs as the launcher writes them: an array of [name, value] arrays.
  static json pairs(const fw::HttpHeaders& headers) {
    json out = json::array();
    for (const auto& [n, v] : headers) out.push_back(json::array({n, v}));
    return out;
  }
  static json get(const std::string& url, json headers = json::array()) {
    return {{"url", url}, {"method", "GET"}, {"headers", std::move(headers)}};
  }
  void script(fw::HttpResponse response, std::string url = {}, std::int64_t delay_ms = 0, bool hang = false) {
    fw::HttpScript s;
    s.url = std::move(url);
    s.response = std::move(response);
    s.delay_ms = delay_ms;
    s.hang = hang;
    backend().scripted_http().script(std::move(s));
  }
  // A call left running: its answer arrives once the virtual clock has moved far enough.
  std::shared_ptr<std::optional<Result<std::string>>> start_fetch(const json& req) {
    auto out = std::make_shared<std::optional<Result<std::string>>>();
    auto w = backend().window("_launcher");
    EXPECT_TRUE(w);
    fw::CommandCall call{"_launcher", "plugin:app-host|shell_fetch", to_compact(json{{"req", req}}), w ? w->id : fw::WindowId{}};
    driver_->shell().host().handle_command(call, [out](Result<std::string> r) { out->emplace(std::move(r)); });
    backend().run_until_idle();
    return out;
  }
  std::vector<fw::HttpRecord> sent() { return backend().scripted_http().requests(); }

  std::string web_, api_;
};

// What goes out is the address that was checked, serialised: the client never reads the page's
// own text, so a confusable spelling reaches the host that was checked or nothing is sent.
TEST_F(ShellFetch, WhatGoesOutIsTheAddressThatWasChecked) {
  struct Case {
    std::string url;
    std::optional<std::string> sent;  // nothing: refused, nothing sent
  } cases[] = {
      // A backslash is a path separator: the host is the development API's, "@…" is its path.
      {"http://localhost:8787\\@127.0.0.1:8099/v1/me", "http://localhost:8787/@127.0.0.1:8099/v1/me"},
      {"https://user:pw@127.0.0.1@plenfold.example/a", "https://user:pw%40127.0.0.1@plenfold.example/a"},
      {"https://plenfold.ex\tample/a", "https://plenfold.example/a"},
      {"https://plenfold.example/a\nb", "https://plenfold.example/ab"},
      {"https://plenfold%2Eexample/a", "https://plenfold.example/a"},
      {"https://\xEF\xBD\x90lenfold.example/a", "https://plenfold.example/a"},  // a full-width p
      {"HTTPS://PLENFOLD.EXAMPLE:443/A", "https://plenfold.example/A"},
      {"http://LOCALHOST:3000/x?y#z", "http://localhost:3000/x?y#z"},
      // Other hosts however they are written: the IPv4 forms, a trailing dot.
      {"http://0x7f.1:3000/", std::nullopt},
      {"http://0177.0.0.1:3000/", std::nullopt},
      {"http://127.1:3000/", std::nullopt},
      {"http://2130706433:3000/", std::nullopt},
      {"https://plenfold.example./a", std::nullopt},
      {"https://plenfold.example%2F@evil.example/a", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::size_t before = sent().size();
    if (c.sent) script({204, {}, {}}, *c.sent);
    const json out = fetch(get(c.url));
    if (c.sent) {
      EXPECT_TRUE(out.contains("ok")) << c.url << " " << out;
      ASSERT_EQ(sent().size(), before + 1) << c.url;
      EXPECT_EQ(sent().back().request.url, *c.sent) << c.url;
    } else {
      EXPECT_EQ(out, json({{"error", kRefused}})) << c.url;
      EXPECT_EQ(sent().size(), before) << c.url;
    }
  }
}

TEST_F(ShellFetch, OnlyTheFourServiceOriginsAreReached) {
  struct Case {
    std::string url;
    bool taken;
  } cases[] = {
      {web_ + "/pricing", true},
      {api_ + "/api/me", true},
      {"https://plenfold.example:443/a", true},  // the default port is not part of the origin
      {"https://api.plenfold.example:443/a", true},
      {"https://plenfold.example:8443/a", false},
      {"http://plenfold.example/a", false},  // the scheme is
      {"http://api.plenfold.example/a", false},
      {"http://localhost:3000/a", true},
      {"http://localhost:8787/api/me", true},
      {"https://localhost:8787/api/me", false},
      {"http://localhost:3001/", false},
      {"http://127.0.0.1:3000/", false},
      {"https://boot.plenfold.example/", false},
      {"https://sub.plenfold.example/", false},
      {"https://plenfold.example.evil.example/", false},
      {"data:text/plain,hi", false},  // an opaque origin
      {"/api/me", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::size_t before = sent().size();
    // The request goes out as the address serialises.
    if (c.taken) script({204, {}, {}}, parse_url(c.url)->href());
    const json out = fetch(get(c.url));
    if (c.taken) {
      EXPECT_EQ(out, json({{"ok", {{"status", 204}, {"headers", json::array()}, {"body", ""}}}})) << c.url;
      EXPECT_EQ(sent().size(), before + 1) << c.url;
    } else {
      EXPECT_EQ(out, json({{"error", kRefused}})) << c.url;
      EXPECT_EQ(sent().size(), before) << c.url;  // nothing went out
    }
  }
}

TEST_F(ShellFetch, TheMethodMustBeAToken) {
  for (const char* m : {"GET", "POST", "DELETE", "get", "PROPFIND", "X-Custom!"}) {
    script({200, {}, "ok"});
    json req = get(api_ + "/a");
    req["method"] = m;
    EXPECT_EQ(fetch(req)["ok"]["status"], 200) << m;
    EXPECT_EQ(sent().back().request.method, m);
  }
  for (const char* m : {"", "GE T", "GET\r\n", "GET/1", "(GET)", "G\xc3\x89T"}) {
    json req = get(api_ + "/a");
    req["method"] = std::string(m);
    EXPECT_EQ(fetch(req), json({{"error", kRefused}})) << m;
  }
  EXPECT_EQ(sent().size(), 6u);
}

TEST_F(ShellFetch, HeadersAPageMayNotSetAreDroppedInAnyCase) {
  script({200, {}, {}});
  const json headers = pairs({{"Cookie", "a=1"},     {"COOKIE", "b=2"},   {"content-LENGTH", "99"}, {"Host", "evil.example"},
                        {"oRiGiN", "https://x"}, {"Referer", "https://x/"}, {"X-Cookie", "sent"},    {"Accept", "a"},
                        {"accept", "b"},         {"Content-Type", "application/x-www-form-urlencoded"}});
  json req = get(api_ + "/api/me", headers);
  req["method"] = "POST";
  req["body"] = "a=1";
  EXPECT_EQ(fetch(req)["ok"]["status"], 200);
  const auto records = sent();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0].request;
  const auto& c = driver_->shell().host().config();
  const std::string agent = "Plenfold/" + c.version.text() + " (" + std::string(platform_name(c.platform)) + ")";
  EXPECT_EQ(r.headers, (fw::HttpHeaders{{"user-agent", agent},
                                        {"X-Cookie", "sent"},
                                        {"Accept", "a"},
                                        {"accept", "b"},
                                        {"Content-Type", "application/x-www-form-urlencoded"}}));
  EXPECT_EQ(r.body, "a=1");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.max_body_bytes, 8388608u);
}

TEST_F(ShellFetch, APageMayNameItsOwnUserAgentAndNoBodyMeansNone) {
  script({200, {}, {}});
  json req = get(web_ + "/", pairs({{"User-Agent", "page"}}));
  req["body"] = nullptr;
  EXPECT_EQ(fetch(req)["ok"]["status"], 200);
  EXPECT_EQ(sent()[0].request.headers, (fw::HttpHeaders{{"User-Agent", "page"}}));
  EXPECT_EQ(sent()[0].request.body, std::nullopt);
}

TEST_F(ShellFetch, AHeaderTheClientRefusesFailsWithItsText) {
  for (const json& bad : {json{"bad name", "v"}, json{"X-A", "line\r\nInjected: 1"}}) {
    const json out = fetch(get(api_ + "/a", json::array({bad})));
    ASSERT_TRUE(out.contains("error")) << bad;
    EXPECT_NE(out["error"], kRefused);
    EXPECT_EQ(out["error"], fw::check_header(bad[0].get<std::string>(), bad[1].get<std::string>()).error());
  }
}

TEST_F(ShellFetch, AnswersComeBackAsTheServerGaveThem) {
  // Any status is an answer; a redirect is handed back, never followed.
  for (int status : {200, 302, 404, 500}) {
    script({status, {{"Location", web_ + "/elsewhere"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}, "x"},
           api_ + "/s");
    const json out = fetch(get(api_ + "/s"));
    EXPECT_EQ(out, json({{"ok",
                          {{"status", status},
                           {"headers", pairs({{"location", web_ + "/elsewhere"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}})},
                           {"body", "x"}}}}))
        << status;
  }
  EXPECT_EQ(sent().size(), 4u);  // the redirect's target was not fetched
  EXPECT_EQ(backend().scripted_http().scripts_left(), 0u);
}

TEST_F(ShellFetch, HeaderValuesOutsidePrintableAsciiAreLeftOut) {
  script({200,
          {{"X-Plain", "a b\tc~"},
           {"X-Latin", "caf\xc3\xa9"},
           {"X-Del", "a\x7f"},
           {"X-Nul", std::string("a\0b", 3)},
           {"X-Empty", ""},
           {"X-High", "\x80"}},
          "caf\xc3\xa9 \xff!"});
  auto raw = backend().invoke("_launcher", "plugin:app-host|shell_fetch", to_compact(json{{"req", get(api_ + "/h")}}));
  ASSERT_TRUE(raw && *raw);
  // Members in order: status, headers, body; bad UTF-8 in the body becomes U+FFFD.
  EXPECT_EQ(**raw, "{\"status\":200,\"headers\":[[\"x-plain\",\"a b\\tc~\"],[\"x-empty\",\"\"]],"
                   "\"body\":\"caf\xc3\xa9 \xef\xbf\xbd!\"}");
}

TEST_F(ShellFetch, TheBodyMayBeEightMebibytesAndNoMore) {
  script({200, {}, std::string(8388608, 'a')}, api_ + "/exact");
  script({200, {}, std::string(8388609, 'a')}, api_ + "/over");
  const json exact = fetch(get(api_ + "/exact"));
  ASSERT_TRUE(exact.contains("ok"));
  EXPECT_EQ(exact["ok"]["body"].get<std::string>().size(), 8388608u);
  EXPECT_EQ(fetch(get(api_ + "/over")), json({{"error", "response too large"}}));
}

TEST_F(ShellFetch, EachKindOfRequestHasItsTimeLimit) {
  struct Case {
    std::string path;
    std::optional<std::string> body;
    std::int64_t limit_ms;
  } cases[] = {
      {"/api/auth/oauth2/token", "grant_type=refresh_token", 12000},
      {"/api/auth/oauth2/token", "client_id=shell&grant_type=refresh_token", 12000},
      {"/api/auth/oauth2/token", "grant_type=refresh_token&client_id=shell", 12000},
      {"/oauth2/token", "grant_type=refresh_token", 12000},
      {"/api/auth/oauth2/token", "grant_type=refresh_tokens", 30000},
      {"/api/auth/oauth2/token", "client_id=shell&grant_type=refresh_tokenx", 30000},
      {"/api/auth/oauth2/token", "grant_type=authorization_code&code=x", 30000},
      {"/api/auth/oauth2/token", "GRANT_TYPE=REFRESH_TOKEN", 30000},
      {"/api/auth/oauth2/token", "grant_type%3Drefresh_token", 30000},
      {"/api/auth/oauth2/token", std::nullopt, 30000},
      {"/api/auth/oauth2/token/x", "grant_type=refresh_token", 30000},
      {"/api/me?x=/oauth2/token", "grant_type=refresh_token", 30000},
      {"/api/shell/delete-account", std::nullopt, 120000},
      {"/api/shell/delete-account", "grant_type=refresh_token", 120000},
      {"/api/shell/delete-account/", std::nullopt, 30000},
      {"/api/shell/delete-account?now=1", std::nullopt, 120000},
      {"/", std::nullopt, 30000},
  };
  for (const auto& c : cases) {
    json req = get(api_ + c.path);
    req["method"] = "POST";
    if (c.body) req["body"] = *c.body;
    script({}, api_ + c.path, 0, true);  // never answers
    const std::size_t index = sent().size();
    auto out = start_fetch(req);
    ASSERT_EQ(sent().size(), index + 1) << c.path;
    EXPECT_EQ(sent()[index].request.time_limit_ms, c.limit_ms) << c.path << " " << c.body.value_or("-");
    // The limit holds on the clock: nothing one millisecond before it, the client's error at it.
    backend().advance(c.limit_ms - 1);
    EXPECT_FALSE(*out) << c.path;
    backend().advance(1);
    ASSERT_TRUE(*out) << c.path;
    ASSERT_FALSE(**out);
    EXPECT_EQ((*out)->error().rfind(fw::kTimeLimitReached, 0), 0u) << (*out)->error();
  }
}

TEST_F(ShellFetch, AnAnswerWithinTheLimitArrivesWhenTheServerSendsIt) {
  script({200, {}, "late"}, api_ + "/api/auth/oauth2/token", 11999);
  json req = get(api_ + "/api/auth/oauth2/token");
  req["method"] = "POST";
  req["body"] = "grant_type=refresh_token&refresh_token=r";
  auto out = start_fetch(req);
  backend().advance(11998);
  EXPECT_FALSE(*out);
  backend().advance(1);
  ASSERT_TRUE(*out && **out);
  EXPECT_EQ(***out, R"({"status":200,"headers":[],"body":"late"})");
}

TEST_F(ShellFetch, TransportFailuresCarryTheClientsText) {
  fw::HttpScript s;
  s.error = "Couldn't connect to server";
  backend().scripted_http().script(s);
  EXPECT_EQ(fetch(get(api_ + "/a")), json({{"error", "Couldn't connect to server"}}));
}

TEST_F(ShellFetch, TheRequestIsDecodedThenOnlyTheLauncherMayFetch) {
  struct Case {
    json req;
    std::string error;
  } cases[] = {
      {{{"url", api_ + "/a"}, {"method", "GET"}}, "invalid arguments for shell_fetch: req: missing member headers"},
      {{{"url", api_ + "/a"}, {"method", "GET"}, {"headers", nullptr}},
       "invalid arguments for shell_fetch: req: headers must be an array"},
      {{{"url", api_ + "/a"}, {"method", "GET"}, {"headers", json::array({json::array({"a"})})}},
       "invalid arguments for shell_fetch: req: headers[0]: expected a name and a value"},
      {{{"url", api_ + "/a"}, {"method", "GET"}, {"headers", json::array({json::array({"a", 1})})}},
       "invalid arguments for shell_fetch: req: headers[0]: expected a name and a value"},
      {{{"url", api_ + "/a"}, {"headers", json::array()}}, "invalid arguments for shell_fetch: req: missing member method"},
      {{{"method", "GET"}, {"headers", json::array()}}, "invalid arguments for shell_fetch: req: missing member url"},
      {{{"url", api_ + "/a"}, {"method", "GET"}, {"headers", json::array()}, {"body", 5}},
       "invalid arguments for shell_fetch: req: body must be a string or null"},
  };
  for (const auto& c : cases) {
    for (const char* from : {"_launcher", "notes"}) EXPECT_EQ(fetch(c.req, from), json({{"error", c.error}})) << c.req;
  }
  EXPECT_EQ(fetch(get(api_ + "/a"), "notes"), json({{"error", "only the launcher may do this"}}));
  // Members it does not know are ignored; an empty header list is fine.
  script({200, {}, {}});
  json req = get(api_ + "/a");
  req["mode"] = "cors";
  EXPECT_EQ(fetch(req)["ok"]["status"], 200);
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
}  // namespace plenfold
