// The libcurl client against local servers: HTTPS servers of cpp-httplib with certificates
// made here, a silent TCP listener, and a tunnelling proxy. Time limits are short real ones:
// these exchanges cross real sockets.
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include "http/curl_http.hpp"
#include "http/curl_library.hpp"
#include "plenfold/framework/backend.hpp"
#include "http/test_tls.hpp"
#include "thread_runtime.hpp"

namespace plenfold::fw::gtk {
namespace {

using testing::ConnectProxy;
using testing::Listener;
using testing::TestCert;

// Holds handlers back until the test opens it (at the latest when the server goes).
class Gate {
 public:
  // Blocks a handler until open(). The predicate makes a wait that starts after open() return at
  // once, and it ignores spurious wakeups.
  void wait() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// An HTTPS server on 127.0.0.1 with the routes the tests use.
class Server {
 public:
  // Routes for the tests: /wait and /trickle stall on the gate, /endless streams with no announced
  // length, /size/N answers exactly N bytes, and /target counts its hits.
  explicit Server(const TestCert& cert) : srv_(cert.cert.get(), cert.key.get()) {
    srv_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Multi", "one");
      // A second set_header adds a line rather than replacing the first, so the client must keep
      // both X-Multi values.
      res.set_header("X-Multi", "two");
      res.set_content("hello", "text/plain");
    });
    srv_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/target");
    });
    srv_.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
      ++target_hits;
      res.set_content("target", "text/plain");
    });
    srv_.Get("/wait", [this](const httplib::Request&, httplib::Response& res) {
      gate.wait();
      res.set_content("late", "text/plain");
    });
    srv_.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
        // The first chunk goes out at once, so the client is already into the body when every
        // later chunk stalls on the gate.
        if (offset > 0) gate.wait();
        return sink.write("part", 4);
      });
    });
    srv_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
        static const std::string chunk(64 * 1024, 'x');
        // Ends at 256 MiB, or when a write fails after the client has gone; provided counts what
        // was sent.
        if (provided >= (256u << 20) || !sink.write(chunk.data(), chunk.size())) return false;
        provided += chunk.size();
        return true;
      });
    });
    srv_.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'y'), "text/plain");
    });
    // Bound and listening from here on: connections queue until the loop takes them.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  // Opens the gate first so handlers blocked in wait() return, letting stop() and join() finish.
  ~Server() {
    gate.open();
    srv_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  Gate gate;
  std::atomic<int> target_hits{0};
  std::atomic<std::size_t> provided{0};

 private:
  httplib::SSLServer srv_;
  int port_ = 0;
  std::thread thread_;
};

// on_caller_thread tells whether done ran on the thread that called send().
struct Answer {
  Result<HttpResponse> result;
  bool on_caller_thread;
};

// Sends through the asynchronous path and waits on a promise that done sets. p is captured by
// reference, so on a 20-second timeout the process aborts rather than returning while done could
// still set p.
Answer call(HttpClient& client, HttpRequest req) {
  std::promise<Answer> p;
  auto f = p.get_future();
  const auto caller = std::this_thread::get_id();
  client.send(std::move(req), [&p, caller](Result<HttpResponse> r) {
    p.set_value(Answer{std::move(r), std::this_thread::get_id() == caller});
  });
  if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    std::abort();
  }
  return f.get();
}

// A GET whose time_limit_ms becomes the whole-transfer limit; the other fields keep HttpRequest's
// defaults.
HttpRequest get(std::string url, std::int64_t limit_ms = 10000) {
  HttpRequest r;
  r.url = std::move(url);
  r.time_limit_ms = limit_ms;
  return r;
}

// Trusts cert's PEM for the listed hosts; an empty proxy leaves routed hosts connecting directly.
DevRouting trust(const TestCert& cert, std::vector<std::string> hosts, std::string proxy = {}) {
  DevRouting r;
  r.proxy = std::move(proxy);
  r.extra_certificate_pem = cert.pem;
  r.hosts = std::move(hosts);
  return r;
}

class CurlHttp : public ::testing::Test {
 protected:
  TestCert cert{"DNS:localhost,IP:127.0.0.1"};
  ThreadRuntime runtime{2};
};

// libcurl is opened at the first exchange: a library that is missing or is not libcurl gives
// an error naming what is wrong, never a table with holes in it.
TEST(CurlLibrary, OpensOnlyALibraryWithEveryFunction) {
  // A name dlopen cannot find gives an error quoting that name. A real library without curl's
  // symbols fails at the first one looked up.
  const auto missing = open_curl_library("libplenfold-no-such-curl.so.4");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("libcurl could not be opened: libplenfold-no-such-curl.so.4"), std::string::npos)
      << missing.error();
  const auto other = open_curl_library("libz.so.1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "libcurl (libz.so.1) has no curl_global_init");
  const auto real = curl_library();
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(*real, *curl_library());  // opened once
  EXPECT_STREQ((*real)->easy_strerror(CURLE_OK), "No error");
}

// Each case stalls in one phase under a 300 ms limit. The error must begin with kTimeLimitReached
// and arrive well within 8 s.
TEST_F(CurlHttp, TimeLimitCoversConnectingSendingWaitingAndTheBody) {
  Server server(cert);
  Listener silent(testing::stay_silent());
  CurlHttpClient client(runtime, trust(cert, {"127.0.0.1"}));
  const std::string silent_origin = "127.0.0.1:" + std::to_string(silent.port());

  // https to a listener that never answers, so the limit is reached in the TLS handshake.
  HttpRequest handshake = get("https://" + silent_origin + "/", 300);
  // Plain http to the silent listener: connecting succeeds, so the time runs out while pushing a
  // body nobody reads.
  HttpRequest sending = get("http://" + silent_origin + "/upload", 300);
  sending.method = "POST";
  sending.body = std::string(64u << 20, 'u');  // more than the socket buffers take
  const struct {
    const char* phase;
    HttpRequest request;
  } cases[] = {
      {"connecting (TLS handshake never answered)", handshake},
      {"sending (the server never reads)", sending},
      {"waiting for the response", get(server.url("/wait"), 300)},
      {"reading the body", get(server.url("/trickle"), 300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    const auto start = std::chrono::steady_clock::now();
    auto a = call(client, c.request);
    ASSERT_FALSE(a.result);
    EXPECT_EQ(a.result.error().rfind(kTimeLimitReached, 0), 0u) << a.result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
}

// With following off, the 302 itself is the answer, and target_hits staying 0 shows /target was
// never requested.
TEST_F(CurlHttp, ARedirectComesBackUnfollowed) {
  Server server(cert);
  CurlHttpClient client(runtime, trust(cert, {"127.0.0.1"}));
  auto a = call(client, get(server.url("/moved")));
  ASSERT_TRUE(a.result) << a.result.error();
  EXPECT_EQ(a.result->status, 302);
  EXPECT_EQ(header(a.result->headers, "location"), "/target");
  EXPECT_EQ(server.target_hits, 0);
}

// Cap 1 MiB: 1048576 bytes pass, and 1048577 is refused from its Content-Length before the body.
// /endless is cut when the body size plus the next chunk would pass the cap.
TEST_F(CurlHttp, SizeCapAllowsExactlyTheCapAndStopsReadingPastIt) {
  Server server(cert);
  CurlHttpClient client(runtime, trust(cert, {"127.0.0.1"}));
  auto capped = [&](const std::string& path) {
    HttpRequest r = get(server.url(path));
    r.max_body_bytes = 1u << 20;
    return call(client, r).result;
  };
  auto exact = capped("/size/1048576");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body.size(), 1u << 20);
  auto announced = capped("/size/1048577");  // refused from its announced length
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error(), kResponseTooLarge);
  auto endless = capped("/endless");  // no length announced: refused while reading
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), kResponseTooLarge);
  // The server stops once the connection is gone: far less than it would have sent.
  server.gate.open();
  // The endless provider would stop at 256 MiB; staying under 64 MiB shows it stopped long before,
  // once its writes failed.
  EXPECT_LT(server.provided.load(), 64u << 20);
}

// One client per case, because routing is fixed at construction. Every refusal must mention SSL,
// so it is a TLS failure rather than some other error.
TEST_F(CurlHttp, TlsIsVerifiedAndADevelopmentBuildTrustsExactlyItsOneCertificate) {
  // Same names as cert, so the stranger can fail only on trust, never on host name.
  TestCert other{"DNS:localhost,IP:127.0.0.1"};
  Server trusted(cert);
  Server stranger(other);
  const struct {
    const char* name;
    std::optional<DevRouting> routing;
    const Server& server;
    bool accepted;
  } cases[] = {
      {"no routing: a self-signed server is refused", std::nullopt, trusted, false},
      {"routed host with its certificate", trust(cert, {"127.0.0.1"}), trusted, true},
      {"routed host with another certificate", trust(cert, {"127.0.0.1"}), stranger, false},
      {"the certificate is not trusted for hosts not routed", trust(cert, {"plenfold.example"}), trusted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CurlHttpClient client(runtime, c.routing);
    auto a = call(client, get(c.server.url("/hello")));
    EXPECT_EQ(static_cast<bool>(a.result), c.accepted) << (a.result ? "" : a.result.error());
    if (!c.accepted && !a.result) {
      EXPECT_NE(a.result.error().find("SSL"), std::string::npos) << a.result.error();
    }
  }
}

// The routed name can be reached only through the proxy, which is given the server's port; the
// wildcard certificate covers that name.
TEST_F(CurlHttp, RoutedHostsGoThroughTheProxyAndOthersDoNot) {
  TestCert service{"DNS:*.apps.plenfold.example,DNS:plenfold.example"};
  Server server(service);
  ConnectProxy proxy(server.port());
  CurlHttpClient client(runtime, trust(service, {"apps.plenfold.example", "plenfold.example"},
                                       "http://127.0.0.1:" + std::to_string(proxy.port())));
  auto a = call(client, get("https://demo.apps.plenfold.example/hello"));
  ASSERT_TRUE(a.result) << a.result.error();
  EXPECT_EQ(a.result->status, 200);
  EXPECT_EQ(a.result->body, "hello");
  // Only the final response's headers: not those of the proxy's "200 Connection established".
  EXPECT_FALSE(header(a.result->headers, "proxy-agent"));
  EXPECT_TRUE(header(a.result->headers, "x-multi"));
  // Exactly one tunnel, to the requested name and port 443.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"demo.apps.plenfold.example:443"});

  // Not a routed host, so it goes direct and fails (.invalid never resolves); the proxy sees
  // nothing new.
  auto outside = call(client, get("https://elsewhere.invalid/hello", 3000));
  EXPECT_FALSE(outside.result);
  EXPECT_EQ(proxy.targets().size(), 1u);
}

// Plain http to the capture listener, so the request heads sent can be compared byte for byte, in
// order.
TEST_F(CurlHttp, RequestIsSentAsGivenAndTheAnswerArrivesOnAWorker) {
  testing::HeadCapture capture;
  Server server(cert);
  CurlHttpClient client(runtime, trust(cert, {"127.0.0.1"}));
  client.set_user_agent("Plenfold/0.3.4 (linux)");
  const std::string origin = "http://127.0.0.1:" + std::to_string(capture.port());

  HttpRequest put = get(origin + "/echo");
  put.method = "PUT";
  put.body = "a=1&b=2";
  // Names differing only in case stay as two lines. The empty value goes out as "X-Empty:" through
  // libcurl's "name;" form.
  put.headers = {{"X-Twice", "1"}, {"x-twice", "2"}, {"X-Empty", ""}};
  auto a = call(client, put);
  ASSERT_TRUE(a.result) << a.result.error();
  // done is run through runtime.spawn, so it lands on a worker, not on the test thread blocked in
  // call().
  EXPECT_FALSE(a.on_caller_thread);
  EXPECT_EQ(a.result->status, 200);
  HttpRequest own_agent = get(origin + "/");
  // A caller's own User-Agent replaces the client's, which heads[1] checks.
  own_agent.headers = {{"User-Agent", "mine"}};
  ASSERT_TRUE(call(client, own_agent).result);

  const auto heads = capture.heads();
  ASSERT_EQ(heads.size(), 2u);
  const std::string& h = heads[0];
  EXPECT_EQ(h.rfind("PUT /echo HTTP/1.1\r\n", 0), 0u) << h;
  EXPECT_NE(h.find("\r\nUser-Agent: Plenfold/0.3.4 (linux)\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("\r\nX-Twice: 1\r\nx-twice: 2\r\nX-Empty:\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("\r\nContent-Length: 7\r\n"), std::string::npos) << h;
  EXPECT_EQ(h.find("Content-Type"), std::string::npos) << "no content type is added: " << h;
  EXPECT_EQ(h.find("Expect"), std::string::npos) << h;
  EXPECT_NE(heads[1].find("\r\nUser-Agent: mine\r\n"), std::string::npos) << heads[1];
  EXPECT_EQ(heads[1].find("Plenfold/"), std::string::npos) << heads[1];

  auto hello = call(client, get(server.url("/hello")));
  ASSERT_TRUE(hello.result) << hello.result.error();
  HttpHeaders multi;
  for (const auto& hd : hello.result->headers) {
    if (hd.first == "x-multi") multi.push_back(hd);
  }
  EXPECT_EQ(multi, (HttpHeaders{{"x-multi", "one"}, {"x-multi", "two"}})) << "names lower-cased, one entry per line";

  // A CR LF inside a value, a space in a name and an empty name are each refused by check_header
  // before any connection, as the head count staying at two confirms.
  for (const auto& [name, value] : HttpHeaders{{"X-A", "1\r\nX-Injected: 1"}, {"X A", "1"}, {"", "1"}}) {
    HttpRequest bad = get(origin + "/");
    bad.headers = {{name, value}};
    auto refused = call(client, bad);
    ASSERT_FALSE(refused.result);
    EXPECT_NE(refused.result.error().find("invalid header"), std::string::npos);
  }
  EXPECT_EQ(capture.heads().size(), 2u) << "a refused request sends nothing";
}

}  // namespace
}  // namespace plenfold::fw::gtk
