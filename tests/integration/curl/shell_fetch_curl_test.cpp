// shell_fetch through the whole host with the libcurl client, against a local HTTPS server
// that the development routing reaches for the service's hosts (a tunnelling proxy and one
// trusted certificate). The host runs on the headless backend; only its HTTP client is real.
// The time-limit classes are checked as the host configures them in the libcurl client (the
// client's own tests show that a limit ends the exchange).
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "http/curl_http.hpp"
#include "http/test_tls.hpp"
#include "tests/integration/curl/recording_client.hpp"
#include "net/shell_fetch.hpp"
#include "tests/integration/fixture.hpp"

namespace plenfold {
namespace {

// The refusal text for URLs that shell_fetch will not send.
constexpr const char* kRefused = "not a page the launcher opens outside itself";

// SetUp starts the HTTPS server on loopback and a CONNECT proxy in front of it. It then starts the
// host and swaps in a libcurl client whose routing sends only the service host through that proxy
// and trusts the test certificate.
class ShellFetchCurl : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // Reflects each header, lowercased, as an array of values, plus the body, so tests see what
    // actually went over the wire.
    server_.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      json headers = json::object();
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("remote_", 0) == 0 || lower.rfind("local_", 0) == 0) continue;  // the server's own
        // push_back keeps every value of a repeated header, which the X-Twice check relies on.
        headers[lower].push_back(value);
      }
      res.set_content(json{{"headers", headers}, {"body", req.body}}.dump(), "application/json");
    });
    server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      res.set_content(req.body, "text/plain");
    });
    // Answers N bytes of 'y', where N comes from the path, for the body cap test.
    server_.Get(R"(/size/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      res.set_content(std::string(std::stoul(req.matches[1]), 'y'), "application/octet-stream");
    });
    // The redirect counts in hits_ and its target in target_hits_, so a followed redirect would
    // show.
    server_.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.status = 302;
      res.set_header("Location", "/target");
    });
    server_.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
      ++target_hits_;
      res.set_content("target", "text/plain");
    });
    // X-Fine holds a tab inside otherwise printable ASCII; X-Odd holds bytes above ASCII.
    server_.Get("/odd-headers", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_header("X-Fine", "plain\tvalue");
      res.set_header("X-Odd", "caf\xc3\xa9");
      res.set_content("ok", "text/plain");
    });
    // Binding first fixes the port before the listening thread and the proxy need it.
    const int port = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    proxy_ = std::make_unique<fw::testing::ConnectProxy>(port);

    // The host starts before the client is swapped, because the routing needs the host's
    // configured service host.
    start();
    const auto& c = driver_->shell().host().config();
    api_ = c.api_origin;
    fw::DevRouting routing;
    routing.proxy = "http://127.0.0.1:" + std::to_string(proxy_->port());
    routing.extra_certificate_pem = cert_.pem;
    routing.hosts = {c.service_host};
    auto curl = std::make_unique<fw::gtk::CurlHttpClient>(backend().runtime(), routing);
    auto recording = std::make_unique<RecordingClient>(std::move(curl));
    // backend() owns the client from here on; client_ stays valid only while the backend lives.
    client_ = recording.get();
    backend().use_http(std::move(recording));
  }
  // The shell is torn down before the server stops; join waits for the listen loop to return.
  void TearDown() override {
    ShellFixture::TearDown();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // One call from the launcher; the answer ({"ok": ...} or {"error": text}) once the
  // exchange over the real sockets has ended.
  json fetch(const json& req) {
    // The slot is shared with the callback, which fills it once with the command's result.
    auto out = std::make_shared<std::optional<Result<std::string>>>();
    auto w = backend().window("_launcher");
    EXPECT_TRUE(w);
    fw::CommandCall call{"_launcher", "plugin:app-host|shell_fetch", to_compact(json{{"req", req}}),
                         w ? w->id : fw::WindowId{}};
    // Calls handle_command directly with the launcher's window id, because the answer comes only
    // after the socket exchange, later than a driver line would return.
    driver_->shell().host().handle_command(call, [out](Result<std::string> r) { out->emplace(std::move(r)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Pumps the backend, sleeping 2 ms between passes, until an answer arrives or 20 seconds pass.
    for (;;) {
      backend().run_until_idle();
      if (out->has_value()) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no answer";
        return json();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the exchange is on real sockets
    }
    // A failed Result becomes {"error": text}; a success's JSON text is parsed under "ok".
    if (!**out) return json{{"error", (*out)->error()}};
    return json{{"ok", json::parse((*out)->value())}};
  }
  // Builds a GET with an empty header list by default; the list itself must be present, as the
  // missing-headers test shows.
  static json get(const std::string& url, json headers = json::array()) {
    return {{"url", url}, {"method", "GET"}, {"headers", std::move(headers)}};
  }

  fw::testing::TestCert cert_{"DNS:plenfold.example,DNS:api.plenfold.example"};
  httplib::SSLServer server_{cert_.cert.get(), cert_.key.get()};
  std::thread thread_;
  std::unique_ptr<fw::testing::ConnectProxy> proxy_;
  RecordingClient* client_ = nullptr;
  std::string api_;
  std::atomic<int> hits_{0};
  std::atomic<int> target_hits_{0};
};

TEST_F(ShellFetchCurl, TheDefaultPortWrittenOutIsTakenAndHttpIsRefused) {
  // Port 443 written out explicitly is the default port, so the request goes out.
  const json taken = fetch(get("https://api.plenfold.example:443/echo"));
  ASSERT_TRUE(taken.contains("ok")) << taken;
  EXPECT_EQ(taken["ok"]["status"], 200);
  EXPECT_EQ(hits_.load(), 1);
  // Plain http and a non-default port are both refused before any socket opens.
  for (const char* refused : {"http://api.plenfold.example/echo", "https://api.plenfold.example:8443/echo"}) {
    EXPECT_EQ(fetch(get(refused)), json({{"error", kRefused}})) << refused;
  }
  EXPECT_EQ(hits_.load(), 1);  // nothing more went out
  // The proxy saw exactly one CONNECT, from the accepted request.
  EXPECT_EQ(proxy_->targets(), std::vector<std::string>{"api.plenfold.example:443"});
}

// Names are matched case-insensitively and whole: Cookie, Origin and Referer in any case are
// dropped, while X-Cookie, which only contains "Cookie", is kept.
TEST_F(ShellFetchCurl, HeadersAPageMayNotSetNeverReachTheServer) {
  const json out = fetch(get(api_ + "/echo", json::array({
                                                 json::array({"Cookie", "a=1"}),
                                                 json::array({"COOKIE", "b=2"}),
                                                 json::array({"content-Length", "99"}),
                                                 json::array({"Host", "evil.example"}),
                                                 json::array({"oRiGiN", "https://evil.example"}),
                                                 json::array({"Referer", "https://evil.example/"}),
                                                 json::array({"X-Cookie", "kept"}),
                                                 json::array({"X-Twice", "one"}),
                                                 json::array({"X-Twice", "two"}),
                                             })));
  ASSERT_TRUE(out.contains("ok")) << out;
  const json seen = json::parse(out["ok"]["body"].get<std::string>())["headers"];
  for (const char* gone : {"cookie", "origin", "referer"}) EXPECT_FALSE(seen.contains(gone)) << gone << seen;
  // The page's Host value is replaced by the real host.
  EXPECT_EQ(seen["host"], json::array({"api.plenfold.example"})) << seen;
  EXPECT_FALSE(seen.contains("content-length")) << seen;  // a GET without a body sends none
  EXPECT_EQ(seen["x-cookie"], json::array({"kept"}));
  // Both X-Twice values arrive as separate headers.
  EXPECT_EQ(seen["x-twice"].size(), 2u) << seen;
  EXPECT_EQ(seen["user-agent"].at(0).get<std::string>().rfind("Plenfold/", 0), 0u) << seen;
}

TEST_F(ShellFetchCurl, TheBodyMayBeEightMebibytesAndNoMore) {
  // 8388608 bytes, exactly 8 MiB, is accepted; one byte more ends in "response too large".
  const json at_cap = fetch(get(api_ + "/size/8388608"));
  ASSERT_TRUE(at_cap.contains("ok")) << at_cap.dump().substr(0, 200);
  EXPECT_EQ(at_cap["ok"]["body"].get<std::string>().size(), 8388608u);
  EXPECT_EQ(fetch(get(api_ + "/size/8388609")), json({{"error", "response too large"}}));
}

// The 302 is handed back with its lowercased Location pair, and /target is never requested.
TEST_F(ShellFetchCurl, ARedirectComesBackAsItIs) {
  const json out = fetch(get(api_ + "/moved"));
  ASSERT_TRUE(out.contains("ok")) << out;
  EXPECT_EQ(out["ok"]["status"], 302);
  bool location = false;
  for (const auto& pair : out["ok"]["headers"]) location = location || (pair[0] == "location" && pair[1] == "/target");
  EXPECT_TRUE(location) << out;
  EXPECT_EQ(target_hits_.load(), 0);
}

TEST_F(ShellFetchCurl, HeaderValuesOutsidePrintableAsciiAreLeftOut) {
  const json out = fetch(get(api_ + "/odd-headers"));
  ASSERT_TRUE(out.contains("ok")) << out;
  bool fine = false, odd = false;
  for (const auto& pair : out["ok"]["headers"]) {
    // The tab does not disqualify a value.
    fine = fine || (pair[0] == "x-fine" && pair[1] == "plain\tvalue");
    odd = odd || pair[0] == "x-odd";
  }
  EXPECT_TRUE(fine) << out;
  // The value outside printable ASCII drops the whole header rather than being altered.
  EXPECT_FALSE(odd) << out;
}

TEST_F(ShellFetchCurl, MissingHeadersIsRefusedAndAnEmptyListIsFine) {
  // Leaving out "headers" is refused before any request, and the error names the member.
  const json missing = fetch({{"url", api_ + "/echo"}, {"method", "GET"}});
  ASSERT_TRUE(missing.contains("error")) << missing;
  EXPECT_NE(missing["error"].get<std::string>().find("headers"), std::string::npos) << missing;
  EXPECT_EQ(hits_.load(), 0);
  EXPECT_TRUE(fetch(get(api_ + "/echo", json::array())).contains("ok"));
  EXPECT_EQ(hits_.load(), 1);
}

// The limit depends on both path and body. A token request whose body has grant_type=refresh_token
// gets 12000. A near-miss grant type, or the same body sent to /echo, gets 30000. delete-account
// gets 120000.
TEST_F(ShellFetchCurl, EachKindOfRequestGivesTheClientItsTimeLimit) {
  struct Case {
    std::string path;
    std::string body;
    std::int64_t limit_ms;
  } cases[] = {
      {"/oauth2/token", "client_id=home&grant_type=refresh_token", 12000},
      {"/oauth2/token", "grant_type=refresh_tokens", 30000},
      {"/api/shell/delete-account", "", 120000},
      {"/echo", "grant_type=refresh_token", 30000},
  };
  for (const Case& c : cases) {
    const json out = fetch({{"url", api_ + c.path}, {"method", "POST"}, {"headers", json::array()}, {"body", c.body}});
    EXPECT_TRUE(out.contains("ok")) << c.path << out;
    ASSERT_FALSE(client_->limits().empty());
    // limits().back() is the limit of the request just sent.
    EXPECT_EQ(client_->limits().back(), c.limit_ms) << c.path << " " << c.body;
  }
}

}  // namespace
}  // namespace plenfold
