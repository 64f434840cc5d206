// Tool sessions through the whole host with the libcurl client, against a local HTTPS server
// that the development routing reaches for the service's web host: the body cap, unusable
// answers, what reaches the server and what never does. The time limits are checked as the
// host configures them in the client.
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/tool_session.hpp"
#include "http/curl_http.hpp"
#include "http/test_tls.hpp"
#include "tests/integration/curl/recording_client.hpp"
#include "tests/integration/fixture.hpp"

namespace plenfold {
namespace {

// The endpoint's host, plenfold.example, is one of the names the test certificate is issued for.
constexpr const char* kEndpoint = "https://plenfold.example/api/shell/tool-session";
// Uses the DPoP scheme; the same token under Bearer is refused below.
const std::string kAuthorization = "DPoP abcdefghijklmnop";
const std::string kProof = "eyJhbGciOi.eyJodG0iOi.c2lnbmF0dXJl";

class ToolSessionsCurl : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // Runs on the server thread, so it records under mu_. It answers with whatever status and body
    // answer() last set.
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lk(mu_);
      seen_.push_back({{"method", req.method},
                       {"body", req.body},
                       {"authorization", req.get_header_value("Authorization")},
                       {"dpop", req.get_header_value("DPoP")},
                       {"content-type", req.get_header_value("Content-Type")}});
      // answer_status_ defaults to 200, and answer_body_ stays empty until answer() is called.
      res.status = answer_status_;
      res.set_content(answer_body_, "application/json");
    };
    server_.Post("/api/shell/tool-session", handler);
    server_.Delete("/api/shell/tool-session", handler);
    const int port = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    proxy_ = std::make_unique<fw::testing::ConnectProxy>(port);
    start();
    fw::DevRouting routing;
    routing.proxy = "http://127.0.0.1:" + std::to_string(proxy_->port());
    routing.extra_certificate_pem = cert_.pem;
    routing.hosts = {driver_->shell().host().config().service_host};
    auto recording =
        std::make_unique<RecordingClient>(std::make_unique<fw::gtk::CurlHttpClient>(backend().runtime(), routing));
    client_ = recording.get();
    backend().use_http(std::move(recording));
  }
  void TearDown() override {
    ShellFixture::TearDown();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  json call(const std::string& name, const json& args) {
    auto out = std::make_shared<std::optional<Result<std::string>>>();
    auto w = backend().window("_launcher");
    EXPECT_TRUE(w);
    fw::CommandCall c{"_launcher", "plugin:app-host|" + name, to_compact(args), w ? w->id : fw::WindowId{}};
    driver_->shell().host().handle_command(c, [out](Result<std::string> r) { out->emplace(std::move(r)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      backend().run_until_idle();
      if (out->has_value()) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no answer";
        return json();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the exchange is on real sockets
    }
    if (!**out) return json{{"error", (*out)->error()}};
    return json{{"ok", json::parse((*out)->value())}};
  }
  void answer(int status, std::string body) {
    std::lock_guard<std::mutex> lk(mu_);
    answer_status_ = status;
    answer_body_ = std::move(body);
  }
  std::vector<json> seen() {
    std::lock_guard<std::mutex> lk(mu_);
    return seen_;
  }
  json sign_in_args() { return {{"url", kEndpoint}, {"authorization", kAuthorization}, {"dpop", kProof}}; }
  // A session answer padded with an ignored member to exactly `size` bytes.
  std::string answer_of_size(std::size_t size) {
    // Expires one day (86400000 ms) after the backend clock, so the session is not already over.
    const std::int64_t expires = backend().now_unix_ms() + 86400000;
    json a = {{"name", kToolSessionCookie}, {"value", "v"}, {"sessionId", "s1"}, {"expiresAt", expires}, {"pad", ""}};
    // With pad empty, the dump already contains "pad":"", and each 'p' adds exactly one byte, so
    // the result is exactly `size` bytes. size must be at least the unpadded length.
    a["pad"] = std::string(size - a.dump().size(), 'p');
    return a.dump();
  }

  fw::testing::TestCert cert_{"DNS:plenfold.example"};
  httplib::SSLServer server_{cert_.cert.get(), cert_.key.get()};
  std::thread thread_;
  std::unique_ptr<fw::testing::ConnectProxy> proxy_;
  RecordingClient* client_ = nullptr;
  std::mutex mu_;
  int answer_status_ = 200;
  std::string answer_body_;
  std::vector<json> seen_;
};

TEST_F(ToolSessionsCurl, TheAnswerMayBe16384BytesAndNoMore) {
  // At kToolSessionMaxBody bytes the session is accepted; one byte more gives an error.
  answer(200, answer_of_size(kToolSessionMaxBody));
  const json at_cap = call("tool_sign_in", sign_in_args());
  ASSERT_TRUE(at_cap.contains("ok")) << at_cap;
  EXPECT_EQ(at_cap["ok"]["status"], 200);
  EXPECT_EQ(at_cap["ok"]["sessionId"], "s1");
  answer(200, answer_of_size(kToolSessionMaxBody + 1));
  EXPECT_EQ(call("tool_sign_in", sign_in_args()), json({{"error", "the site's answer was too large"}}));
  // Truncated JSON is not an error: it comes back as status 502.
  answer(200, "{\"name\":");
  EXPECT_EQ(call("tool_sign_in", sign_in_args()), json({{"ok", {{"status", 502}}}}));

  ASSERT_EQ(seen().size(), 3u);
  const json first = seen()[0];
  EXPECT_EQ(first["method"], "POST");
  // Sign-in posts "{}" and carries the credentials only in the Authorization and DPoP headers.
  EXPECT_EQ(first["body"], "{}");
  EXPECT_EQ(first["authorization"], kAuthorization);
  EXPECT_EQ(first["dpop"], kProof);
  EXPECT_EQ(first["content-type"], "application/json");
  // All three sign-ins reached the server, each with a 15000 ms limit.
  EXPECT_EQ(client_->limits(), (std::vector<std::int64_t>{15000, 15000, 15000}));
}

TEST_F(ToolSessionsCurl, RefusedCredentialsNeverReachTheServerAndSignOutStillEnds) {
  json bad = sign_in_args();
  bad["authorization"] = "Bearer abcdefghijklmnop";
  // The Bearer scheme is refused before any request is sent.
  EXPECT_EQ(call("tool_sign_in", bad), json({{"error", "not a page the launcher opens outside itself"}}));
  bad["sessionId"] = "s1";
  // Sign-out with the same refused credentials still answers ok with null, and nothing is sent.
  EXPECT_EQ(call("tool_sign_out", bad), json({{"ok", nullptr}}));
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(client_->limits().empty());

  answer(500, "down");
  json good = sign_in_args();
  good["sessionId"] = "s1";
  // A 500 from the server still ends sign-out with ok null.
  EXPECT_EQ(call("tool_sign_out", good), json({{"ok", nullptr}}));
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0]["method"], "DELETE");
  EXPECT_EQ(seen()[0]["body"], R"({"sessionId":"s1"})");
  // One DELETE carrying the session id went out, with a 6000 ms limit.
  EXPECT_EQ(client_->limits(), std::vector<std::int64_t>{6000});
}

TEST_F(ToolSessionsCurl, AServerThatIsNotThereCannotBeReached) {
  proxy_.reset();  // the routing's proxy port refuses connections from now on
  const json out = call("tool_sign_in", sign_in_args());
  ASSERT_TRUE(out.contains("error")) << out;
  // A refused proxy connection becomes this fixed message.
  EXPECT_EQ(out["error"], "the site could not be reached");
}

}  // namespace
}  // namespace plenfold
