/*
 * Starts and stops the whole demo service as one unit. start makes or loads the certificates and
 * builds the Site. It reads the server certificate and key back from PEM into an httplib TLS
 * server whose one handler offers each request to analytics, then updates, then the site. The
 * server is bound to a free loopback port and run on its own thread. Last, the CONNECT proxy is
 * opened, which forwards allowed port-443 tunnels to that server. The handler and the server
 * thread hold raw pointers into Impl, so stop must end them before Impl goes.
 */
#include "tools/demo-service/service.hpp"

#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "tools/demo-service/analytics.hpp"
#include "tools/demo-service/certs.hpp"
#include "tools/demo-service/proxy.hpp"
#include "tools/demo-service/site.hpp"

namespace plenfold::demo {
namespace {

// Deleters that let unique_ptr free the OpenSSL objects read during start.
struct FreeKey { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct FreeCert { void operator()(X509* p) const { X509_free(p); } };
struct FreeBio { void operator()(BIO* p) const { BIO_free(p); } };

// Keep-alive connections each hold a worker while they wait; a webview keeps several open
// per host.
constexpr std::size_t kWorkers = 48;

}  // namespace

// Filled in by start step by step. server_thread and proxy are set only once the earlier fields
// are ready, and proxy only after a successful start.
struct DemoService::Impl {
  Certificates certs;
  std::unique_ptr<Site> site;
  std::unique_ptr<AnalyticsIntake> analytics;
  std::unique_ptr<DemoUpdates> updates;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread server_thread;
  std::unique_ptr<ConnectProxy> proxy;
  std::uint16_t tls_port = 0;
  bool stopped = false;
};

DemoService::DemoService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DemoService::~DemoService() { stop(); }

// proxy is set at the end of every successful start, so this is only called on a started service.
std::uint16_t DemoService::proxy_port() const { return impl_->proxy->port(); }
std::uint16_t DemoService::tls_port() const { return impl_->tls_port; }
const std::filesystem::path& DemoService::ca_file() const { return impl_->certs.ca_file; }

std::string DemoService::ready_line() const {
  return json{{"ca", ca_file().string()},
              {"proxy", "127.0.0.1:" + std::to_string(proxy_port())},
              {"proxy_port", proxy_port()},
              {"tls_port", tls_port()}}
      .dump();
}

Result<std::unique_ptr<DemoService>> DemoService::start(const ServiceOptions& options, Hosts hosts) {
  auto impl = std::make_unique<Impl>();
  // Seconds since the epoch, passed to both the certificates and the updates.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto certs = ensure_certificates(options.dir, hosts.certificate_names(), hosts.product, now);
  if (!certs) return fail(certs.error());
  impl->certs = std::move(*certs);

  auto site = Site::make(hosts, options.more_apps);
  if (!site) return fail(site.error());
  impl->site = std::move(*site);

  std::unique_ptr<BIO, FreeBio> cert_bio(
      BIO_new_mem_buf(impl->certs.server_pem.data(), static_cast<int>(impl->certs.server_pem.size())));
  std::unique_ptr<BIO, FreeBio> key_bio(
      BIO_new_mem_buf(impl->certs.server_key_pem.data(), static_cast<int>(impl->certs.server_key_pem.size())));
  std::unique_ptr<X509, FreeCert> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<EVP_PKEY, FreeKey> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // A certificate or key that does not parse back stops start before any server exists.
  if (!cert || !key) return fail("could not read the server certificate back");
  impl->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  if (!impl->server->is_valid()) return fail("could not set up TLS with the server certificate");
  // Each server task queue gets kWorkers threads.
  impl->server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  impl->analytics = std::make_unique<AnalyticsIntake>(hosts.api);
  // Passes the sequence number one past demo_launcher_sequence().
  auto updates = DemoUpdates::make(hosts, demo_update_key_file(), demo_launcher_sequence() + 1, now,
                                   options.launcher_update);
  if (!updates) return fail(updates.error());
  // A shell release is published only when a path is given, and a failure to publish fails start.
  if (!options.shell_release.empty()) {
    if (auto st = (*updates)->publish_shell_release(options.shell_release, options.shell_release_version); !st)
      return fail(st.error());
  }
  impl->updates = std::move(*updates);
  Site* raw_site = impl->site.get();
  AnalyticsIntake* raw_analytics = impl->analytics.get();
  const DemoUpdates* raw_updates = impl->updates.get();
  // Analytics and updates each return true when they answered. The site takes whatever neither
  // claimed.
  auto handler = [raw_site, raw_analytics, raw_updates](const httplib::Request& req, httplib::Response& res) {
    if (raw_analytics->handle(req, res)) return;
    if (raw_updates->handle(req, res)) return;
    raw_site->handle(req, res);
  };
  // Every method and every path goes to the same handler, which dispatches by host itself.
  impl->server->Get(".*", handler)
      .Post(".*", handler)
      .Put(".*", handler)
      .Delete(".*", handler)
      .Options(".*", handler)
      .Patch(".*", handler);
  if (options.log_requests) {
    // Control characters other than the final newline become '?', so a Host header or a path
    // cannot split a log line. The static mutex keeps lines from different workers whole.
    impl->server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
      static std::mutex mutex;
      std::string line = "demo-service: " + std::to_string(res.status) + " " + req.method + " https://" +
                         req.get_header_value("Host") + req.path + " " + std::to_string(res.body.size()) + " bytes\n";
      for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') c = '?';
      }
      std::lock_guard<std::mutex> lock(mutex);
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    });
  }
  // The port is bound here, before the thread starts, so tls_port is known when start returns.
  const int port = impl->server->bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("could not listen on a local port");
  impl->tls_port = static_cast<std::uint16_t>(port);
  httplib::SSLServer* raw_server = impl->server.get();
  impl->server_thread = std::thread([raw_server] { raw_server->listen_after_bind(); });
  // stop() only reaches a server that is running: wait for its loop to start, so a stop
  // right after the ready line cannot leave the loop waiting for a connection forever.
  // The loop marks itself running as its first step.
  while (!impl->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Copied into the lambda, since hosts ends with start while the proxy lives on.
  Hosts allowed = hosts;
  auto proxy = ConnectProxy::start(options.proxy_port, impl->tls_port,
                                   [allowed](std::string_view host, std::uint16_t p) {
                                     // Only port 443 to a host that is_known_host accepts is
                                     // tunnelled.
                                     return p == 443 && allowed.is_known_host(host);
                                   });
  // The running server is stopped and its thread joined before a failed start returns.
  if (!proxy) {
    impl->server->stop();
    impl->server_thread.join();
    return fail(proxy.error());
  }
  impl->proxy = std::move(*proxy);
  return std::unique_ptr<DemoService>(new DemoService(std::move(impl)));
}

// Runs once. The proxy goes first, closing its tunnels, then the server, and its thread is joined
// last.
void DemoService::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  if (impl_->proxy) impl_->proxy->stop();
  if (impl_->server) impl_->server->stop();
  if (impl_->server_thread.joinable()) impl_->server_thread.join();
}

}  // namespace plenfold::demo
