// End to end, in real webviews: a backend with development routing loads an app's https
// page from a local server through a tunnelling proxy, trusting exactly the routing's one
// certificate. A page of a routed host whose server shows another certificate is refused
// before any request reaches that server. Exit status 0 when both hold.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "http/test_tls.hpp"
#include "plenfold/framework/gtk.hpp"

namespace {

using plenfold::fw::testing::ConnectProxy;
using plenfold::fw::testing::TestCert;

// HTTPS server on loopback with a given certificate that counts requests to /page. hits is atomic
// because the server thread increments it while the main thread reads it.
class PageServer {
 public:
  explicit PageServer(const TestCert& cert) : srv_(cert.cert.get(), cert.key.get()) {
    srv_.Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("<!doctype html><title>routed</title><p>served locally</p>", "text/html");
    });
    // Binding happens in the constructor, so port() is valid as soon as construction ends, before
    // the proxy below needs it; the destructor's stop() ends listen_after_bind so the join
    // returns.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~PageServer() {
    srv_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::atomic<int> hits{0};

 private:
  httplib::SSLServer srv_;
  int port_ = 0;
  std::thread thread_;
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

int main() {
  namespace fw = plenfold::fw;
  // Same names, different keys: only service's PEM goes to the routing, so stranger's certificate
  // is neither the same certificate nor one that verifies against it.
  const TestCert service{"DNS:*.apps.plenfold.example,DNS:plenfold.example"};
  const TestCert stranger{"DNS:*.apps.plenfold.example,DNS:plenfold.example"};
  PageServer good(service);
  PageServer bad(stranger);
  // CONNECTs to the stranger host go to the bad server, and every other host goes to the good one.
  ConnectProxy proxy(good.port(), {{"stranger.apps.plenfold.example", bad.port()}});

  // Named per process, so runs at the same time do not share webview storage; set before
  // make_gtk_backend, which reads PLENFOLD_DATA_DIR when made.
  const auto dir = std::filesystem::temp_directory_path() / ("pf-routing-e2e-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("PLENFOLD_DATA_DIR", dir.c_str(), 1);

  fw::AppParams params;
  params.identifier = "plenfold-routing-e2e";
  params.name = "routing e2e";
  params.link_scheme = "plenfold-routing-e2e";
  fw::DevRouting routing;
  routing.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  routing.extra_certificate_pem = service.pem;
  routing.hosts = {"plenfold.example", "apps.plenfold.example"};
  params.dev_routing = routing;
  auto backend = fw::make_gtk_backend(params);

  for (const char* label : {"stranger", "demo"}) {
    fw::WindowParams w;
    w.label = label;
    w.title = label;
    w.url = std::string("https://") + label + ".apps.plenfold.example/page";
    if (auto st = backend->create_window(std::move(w)); !st) {
      std::fprintf(stderr, "routing e2e: no window: %s\n", st.error().c_str());
      return 1;
    }
  }

  // Polls the demo page's title until it has loaded and the stranger's tunnel has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The answer callback holds its own reference, so the flag stays alive however late the answer
  // arrives; the answer is only seen by a later poll tick.
  auto loaded = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> poll;
  poll = [&] {
    backend->eval_script_with_answer("demo", "document.title", [loaded](plenfold::Result<std::string> r) {
      // The answer is compared with a quoted string, which shows the title comes back as JSON
      // text.
      if (r && *r == "\"routed\"") *loaded = true;
    });
    // The proxy records "host:port" in ended() once a tunnel closes, which shows the stranger's
    // refused handshake has finished.
    const bool stranger_done = contains(proxy.ended(), "stranger.apps.plenfold.example:443");
    if (*loaded && stranger_done) {
      // bad.hits == 0 shows no HTTP request reached the stranger's server, not even after the
      // refused handshake.
      const bool ok = good.hits >= 1 && bad.hits == 0;
      std::fprintf(stderr, "routing e2e: routed page served %d time(s); stranger served %d time(s)\n",
                   good.hits.load(), bad.hits.load());
      backend->quit(ok ? 0 : 1);
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "routing e2e: gave up: demo page %s, stranger tunnel %s, tunnels asked for %zu\n",
                   *loaded ? "loaded" : "not loaded", stranger_done ? "ended" : "open", proxy.targets().size());
      backend->quit(1);
      return;
    }
    // Reschedules itself every 200 ms until one of the exits above; poll is declared before it is
    // assigned so the lambda can refer to itself.
    backend->runtime().set_timer(200, poll);
  };
  backend->runtime().set_timer(200, poll);
  // Returns the status given to quit() in poll.
  const int status = backend->run();
  backend->shutdown();
  std::filesystem::remove_all(dir);
  return status;
}
