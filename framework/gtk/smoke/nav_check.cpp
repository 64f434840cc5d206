// A program on the GTK backend that checks, in real windows, that a window with a navigation
// policy decides each top-level load before its request leaves.
//
// It serves the pages itself: an HTTPS server (a certificate made for this run with the
// openssl tool, allowed for the test's host names) behind a small HTTP proxy that the
// webviews are pointed at, so any host name reaches it. Both log every request they get.
// It prints "check <name>: ok" or "…: FAILED" per check, then "navcheck: passed" or
// "navcheck: failed <n>", and exits with status 0 only when every check held.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/frame_guard.hpp"
#include "plenfold/framework/gtk.hpp"

namespace pf = plenfold::fw;
using plenfold::NavigationPolicy;
using plenfold::NavigationWindowKind;

namespace {

constexpr const char* kApps = "apps.plenfold.test";
constexpr const char* kService = "plenfold.test";
const std::vector<std::string> kHosts = {"notes.apps.plenfold.test", "tasks.apps.plenfold.test", "plenfold.test",
                                         "www.plenfold.test",        "video.test",               "localhost"};

void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Lines reported by the servers, the hooks and the pages, waited for with a deadline.
class Log {
 public:
  void put(const std::string& line) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      lines_.push_back(line);
    }
    say("navcheck: " + line);
    cv_.notify_all();
  }
  bool wait(const std::string& line, int seconds = 20) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(seconds), [&] { return count_locked(line) != 0; });
  }
  std::size_t count(const std::string& prefix) {
    std::lock_guard<std::mutex> lk(mu_);
    return count_locked(prefix);
  }

 private:
  std::size_t count_locked(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

struct Checks {
  void expect(const std::string& name, bool ok, const std::string& detail = "") {
    say("check " + name + ": " + (ok ? "ok" : "FAILED") + (detail.empty() ? "" : " (" + detail + ")"));
    if (!ok) ++failures;
  }
  int failures = 0;
};

// --- the pages ---------------------------------------------------------------------------------

constexpr const char* kStartPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>start</title></head><body>
<iframe src="https://video.test/embed"></iframe>
<form method="post" action="https://tasks.apps.plenfold.test/submit"><input name="secret" value="s3"></form>
</body></html>
)";

// The embedded page moves itself on, to an address the window itself may not load: an iframe
// of another origin navigates freely.
constexpr const char* kEmbedPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body>embed
<script>setTimeout(() => { location.href = 'https://www.plenfold.test/framed'; }, 0);</script></body></html>
)";

// A page that asks for the location from a frame of another site it delegated it to, then,
// once the frame has its answer, from itself.
constexpr const char* kDevicesPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>devices</title></head><body>
<iframe allow="geolocation" src="https://video.test/ask"></iframe>
<script>
window.addEventListener('message', () => {
  navigator.geolocation.getCurrentPosition(() => fetch('/seen/top-allowed'), (e) => fetch('/seen/top-refused-' + e.code));
});
</script></body></html>
)";
constexpr const char* kAskPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body>asks
<script>
navigator.geolocation.getCurrentPosition(
  () => { fetch('/seen/frame-allowed'); parent.postMessage('done', '*'); },
  (e) => { fetch('/seen/frame-refused-' + e.code); parent.postMessage('done', '*'); });
</script></body></html>
)";

// Every other page reports that it runs (a request that is not a document's).
constexpr const char* kReportScript = "<script>fetch('/seen' + location.pathname);</script>";

std::string host_of(const httplib::Request& req) {
  std::string h = req.get_header_value("Host");
  return h.substr(0, h.find(':'));
}

void serve_https(httplib::SSLServer& server, Log& log) {
  auto handle = [&log](const httplib::Request& req, httplib::Response& res) {
    const std::string host = host_of(req);
    log.put("hit " + req.method + " " + host + " " + req.path);
    if (host == "notes.apps.plenfold.test" && req.path == "/redirect") {
      res.set_redirect("https://www.plenfold.test/after-redirect", 302);
      return;
    }
    if (req.path == "/start") return res.set_content(kStartPage, "text/html");
    if (req.path == "/embed") return res.set_content(kEmbedPage, "text/html");
    if (req.path == "/devices") return res.set_content(kDevicesPage, "text/html");
    if (req.path == "/ask") return res.set_content(kAskPage, "text/html");
    res.set_content("<!doctype html><title>" + req.path + "</title>page " + req.path + kReportScript, "text/html");
  };
  server.Get(".*", handle);
  server.Post(".*", handle);
}

// --- the proxy ----------------------------------------------------------------------------------

int listen_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// One client of the proxy: CONNECT tunnels to the HTTPS server; anything else (plain http) is
// logged and answered 502.
void proxy_client(int client, int https_port, Log& log) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return (void)::close(client);
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  if (line.rfind("CONNECT ", 0) != 0) {
    log.put("proxy " + line);
    const char* answer = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(client, answer, std::strlen(answer));
    return (void)::close(client);
  }
  const int upstream = connect_loopback(https_port);
  const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (upstream < 0 || !send_all(client, ok, std::strlen(ok))) {
    if (upstream >= 0) ::close(upstream);
    return (void)::close(client);
  }
  const std::string rest = head.substr(head.find("\r\n\r\n") + 4);
  if (!rest.empty()) send_all(upstream, rest.data(), rest.size());
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) <= 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!fds[i].revents) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      done = n <= 0 || !send_all(fds[1 - i].fd, buf, static_cast<std::size_t>(n));
    }
    if (done) break;
  }
  ::close(upstream);
  ::close(client);
}

// --- the webviews' routing -----------------------------------------------------------------------

WebKitWebView* view_in(GtkWidget* w) {
  if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = kids; l && !found; l = l->next) found = view_in(GTK_WIDGET(l->data));
  g_list_free(kids);
  return found;
}

// Main thread: points the backend's web context at the proxy and allows the run's certificate
// for the test's hosts.
bool route_webviews(int proxy_port, const std::string& cert_pem) {
  WebKitWebView* view = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !view; l = l->next) view = view_in(GTK_WIDGET(l->data));
  g_list_free(all);
  if (!view) return false;
  WebKitWebContext* context = webkit_web_view_get_context(view);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_port);
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  GError* err = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_pem(cert_pem.c_str(), -1, &err);
  if (!cert) {
    say("navcheck: the certificate is not usable: " + std::string(err ? err->message : "?"));
    g_clear_error(&err);
    return false;
  }
  for (const auto& h : kHosts) webkit_web_context_allow_tls_certificate_for_host(context, cert, h.c_str());
  g_object_unref(cert);
  return true;
}

// --- the checks ----------------------------------------------------------------------------------

pf::WindowParams policy_window(Log& log, std::string label, std::string url, NavigationPolicy policy) {
  pf::WindowParams w;
  w.label = label;
  w.url = std::move(url);
  w.title = label;
  w.size = {640, 480};
  w.navigation_policy = std::move(policy);
  w.on_navigation = [&log, label](const std::string& url) {
    log.put("told " + label + " " + url);
    return true;
  };
  w.on_new_window = [&log, label](const std::string& url) { log.put("new-window " + label + " " + url); };
  return w;
}

// Asks `pred` again every tenth of a second until it holds or `seconds` have passed: a real
// page settles on its own time.
bool eventually(const std::function<bool()>& pred, int seconds = 15) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::mutex mu;
  std::condition_variable never;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::unique_lock<std::mutex> lk(mu);
    never.wait_for(lk, std::chrono::milliseconds(100));
  }
  return true;
}

std::optional<std::string> page_href(pf::Backend& b, const std::string& label) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> out;
  bool done = false;
  b.eval_script_with_answer(label, "location.href", [&](plenfold::Result<std::string> r) {
    std::lock_guard<std::mutex> lk(mu);
    if (r) out = *r;
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(mu);
  cv.wait_for(lk, std::chrono::seconds(15), [&] { return done; });
  return out;
}

int run_checks(pf::Backend& b, Log& log, int proxy_port, const std::string& cert_pem) {
  Checks c;
  bool routed = false;
  b.run_on_main_sync([&] { routed = route_webviews(proxy_port, cert_pem); });
  c.expect("webviews-routed", routed);
  if (!routed) return c.failures;

  const NavigationPolicy notes{NavigationWindowKind::kApp, "notes", kApps, kService, false, ""};
  const std::string start = "https://notes.apps.plenfold.test/start";
  c.expect("app-window-created", static_cast<bool>(b.create_window(policy_window(log, "notes", start, notes))));
  c.expect("own-page-loads", log.wait("hit GET notes.apps.plenfold.test /start"));
  c.expect("iframe-of-another-origin-loads", log.wait("hit GET video.test /embed"));
  c.expect("iframe-navigates-freely", log.wait("hit GET www.plenfold.test /framed"));
  c.expect("iframe-never-judged", log.count("told notes https://video.test") == 0 &&
                                      log.count("told notes https://www.plenfold.test/framed") == 0);

  // Each refused step: the hook hears of the address, and the server never got the request.
  auto diverted = [&](const std::string& name, const std::string& script, const std::string& told,
                      const std::string& never) {
    (void)b.eval_script("notes", script);
    const bool heard = log.wait("told notes " + told);
    c.expect(name + "-told", heard, told);
    c.expect(name + "-never-requested", heard && log.count(never) == 0, never);
  };
  diverted("refused-address", "location.href = 'https://www.plenfold.test/refused';",
           "https://www.plenfold.test/refused", "hit GET www.plenfold.test /refused");
  diverted("redirect-to-refused", "location.href = '/redirect';", "https://www.plenfold.test/after-redirect",
           "hit GET www.plenfold.test /after-redirect");
  c.expect("redirect-first-hop-requested", log.count("hit GET notes.apps.plenfold.test /redirect") == 1);
  diverted("form-post-to-other-app", "document.forms[0].submit();", "https://tasks.apps.plenfold.test/submit",
           "hit POST tasks.apps.plenfold.test /submit");
  diverted("sign-in", "location.href = 'https://plenfold.test/api/auth/oauth2/authorize?client_id=notes';",
           "https://plenfold.test/api/auth/oauth2/authorize?client_id=notes",
           "hit GET plenfold.test /api/auth/oauth2/authorize");
  diverted("plain-http", "location.href = 'http://notes.apps.plenfold.test/plain';",
           "http://notes.apps.plenfold.test/plain", "proxy");
  diverted("outside-site", "location.href = 'https://video.test/top';", "https://video.test/top",
           "hit GET video.test /top");
  diverted("top-level-blank", "location.href = 'about:blank';", "about:blank", "never-a-request");
  (void)eventually([&] { return page_href(b, "notes") == std::optional<std::string>("\"" + start + "\""); });
  c.expect("refusals-keep-the-page", page_href(b, "notes") == std::optional<std::string>("\"" + start + "\""),
           page_href(b, "notes").value_or("no answer"));
  c.expect("nothing-reached-the-other-app-or-the-service",
           log.count("hit POST tasks") == 0 && log.count("hit GET plenfold.test") == 0);

  // The program's own navigate() is judged the same way.
  (void)b.navigate("notes", "https://www.plenfold.test/by-host");
  c.expect("host-navigation-told", log.wait("told notes https://www.plenfold.test/by-host"));
  c.expect("host-navigation-never-requested", log.count("hit GET www.plenfold.test /by-host") == 0);

  // A page of the app's own stays, and the hook hears nothing of it.
  (void)b.eval_script("notes", "location.href = '/second';");
  c.expect("own-page-stays", log.wait("hit GET notes.apps.plenfold.test /seen/second"));
  c.expect("own-page-not-told", log.count("told notes https://notes.apps.plenfold.test/second") == 0);
  (void)b.eval_script("notes", "location.href = 'https://www.plenfold.test/after-second';");
  c.expect("refused-after-stay", log.wait("told notes https://www.plenfold.test/after-second") &&
                                     log.count("hit GET www.plenfold.test /after-second") == 0);

  // A frame of another site the app delegated the location to is refused without the
  // permission hook hearing of it; the app's own page still asks.
  {
    auto w = policy_window(log, "devices", "https://notes.apps.plenfold.test/devices", notes);
    w.frame_scripts.emplace_back(plenfold::frame_guard_script());
    w.on_permission = [&log](std::shared_ptr<pf::PermissionRequest> r) {
      log.put(std::string("asked ") + pf::permission_kind_name(r->kind()));
      r->deny();
    };
    c.expect("devices-window-created", static_cast<bool>(b.create_window(std::move(w))));
    c.expect("frame-of-another-site-refused", log.wait("hit GET video.test /seen/frame-refused-1"));
    c.expect("own-page-asks", log.wait("asked geolocation") && log.wait("hit GET notes.apps.plenfold.test /seen/top-refused-1"));
    c.expect("frame-never-asked", log.count("asked") == 1 && log.count("hit GET video.test /seen/frame-allowed") == 0);
  }

  // A second window whose first address is refused never requests it.
  c.expect("refused-first-address-window",
           static_cast<bool>(b.create_window(policy_window(log, "tasks", "https://www.plenfold.test/first", notes))));
  c.expect("refused-first-address-told", log.wait("told tasks https://www.plenfold.test/first"));
  c.expect("refused-first-address-never-requested", log.count("hit GET www.plenfold.test /first") == 0);

  // A cross-site move (the launcher's local origin to its https form) may hand the page to a
  // new web process, which must know the window's policy before its first request.
  const NavigationPolicy launcher{NavigationWindowKind::kLauncher, "", kApps, kService, false, b.asset_origin()};
  c.expect("launcher-window-created", static_cast<bool>(b.create_window(
                                          policy_window(log, "local", b.asset_origin() + "/index.html", launcher))));
  c.expect("launcher-local-page-runs", log.wait("asset /report.js"));
  (void)b.eval_script("local", "location.href = 'https://localhost/one';");
  c.expect("launcher-cross-site-stays", log.wait("hit GET localhost /seen/one"));
  c.expect("launcher-cross-site-not-told", log.count("told local") == 0);
  (void)b.eval_script("local", "location.href = 'https://www.plenfold.test/from-local';");
  c.expect("moved-page-refusal-told", log.wait("told local https://www.plenfold.test/from-local"));
  c.expect("moved-page-refusal-never-requested", log.count("hit GET www.plenfold.test /from-local") == 0);
  return c.failures;
}

// With no navigation extension in the web process, a window with a policy loads nothing: it
// shows the program's own page, and neither its first address, a page's move nor the program's
// own navigate() sends a request.
int run_checks_without_extension(pf::Backend& b, Log& log, int proxy_port, const std::string& cert_pem) {
  Checks c;
  bool routed = false;
  b.run_on_main_sync([&] { routed = route_webviews(proxy_port, cert_pem); });
  c.expect("webviews-routed", routed);
  if (!routed) return c.failures;
  const NavigationPolicy notes{NavigationWindowKind::kApp, "notes", kApps, kService, false, ""};
  c.expect("app-window-created", static_cast<bool>(b.create_window(
                                     policy_window(log, "notes", "https://notes.apps.plenfold.test/start", notes))));
  std::optional<std::string> text;
  const auto shows_refusal = [&] {
    text.reset();
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    b.eval_script_with_answer("notes", "document.body ? document.body.innerText : ''", [&](plenfold::Result<std::string> r) {
      std::lock_guard<std::mutex> lk(mu);
      if (r) text = *r;
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(mu);
    cv.wait_for(lk, std::chrono::seconds(5), [&] { return done; });
    return text && text->find("cannot open pages") != std::string::npos;
  };
  (void)eventually(shows_refusal);
  c.expect("the-program-page-shows", text && text->find("cannot open pages") != std::string::npos,
           text.value_or("no answer"));
  (void)b.eval_script("notes", "location.href = 'https://notes.apps.plenfold.test/moved';");
  (void)b.navigate("notes", "https://notes.apps.plenfold.test/navigated");
  // A window without a policy still loads: its request is the marker that the ones above had
  // their chance to leave.
  pf::WindowParams plain;
  plain.label = "plain";
  plain.url = "https://www.plenfold.test/marker";
  c.expect("plain-window-created", static_cast<bool>(b.create_window(plain)));
  c.expect("plain-window-loads", log.wait("hit GET www.plenfold.test /marker"));
  c.expect("nothing-of-the-app-requested", log.count("hit GET notes.apps.plenfold.test") == 0);
  return c.failures;
}

std::string read_file(const std::filesystem::path& p) {
  std::string out;
  if (FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/pf-navcheck-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  // "--no-extension": the web processes look for the extension in an empty folder.
  const bool without_extension = argc > 1 && std::string(argv[1]) == "--no-extension";
  if (without_extension) {
    std::filesystem::create_directory(dir / "no-extension");
    ::setenv("PLENFOLD_WEBEXT_DIR", (dir / "no-extension").c_str(), 1);
  }
  const auto cert = dir / "cert.pem";
  const auto key = dir / "key.pem";
  std::string sans;
  for (const auto& h : kHosts) sans += (sans.empty() ? "DNS:" : ",DNS:") + h;
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                          "/CN=plenfold.test -addext subjectAltName=" + sans + " -keyout '" + key.string() +
                          "' -out '" + cert.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    say("navcheck: the openssl tool could not make a certificate");
    return 1;
  }
  const std::string cert_pem = read_file(cert);

  Log& log = *new Log;  // never destroyed: server threads may still report while the program ends
  auto* https = new httplib::SSLServer(cert.c_str(), key.c_str());
  serve_https(*https, log);
  const int https_port = https->bind_to_any_port("127.0.0.1");
  std::thread([https] { https->listen_after_bind(); }).detach();
  int proxy_port = 0;
  const int proxy_fd = listen_loopback(&proxy_port);
  if (https_port <= 0 || proxy_fd < 0) {
    say("navcheck: the local servers could not start");
    return 1;
  }
  std::thread([proxy_fd, https_port, &log] {
    for (;;) {
      const int client = ::accept4(proxy_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::thread(proxy_client, client, https_port, std::ref(log)).detach();
    }
  }).detach();

  pf::AppParams params;
  params.identifier = "navcheck.plenfold.test";
  params.name = "Plenfold Navigation Check";
  params.link_scheme = "plenfold";
  auto backend = pf::make_gtk_backend(params);
  pf::Backend& b = *backend;
  b.set_assets(
      [&log](const std::string& path) -> std::optional<pf::Asset> {
        log.put("asset " + path);
        if (path == "/report.js") return pf::Asset{"document.title = 'local';", "text/javascript"};
        if (path != "/index.html") return std::nullopt;
        return pf::Asset{"<!doctype html><title>local</title><script src='/report.js'></script>local", "text/html"};
      },
      "default-src 'self'");
  // A window without a policy first: it makes the web context, which is then routed.
  pf::WindowParams first;
  first.label = "first";
  first.url = "about:blank";
  if (auto st = b.create_window(first); !st) {
    say("navcheck: no window: " + st.error());
    return 1;
  }
  std::atomic<int> failures{-1};
  (void)b.runtime().spawn_thread("navcheck", [&] {
    failures = without_extension ? run_checks_without_extension(b, log, proxy_port, cert_pem)
                                 : run_checks(b, log, proxy_port, cert_pem);
    say(failures == 0 ? "navcheck: passed" : "navcheck: failed " + std::to_string(failures.load()));
    b.quit(0);
  });
  const int status = b.run();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return failures == 0 && status == 0 ? 0 : 1;
}
