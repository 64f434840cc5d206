// Start-up of the shell against its baseline, a bare WebKitGTK window loading the same
// launcher page (bench/bare_webkit.c). Run on a display, e.g.
//
//   tests/e2e/run-under-xvfb build/dev/bench/gtk_startup_compare 9
//
// Each run starts both programs (alternating which goes first) with fresh home and data
// directories and reports, from process start:
//   bare   load finished
//   shell  first answered command (the launcher's shell_info) and load finished
// and the UI process's peak RSS (VmHWM) once the page has loaded. Medians at the end.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "program.hpp"

namespace {

using plenfold::e2e::Clock;
using plenfold::e2e::Program;

struct Sample {
  double first_answer_ms = -1;
  double load_ms = -1;
  double peak_mb = -1;
};

double peak_rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

double since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::optional<Sample> run_one(bool shell) {
  char tmpl[] = "/tmp/pf-startup-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(tmpl);
  const auto env = plenfold::e2e::fresh_person_env(root);
  Sample s;
  const auto t0 = Clock::now();
  std::optional<Sample> out;
  if (shell) {
    Program p(PLENFOLD_SHELL_BIN, {}, env);
    if (p.wait_line("ipc _launcher plugin:app-host|shell_info answered")) {
      s.first_answer_ms = since(t0);
      if (p.wait_line("window _launcher loaded")) {
        s.load_ms = since(t0);
        s.peak_mb = peak_rss_mb(p.pid());
        out = s;
      }
    }
    if (!out) std::fprintf(stderr, "the shell did not get ready:\n%s", p.output().c_str());
    (void)p.terminate();
  } else {
    Program p(BARE_WEBKIT_BIN, {LAUNCHER_BUNDLE_DIR}, env);
    if (p.wait_line("bare: load-finished")) {
      s.load_ms = since(t0);
      s.peak_mb = peak_rss_mb(p.pid());
      out = s;
    } else {
      std::fprintf(stderr, "the bare window did not load:\n%s", p.output().c_str());
    }
    (void)p.terminate();
  }
  std::filesystem::remove_all(root);
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<double> bare_load, bare_rss, shell_answer, shell_load, shell_rss;
  std::printf("%-4s %-6s %14s %12s %10s\n", "run", "what", "first answer", "loaded", "peak RSS");
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool shell = (i + k) % 2 == 1;
      const auto s = run_one(shell);
      if (!s) return 1;
      std::printf("%-4d %-6s %11.0f ms %9.0f ms %7.1f MB\n", i + 1, shell ? "shell" : "bare", s->first_answer_ms,
                  s->load_ms, s->peak_mb);
      if (shell) {
        shell_answer.push_back(s->first_answer_ms);
        shell_load.push_back(s->load_ms);
        shell_rss.push_back(s->peak_mb);
      } else {
        bare_load.push_back(s->load_ms);
        bare_rss.push_back(s->peak_mb);
      }
    }
  }
  std::printf("\nmedians of %d runs\n", runs);
  std::printf("bare   loaded %.0f ms, peak RSS %.1f MB\n", median(bare_load), median(bare_rss));
  std::printf("shell  first answered command %.0f ms, loaded %.0f ms, peak RSS %.1f MB\n", median(shell_answer),
              median(shell_load), median(shell_rss));
  std::printf("shell / bare: first answer %.2f, loaded %.2f, peak RSS %.2f\n", median(shell_answer) / median(bare_load),
              median(shell_load) / median(bare_load), median(shell_rss) / median(bare_rss));
  return 0;
}
