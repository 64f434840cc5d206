// Idle app windows that sleep, against the same windows all awake. Run on a display, e.g.
//
//   tests/e2e/run-under-xvfb build/dev/bench/app_sleep_compare 5
//
// The demo service runs once, serving its apps and five more plain ones (--more-apps), so that
// ten apps can be open. Per round both sides run (alternating which goes first), each with a
// fresh home and data directory, the ten apps opened one after the other by links from second
// launches, each window focused as a person would:
//   asleep  the idle time fixed at 20 s: the first eight windows lose focus as the next opens
//           and sleep; memory is read with the last two awake. Then Notes, asleep, is opened
//           again: the time from the link to its page's load finishing is "back".
//   awake   the idle time fixed at never; memory is read with all ten awake. Notes is the
//           last one opened: the time from the link to its page's load finishing is "open".
// Memory is PSS (/proc/<pid>/smaps_rollup) summed over the program and every process under it
// (its web processes and the network process), read 3 s after the last page loaded.
// Medians and the ratios at the end (targets: memory ≤ 0.35×, back ≤ 1.2× a fresh open).

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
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

constexpr int kMoreApps = 5;
constexpr const char* kIdleSeconds = "20";
// Notes first: it is one of the eight that sleep, and the one brought back.
const std::vector<std::string> kApps = {"notes",  "timer",  "photo-booth", "links",  "tap-tiles",
                                        "more-1", "more-2", "more-3",      "more-4", "more-5"};
constexpr std::size_t kAsleep = 8;

std::string app_page(const std::string& slug) { return "https://" + slug + ".apps.plenfold.example/?from=shell"; }

double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The process and every process under it.
std::set<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
      std::string stat((std::istreambuf_iterator<char>(in)), {});
      // The name may hold spaces and parentheses: the fields go on after the last ')'.
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    ::closedir(d);
  }
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (tree.count(ppid) && tree.insert(pid).second) grew = true;
    }
  }
  return tree;
}

double pss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0;
}

std::string process_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Pages keep painting a little after their load: both sides are read 3 s after their last one.
// Where the memory is goes to `where`: per process name, how many and their PSS.
double settled_tree_pss_mb(pid_t root, std::string& where) {
  std::this_thread::sleep_for(3s);
  double total = 0;
  std::map<std::string, std::pair<int, double>> by_name;
  for (pid_t p : process_tree(root)) {
    const double mb = pss_mb(p);
    total += mb;
    auto& [n, sum] = by_name[process_name(p)];
    ++n;
    sum += mb;
  }
  char part[128];
  for (const auto& [name, v] : by_name) {
    std::snprintf(part, sizeof part, "%s%s %d× %.1f MB", where.empty() ? "" : ", ", name.c_str(), v.first, v.second);
    where += part;
  }
  return total;
}

struct Service {
  std::unique_ptr<Program> program;
  std::string proxy;
  std::string ca;
};

// The demo catalog with the more-N apps added (each like Notes, under its own name, as the
// service lists them), kept in the shell's data directory as the launcher would have kept it.
bool keep_catalog(const std::filesystem::path& data) {
  auto body = plenfold::demo::demo_catalog_body(plenfold::demo::configured_hosts());
  if (!body) return false;
  auto catalog = nlohmann::json::parse(*body);
  nlohmann::json notes;
  for (const auto& e : catalog["entries"]) {
    if (e.value("slug", "") == "notes") notes = e;
  }
  if (notes.is_null()) return false;
  for (int i = 1; i <= kMoreApps; ++i) {
    auto e = notes;
    const std::string slug = "more-" + std::to_string(i);
    e["slug"] = slug;
    e["name"] = "More " + std::to_string(i);
    if (e.contains("icon")) e["icon"] = "https://" + slug + ".apps.plenfold.example/icon-192.png";
    catalog["entries"].push_back(e);
  }
  std::ofstream(data / "catalog-cache.json") << nlohmann::json{{"body", catalog.dump()},
                                                               {"etag", nullptr},
                                                               {"fetched_at_ms", 0},
                                                               {"max_age_s", 0},
                                                               {"swr_s", 0}}
                                                    .dump();
  return true;
}

struct Run {
  std::map<std::string, std::string> env;
  std::unique_ptr<Program> shell;

  // Opens the app by a link from a second launch and waits for its page to load (the n-th
  // load of that address in this run); answers the milliseconds from the link's arrival.
  std::optional<double> open(const std::string& slug, std::size_t nth) {
    const std::string link = "plenfold://open/" + slug;
    const std::size_t links = shell->count("second launch: " + link);
    Program again(PLENFOLD_SHELL_BIN, {link}, env);
    if (!shell->wait_lines("second launch: " + link, links + 1, 60s)) return std::nullopt;
    const auto t0 = Clock::now();
    if (!shell->wait_lines("window " + slug + " loaded " + app_page(slug), nth, 90s)) return std::nullopt;
    const double ms = since(t0);
    (void)again.wait_exit(30s);
    return ms;
  }
  // The person clicks into the app's window: it takes the focus, the one before loses it.
  bool focus(const std::string& slug) {
    Program x("/usr/bin/env",
              {"xdotool", "search", "--sync", "--onlyvisible", "--classname", "^plenfold-" + slug + "$", "windowfocus",
               "--sync"},
              env);
    return x.wait_exit(60s) == 0;
  }
};

struct Sample {
  std::string where;  // the memory by process name
  double pss_mb = -1;
  double base_mb = -1;  // the program with its launcher alone, before any app opened
  double ms = -1;  // asleep: back; awake: a fresh open
};

std::optional<Sample> run_side(const std::filesystem::path& root, const Service& service, bool asleep) {
  Run r;
  r.env = plenfold::e2e::fresh_person_env(root);
  r.env["PLENFOLD_DEV_PROXY"] = service.proxy;
  r.env["PLENFOLD_DEV_CA"] = service.ca;
  r.env["PLENFOLD_HIBERNATE_SECONDS"] = asleep ? kIdleSeconds : "0";
  if (!keep_catalog(root / "data")) return std::nullopt;
  r.shell = std::make_unique<Program>(PLENFOLD_SHELL_BIN, std::vector<std::string>{}, r.env);
  auto failed = [&](const std::string& what) -> std::optional<Sample> {
    std::fprintf(stderr, "%s:\n%s", what.c_str(), r.shell->output().c_str());
    (void)r.shell->terminate();
    return std::nullopt;
  };
  if (!r.shell->wait_line("window _launcher loaded", 90s)) return failed("the launcher did not load");
  // Awake, Notes goes last: its open is the fresh open that "back" is set against.
  std::vector<std::string> order = kApps;
  if (!asleep) std::rotate(order.begin(), order.begin() + 1, order.end());
  Sample s;
  std::string base_where;
  s.base_mb = settled_tree_pss_mb(r.shell->pid(), base_where);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto ms = r.open(order[i], 1);
    if (!ms) return failed(order[i] + " did not open");
    if (!asleep && order[i] == "notes") s.ms = *ms;
    if (!r.focus(order[i])) return failed(order[i] + " could not be focused");
    // The eighth app loses the focus to the ninth; then all eight sleep before the tenth opens,
    // which leaves the ninth awake (its idle time has just begun) beside the tenth.
    if (asleep && i == kAsleep) {
      for (std::size_t k = 0; k < kAsleep; ++k) {
        if (!r.shell->wait_line("app-host: window " + order[k] + " hibernated", 60s)) {
          return failed(order[k] + " did not sleep");
        }
      }
    }
  }
  s.pss_mb = settled_tree_pss_mb(r.shell->pid(), s.where);
  if (asleep) {
    if (r.shell->count(" hibernated") != kAsleep) return failed("not exactly eight windows slept when memory was read");
    const auto back = r.open("notes", 2);
    if (!back) return failed("notes did not come back");
    if (!r.shell->saw("app-host: window notes woke")) return failed("notes did not wake");
    s.ms = *back;
  }
  (void)r.shell->terminate();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmpl[] = "/tmp/pf-appsleep-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(tmpl);
  std::map<std::string, std::string> service_env;
  if (const char* path = std::getenv("PATH")) service_env["PATH"] = path;
  Service service;
  service.program = std::make_unique<Program>(
      PLENFOLD_DEMO_SERVICE_BIN,
      std::vector<std::string>{"--dir", (root / "demo").string(), "--port", "0", "--print-ready", "--more-apps",
                               std::to_string(kMoreApps)},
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

  std::vector<double> asleep_pss, awake_pss, back_ms, open_ms, asleep_apps, awake_apps;
  std::printf("%-4s %-7s %12s %14s\n", "run", "side", "PSS", "notes shown");
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool asleep = (i + k) % 2 == 1;
      const auto dir = root / ("run-" + std::to_string(i) + (asleep ? "-asleep" : "-awake"));
      const auto s = run_side(dir, service, asleep);
      std::filesystem::remove_all(dir);
      if (!s) return 1;
      std::printf("%-4d %-7s %9.1f MB %8.0f ms %s\n", i + 1, asleep ? "asleep" : "awake", s->pss_mb, s->ms,
                  asleep ? "(back)" : "(fresh open)");
      std::printf("     (%s)\n", s->where.c_str());
      std::fflush(stdout);
      (asleep ? asleep_pss : awake_pss).push_back(s->pss_mb);
      (asleep ? asleep_apps : awake_apps).push_back(s->pss_mb - s->base_mb);
      (asleep ? back_ms : open_ms).push_back(s->ms);
    }
  }
  (void)service.program->terminate();
  std::filesystem::remove_all(root);
  std::printf("\nmedians of %d runs\n", runs);
  std::printf("awake   10 apps awake: PSS %.1f MB; Notes opened fresh in %.0f ms\n", median(awake_pss), median(open_ms));
  std::printf("asleep  8 of 10 asleep: PSS %.1f MB; Notes back from sleep in %.0f ms\n", median(asleep_pss),
              median(back_ms));
  std::printf("asleep / awake: PSS %.2f (target 0.35), back / fresh open %.2f (target 1.20)\n",
              median(asleep_pss) / median(awake_pss), median(back_ms) / median(open_ms));
  // What the ten apps add to the program with its launcher alone (the same start on each side).
  std::printf("the apps' own PSS: awake %.1f MB, asleep %.1f MB, asleep / awake %.2f\n", median(awake_apps),
              median(asleep_apps), median(asleep_apps) / median(awake_apps));
  return 0;
}
