// The launcher's two costs side by side with their baselines, in one run. Run on a display:
//
//   tests/e2e/run-under-xvfb build/dev/bench/launcher_compare [runs]
//
// 1. shell_fetch of a 1 MiB answer from the demo service (through its proxy and certificate
//    authority, as a development build reaches it): the whole host's command on the libcurl
//    client, next to the curl program fetching the same address the same way, and next to one
//    bare libcurl exchange in this process (a new handle, and one handle kept across runs).
//    Targets: shell_fetch ≤ 1.1 × curl and ≤ 1.2 × the bare exchange.
// 1b. 20 small answers in a row: shell_fetch next to 20 exchanges on one kept libcurl handle.
//    Target: ≤ 1.2.
// 2. Start to a rendered grid from a kept 1000-entry catalog: the shell's start until the
//    launcher has put the kept catalog in its page and the next frame starts (its page title
//    turns "Plenfold — ready"), next to the bare WebKitGTK window loading the same page until
//    its load event has fired and the next frame starts (bench/bare_webkit.c).
//    Targets: ≤ 1.1 × the bare window on a quiet machine, ≤ 1.25 × with both cores busy.
//    Each start begins once every process of the one before has ended. `launcher_compare <runs>
//    grid` measures only this.
//
// Medians over the runs, the two sides alternating which goes first.

#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "http/curl_http.hpp"
#include "program.hpp"
#include "tools/hostctl/driver.hpp"

namespace {

using plenfold::e2e::Clock;
using plenfold::e2e::Program;
namespace fs = std::filesystem;

constexpr std::size_t kSampleBytes = 1u << 20;
constexpr int kCatalogEntries = 1000;

double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// --- 1. shell_fetch against curl -------------------------------------------------------------

struct Routing {
  std::string proxy;  // http://127.0.0.1:<port>
  std::string ca_file;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The host on the headless backend with the libcurl client routed to the demo service.
struct Host {
  explicit Host(const Routing& r, const fs::path& dir) {
    plenfold::tools::DriverOptions o;
    o.data_dir = dir;
    driver = std::make_unique<plenfold::tools::Driver>(std::move(o));
    (void)driver->start();
    plenfold::fw::DevRouting routing;
    routing.proxy = r.proxy;
    routing.extra_certificate_pem = read_file(r.ca_file);
    routing.hosts = {driver->shell().host().config().service_host};
    driver->backend().use_http(std::make_unique<plenfold::fw::gtk::CurlHttpClient>(driver->backend().runtime(), routing));
  }
  // One shell_fetch from the launcher; the answer's text (empty when it failed). The clock
  // stops when the answer is there: reading it back is the bench's own work.
  std::string fetch_text(const std::string& url) {
    auto& b = driver->backend();
    auto w = b.window("_launcher");
    if (!w) return {};
    std::promise<plenfold::Result<std::string>> p;
    auto f = p.get_future();
    const plenfold::json req{{"req", {{"url", url}, {"method", "GET"}, {"headers", plenfold::json::array()}}}};
    driver->shell().host().handle_command({"_launcher", "plugin:app-host|shell_fetch", req.dump(), w->id},
                                          [&p](plenfold::Result<std::string> r) { p.set_value(std::move(r)); });
    while (f.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) b.run_until_idle();
    auto r = f.get();
    return r ? std::move(*r) : std::string();
  }
  std::unique_ptr<plenfold::tools::Driver> driver;
};

// The size of an answer's body, or -1.
long long body_size(const std::string& answer) {
  auto parsed = plenfold::json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("body") || !parsed["body"].is_string()) return -1;
  return static_cast<long long>(parsed["body"].get<std::string>().size());
}

// One curl program run; the body's size from its report, or -1.
long long curl_program(const Routing& r, const std::string& url) {
  const std::string cmd = "curl -s -o /dev/null -w '%{size_download}' -x " + r.proxy + " --cacert '" + r.ca_file +
                          "' '" + url + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return -1;
  char buf[64] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  buf[n] = 0;
  return ::pclose(f) == 0 ? std::atoll(buf) : -1;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One bare libcurl exchange in this process: on `reused` when given (its connection kept
// from the last exchange), else on a handle of its own.
long long bare_libcurl(const Routing& r, const std::string& url, CURL* reused = nullptr) {
  CURL* h = reused ? reused : curl_easy_init();
  if (!h) return -1;
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, r.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, r.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(h);
  if (!reused) curl_easy_cleanup(h);
  return rc == CURLE_OK ? static_cast<long long>(body.size()) : -1;
}

// --- 2. start to a rendered grid ---------------------------------------------------------------

// A kept catalog of `n` entries as the shell stores it ("catalog-cache.json").
std::string kept_catalog(int n) {
  plenfold::json entries = plenfold::json::array();
  for (int i = 0; i < n; ++i) {
    const std::string slug = "app-" + std::to_string(i);
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", (i * 2654435761u) & 0xffffff);
    entries.push_back({{"slug", slug},
                       {"name", "App number " + std::to_string(i)},
                       {"description", "A demo app for measuring the launcher, number " + std::to_string(i) + "."},
                       {"icon", "https://" + slug + "." PLENFOLD_APPS_DOMAIN "/icon-192.png"},
                       {"themeColor", colour},
                       {"installable", "standalone"},
                       {"category", i % 5 == 0 ? "game" : i % 3 == 0 ? "tools" : "productivity"},
                       {"device", plenfold::json::array()}});
  }
  const std::string body = plenfold::json{{"entries", entries}}.dump();
  plenfold::ordered_json file;
  file["body"] = body;
  file["etag"] = nullptr;
  file["fetched_at_ms"] = 1767225600000LL;
  file["max_age_s"] = 300;
  file["swr_s"] = 0;
  return file.dump();
}

// The processes a start left behind: a window's web and network processes go on for a second
// or two after the program they served has ended, and come back to this program, their
// subreaper. The next start waits until they are gone, so that it never shares the machine
// with the last one's ending. Any still there after 20 s are killed.
void reap_leftovers() {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    if (pid < 0) return;  // none left
    if (Clock::now() > deadline) {
      for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid()) {
          ::kill(std::atoi(entry.path().filename().c_str()), SIGKILL);
        }
      }
      while (::waitpid(-1, nullptr, 0) > 0) {
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One start; answers the time to the drawn grid (the shell) or to the drawn page (the bare
// window), and in `parsed` the bare window's earlier "load finished" point, when its document
// is parsed but none of its scripts has run yet.
double grid_once(bool shell, double* parsed = nullptr) {
  char tmpl[] = "/tmp/pf-grid-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  auto env = plenfold::e2e::fresh_person_env(root);
  std::ofstream(root / "data" / "catalog-cache.json") << kept_catalog(kCatalogEntries);
  double ms = -1;
  const auto t0 = Clock::now();
  if (shell) {
    Program p(PLENFOLD_SHELL_BIN, {}, env);
    if (p.wait_line("window _launcher title: Plenfold \u2014 ready")) ms = since(t0);
    else std::fprintf(stderr, "the shell did not draw the grid:\n%s", p.output().c_str());
    (void)p.terminate();
  } else {
    Program p(BARE_WEBKIT_BIN, {LAUNCHER_BUNDLE_DIR}, env);
    if (p.wait_line("bare: load-finished") && parsed) *parsed = since(t0);
    if (p.wait_line("bare: drawn")) ms = since(t0);
    else std::fprintf(stderr, "the bare window did not draw its page:\n%s", p.output().c_str());
    (void)p.terminate();
  }
  reap_leftovers();
  fs::remove_all(root);
  return ms;
}

int grid_part(int runs) {
  std::printf("\n2. start to a drawn grid from a kept %d-entry catalog (%d runs)\n", kCatalogEntries, runs);
  // What the starts leave behind comes back to this program (see reap_leftovers).
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<double> t_grid, t_page, t_parsed;
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool shell = (i + k) % 2 == 1;
      double parsed = -1;
      const double ms = grid_once(shell, &parsed);
      if (ms < 0) return 1;
      (shell ? t_grid : t_page).push_back(ms);
      if (!shell) t_parsed.push_back(parsed);
    }
  }
  std::printf("   shell grid drawn %.0f ms, bare window's page drawn %.0f ms (its document parsed at %.0f ms)\n",
              median(t_grid), median(t_page), median(t_parsed));
  std::printf("   shell / bare %.2f (target <= 1.10 on a quiet machine, <= 1.25 with both cores busy)\n",
              median(t_grid) / median(t_page));
  std::printf("   shell / bare's document parsed %.2f (the earlier baseline, before the page's scripts run)\n",
              median(t_grid) / median(t_parsed));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (argc > 2 && std::string(argv[2]) == "grid") return grid_part(runs);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  char tmpl[] = "/tmp/pf-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  auto env = plenfold::e2e::fresh_person_env(root);
  Program demo(PLENFOLD_DEMO_BIN, {"--dir", (root / "demo").string(), "--port", "0", "--print-ready"}, env);
  if (!demo.wait_line("\"proxy_port\":", std::chrono::seconds(30))) {
    std::fprintf(stderr, "the demo service did not start:\n%s", demo.output().c_str());
    return 1;
  }
  const std::string out = demo.output();
  const auto port_at = out.find("\"proxy_port\":") + 13;
  const auto ca_at = out.find("\"ca\":\"") + 6;
  const Routing routing{"http://127.0.0.1:" + out.substr(port_at, out.find_first_not_of("0123456789", port_at) - port_at),
                        out.substr(ca_at, out.find('"', ca_at) - ca_at)};
  // curl and the bare exchange trust what the shell's client trusts for a routed host: the
  // system's certificates with the demo authority appended (loading them is part of each
  // exchange's cost).
  Routing same_trust = routing;
  same_trust.ca_file = (root / "bundle.pem").string();
  {
    std::string system;
    if (CURL* h = curl_easy_init()) {
      char* path = nullptr;
      if (curl_easy_getinfo(h, CURLINFO_CAINFO, &path) == CURLE_OK && path) system = read_file(path);
      curl_easy_cleanup(h);
    }
    if (!system.empty() && system.back() != '\n') system.push_back('\n');
    std::ofstream(same_trust.ca_file) << system << read_file(routing.ca_file);
  }
  const std::string url = std::string(PLENFOLD_API_ORIGIN) + "/v1/sample?bytes=" + std::to_string(kSampleBytes);

  std::printf("1. a %zu-byte answer from the demo service (%d runs)\n", kSampleBytes, runs);
  Host host(routing, root / "host");
  std::vector<double> t_shell, t_curl, t_bare, t_kept;
  // The fourth side: one libcurl handle kept across runs, its connection warm as shell_fetch's is.
  CURL* kept_handle = curl_easy_init();
  if (bare_libcurl(same_trust, url, kept_handle) != static_cast<long long>(kSampleBytes)) return 1;
  if (host.fetch_text(url).empty()) return 1;
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 4; ++k) {
      const int which = (i + k) % 4;
      long long got = -1;
      double ms = 0;
      const auto t0 = Clock::now();
      if (which == 0) {
        const std::string answer = host.fetch_text(url);
        ms = since(t0);
        got = body_size(answer);
      } else {
        got = which == 1   ? curl_program(same_trust, url)
              : which == 2 ? bare_libcurl(same_trust, url)
                           : bare_libcurl(same_trust, url, kept_handle);
        ms = since(t0);
      }
      if (got != static_cast<long long>(kSampleBytes)) {
        std::fprintf(stderr, "fetch %d answered %lld bytes\n", which, got);
        return 1;
      }
      (which == 0 ? t_shell : which == 1 ? t_curl : which == 2 ? t_bare : t_kept).push_back(ms);
    }
  }
  std::printf("   shell_fetch %.1f ms, curl %.1f ms, libcurl alone %.1f ms\n", median(t_shell), median(t_curl),
              median(t_bare));
  curl_easy_cleanup(kept_handle);
  std::printf("   libcurl on one kept handle %.1f ms\n", median(t_kept));
  std::printf("   shell_fetch / curl %.2f (target <= 1.10), shell_fetch / libcurl alone %.2f (target <= 1.20), "
              "shell_fetch / kept handle %.2f\n",
              median(t_shell) / median(t_curl), median(t_shell) / median(t_bare), median(t_shell) / median(t_kept));

  // 20 small answers in a row: shell_fetch next to 20 exchanges on one libcurl handle that
  // keeps its connection.
  const std::string small = std::string(PLENFOLD_API_ORIGIN) + "/v1/sample?bytes=512";
  std::printf("\n1b. 20 answers of 512 bytes in a row (%d runs)\n", runs);
  std::vector<double> t_shell20, t_handle20;
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool shell = (i + k) % 2 == 0;
      CURL* kept = shell ? nullptr : curl_easy_init();
      const auto t0 = Clock::now();
      for (int n = 0; n < 20; ++n) {
        const long long got = shell ? body_size(host.fetch_text(small)) : bare_libcurl(same_trust, small, kept);
        if (got != 512) {
          std::fprintf(stderr, "small fetch %s answered %lld bytes\n", shell ? "shell" : "libcurl", got);
          return 1;
        }
      }
      (shell ? t_shell20 : t_handle20).push_back(since(t0));
      if (kept) curl_easy_cleanup(kept);
    }
  }
  std::printf("   shell_fetch x20 %.1f ms, one libcurl handle x20 %.1f ms, ratio %.2f (target <= 1.20)\n",
              median(t_shell20), median(t_handle20), median(t_shell20) / median(t_handle20));
  (void)demo.terminate();

  if (grid_part(runs) != 0) return 1;
  fs::remove_all(root);
  curl_global_cleanup();
  return 0;
}
