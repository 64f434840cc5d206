// Verifying a 5 MiB launcher bundle file: this program's minisign verification against the
// `minisign -V` command, each as a process of its own that reads the key, the file and the
// signature from disk and answers with its exit status. Rounds alternate which side goes
// first; medians of wall time and of the process's CPU time (user + system, steadier on a
// shared machine) and the ratios (ours / minisign) are printed at the end (target <= 1.0x).
//
//   build/dev/bench/minisign_compare [rounds]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/minisign.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The verifying side: exit 0 when the signature verifies. The bundle is hashed as it is read.
int verify_mode(const char* pub, const char* file, const char* sig) {
  auto key_text = plenfold::read_file(pub, 4096, plenfold::Links::kFollow);
  auto sig_text = plenfold::read_file(sig, 4096, plenfold::Links::kFollow);
  if (!key_text || !sig_text) return 3;
  auto key = plenfold::parse_minisign_public_key(plenfold::base64_encode(*key_text));
  if (!key) return 2;
  std::vector<plenfold::MinisignPublicKey> keys{*key};
  return plenfold::minisign_verify_file(keys, file, *sig_text).ok() ? 0 : 1;
}

struct Timing {
  int status = -1;
  double wall_us = 0, cpu_us = 0;  // cpu: the child's user and system time
};

// Runs a program, waits, answers its exit status, wall time and CPU time in microseconds.
Timing timed(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Timing t;
  t.wall_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  t.cpu_us = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
             static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--verify") return verify_mode(argv[2], argv[3], argv[4]);
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string minisign = PLENFOLD_MINISIGN;

  std::string templ = (fs::temp_directory_path() / "minisign-compare-XXXXXX").string();
  const fs::path dir = mkdtemp(templ.data());
  const fs::path pub = dir / "k.pub", sec = dir / "k.key", file = dir / "bundle.bin", sig = dir / "bundle.bin.minisig";
  std::string bytes(5u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (timed({minisign, "-G", "-W", "-p", pub.string(), "-s", sec.string()}).status != 0 ||
      timed({minisign, "-S", "-s", sec.string(), "-m", file.string()}).status != 0) {
    std::fprintf(stderr, "minisign could not make the key or the signature\n");
    return 1;
  }
  const std::vector<std::string> ours{self, "--verify", pub.string(), file.string(), sig.string()};
  const std::vector<std::string> theirs{minisign, "-V", "-q", "-p", pub.string(), "-m", file.string(), "-x", sig.string()};

  std::vector<double> a, b, a_cpu, b_cpu;
  for (int r = 0; r < rounds; ++r) {
    const bool ours_first = r % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool run_ours = (side == 0) == ours_first;
      const Timing t = timed(run_ours ? ours : theirs);
      if (t.status != 0) {
        std::fprintf(stderr, "%s did not verify (status %d)\n", run_ours ? "ours" : "minisign", t.status);
        return 1;
      }
      (run_ours ? a : b).push_back(t.wall_us);
      (run_ours ? a_cpu : b_cpu).push_back(t.cpu_us);
    }
  }
  fs::remove_all(dir);
  const double ma = median(a), mb = median(b), ca = median(a_cpu), cb = median(b_cpu);
  std::printf("verify 5 MiB, wall  ours %8.0f us   minisign -V %8.0f us   ratio %.2fx\n", ma, mb, ma / mb);
  std::printf("verify 5 MiB, CPU   ours %8.0f us   minisign -V %8.0f us   ratio %.2fx   (%d rounds, medians)\n", ca,
              cb, ca / cb, rounds);
  return 0;
}
