// App windows against their baseline, bare WebKitGTK windows loading the same pages from the
// same local service through the same proxy and certificate authority (bench/bare_webkit.c).
// Run on a display, e.g.
//
//   tests/e2e/run-under-xvfb build/dev/bench/app_window_compare 7
//
// Each run starts the demo service once, then per round both sides (alternating which goes
// first) with fresh home and data directories, and reports:
//   open    shell: from the running shell receiving "plenfold://open/notes" to the app page's
//           load finished; bare: from the toolkit being up to the same page's load finished
//   RSS     the UI process's resident memory 3 s after the launcher and 3 app windows loaded
//           (notes, links, timer); bare: one process with the same 4 pages in 4 windows
// Medians and the shell / bare ratios at the end (targets: open ≤ 1.1×, RSS ≤ 1.1×).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "program.hpp"
#include "tools/demo-service/hosts.hpp"
#include "tools/demo-service/site.hpp"

namespace {

using plenfold::e2e::Clock;
using plenfold::e2e::Program;
using namespace std::chrono_literals;

const std::vector<std::string> kApps = {"notes", "links", "timer"};

std::string app_page(const std::string& slug) { return "https://" + slug + ".apps.plenfold.example/?from=shell"; }

double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Pages keep painting after their load has finished (their backing stores are shared memory
// of the UI process): both sides are read the same time after their last load.
double settled_rss_mb(pid_t pid) {
  std::this_thread::sleep_for(3s);
  return rss_mb(pid);
}

double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Service {
  std::unique_ptr<Program> program;
  std::string proxy;
  std::string ca;
};

std::map<std::string, std::string> fresh_env(const std::filesystem::path& root, const Service& service) {
  auto env = plenfold::e2e::fresh_person_env(root);
  env["PLENFOLD_DEV_PROXY"] = service.proxy;
  env["PLENFOLD_DEV_CA"] = service.ca;
  return env;
}

struct Sample {
  double open_ms = -1;
  double rss_mb = -1;
};

std::optional<Sample> run_shell(const std::filesystem::path& root, const Service& service) {
  const auto env = fresh_env(root, service);
  auto body = plenfold::demo::demo_catalog_body(plenfold::demo::configured_hosts());
  if (!body) return std::nullopt;
  std::ofstream(root / "data" / "catalog-cache.json")
      << nlohmann::json{{"body", *body}, {"etag", nullptr}, {"fetched_at_ms", 0}, {"max_age_s", 0}, {"swr_s", 0}}.dump();
  Program shell(PLENFOLD_SHELL_BIN, {}, env);
  Sample s;
  bool ok = shell.wait_line("window _launcher loaded", 90s);
  for (std::size_t i = 0; ok && i < kApps.size(); ++i) {
    const std::string link = "plenfold://open/" + kApps[i];
    Program again(PLENFOLD_SHELL_BIN, {link}, env);
    ok = shell.wait_line("second launch: " + link, 60s);
    const auto t0 = Clock::now();
    ok = ok && shell.wait_line("window " + kApps[i] + " loaded " + app_page(kApps[i]), 90s);
    if (ok && i == 0) s.open_ms = since(t0);
    (void)again.wait_exit(30s);
  }
  if (ok) s.rss_mb = settled_rss_mb(shell.pid());
  if (!ok) std::fprintf(stderr, "the shell did not open the apps:\n%s", shell.output().c_str());
  (void)shell.terminate();
  return ok ? std::optional<Sample>(s) : std::nullopt;
}

std::optional<Sample> run_bare(const std::filesystem::path& root, const Service& service) {
  const auto env = fresh_env(root, service);
  Sample s;
  {
    Program bare(BARE_WEBKIT_BIN, {"-", "--proxy", service.proxy, "--ca", service.ca, app_page(kApps[0])}, env);
    bool ok = bare.wait_line("bare: ready", 60s);
    const auto t0 = Clock::now();
    ok = ok && bare.wait_line("bare: load-finished " + app_page(kApps[0]), 90s);
    if (!ok) {
      std::fprintf(stderr, "the bare window did not load:\n%s", bare.output().c_str());
      return std::nullopt;
    }
    s.open_ms = since(t0);
    (void)bare.terminate();
  }
  std::vector<std::string> args = {LAUNCHER_BUNDLE_DIR, "--proxy", service.proxy, "--ca", service.ca};
  for (const auto& slug : kApps) args.push_back(app_page(slug));
  Program bare(BARE_WEBKIT_BIN, args, env);
  bool ok = bare.wait_line("bare: load-finished pf-asset://", 90s);
  for (const auto& slug : kApps) ok = ok && bare.wait_line("bare: load-finished " + app_page(slug), 90s);
  if (!ok) {
    std::fprintf(stderr, "the bare windows did not load:\n%s", bare.output().c_str());
    return std::nullopt;
  }
  s.rss_mb = settled_rss_mb(bare.pid());
  (void)bare.terminate();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  char tmpl[] = "/tmp/pf-appwin-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(tmpl);
  std::map<std::string, std::string> service_env;
  if (const char* path = std::getenv("PATH")) service_env["PATH"] = path;
  Service service;
  service.program = std::make_unique<Program>(
      PLENFOLD_DEMO_SERVICE_BIN, std::vector<std::string>{"--dir", (root / "demo").string(), "--port", "0", "--print-ready"},
      service_env);
  if (!service.program->wait_line("\"proxy_port\":", 60s)) {
    std::fprintf(stderr, "the demo service did not start:\n%s", service.program->output().c_str());
    return 1;
  }
  const std::string ready = service.program->first_line_with("\"proxy_port\":");
  std::smatch m;
  if (!std::regex_search(ready, m, std::regex("\"proxy_port\":([0-9]+)"))) return 1;
  service.proxy = "http://127.0.0.1:" + m[1].str();
  if (!std::regex_search(ready, m, std::regex("\"ca\":\"([^\"]+)\""))) return 1;
  service.ca = m[1].str();

  std::vector<double> shell_open, shell_rss, bare_open, bare_rss;
  std::printf("%-4s %-6s %10s %12s\n", "run", "what", "open", "RSS");
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool shell = (i + k) % 2 == 1;
      const auto dir = root / ("run-" + std::to_string(i) + (shell ? "-shell" : "-bare"));
      const auto s = shell ? run_shell(dir, service) : run_bare(dir, service);
      std::filesystem::remove_all(dir);
      if (!s) return 1;
      std::printf("%-4d %-6s %7.0f ms %9.1f MB\n", i + 1, shell ? "shell" : "bare", s->open_ms, s->rss_mb);
      (shell ? shell_open : bare_open).push_back(s->open_ms);
      (shell ? shell_rss : bare_rss).push_back(s->rss_mb);
    }
  }
  (void)service.program->terminate();
  std::filesystem::remove_all(root);
  std::printf("\nmedians of %d runs\n", runs);
  std::printf("bare   open %.0f ms, RSS with 4 pages %.1f MB\n", median(bare_open), median(bare_rss));
  std::printf("shell  open %.0f ms, RSS with the launcher and 3 apps %.1f MB\n", median(shell_open), median(shell_rss));
  std::printf("shell / bare: open %.2f (target 1.10), RSS %.2f (target 1.10)\n", median(shell_open) / median(bare_open),
              median(shell_rss) / median(bare_rss));
  return 0;
}
