// Crash consistency of the whole-file records ("grants.json", "handoff", "app-account"): a
// child process writes them in a burst, one after another, and is killed with SIGKILL at one
// kill point after another (files.cpp is compiled into this program with its kill points).
// Afterwards every file parses and holds either the value it had before the write in flight
// or the new one, and a start-up's clean-up leaves no temporary file behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "core/account.hpp"
#include "core/files.hpp"
#include "core/grants.hpp"
#include "core/handoff.hpp"

namespace {

int g_kill_at = 0;  // 0: never
int g_points = 0;

}  // namespace

extern "C" void plenfold_kill_point(const char*) {
  if (g_kill_at != 0 && ++g_points == g_kill_at) ::raise(SIGKILL);
}
extern "C" int plenfold_fault_point(const char*) { return 0; }

namespace plenfold {
namespace {

namespace fs = std::filesystem;

// The i-th value of each record, as its file text; what reads back from a file is turned
// into the same text, so "parses and holds value i" is one comparison.
struct Store {
  const char* file;
  std::function<std::string(int)> text;
  std::function<std::optional<std::string>(std::string_view)> read_back;
};

std::string token(int i) { return "tok" + std::to_string(10000 + i); }

const Store kStores[] = {
    {"grants.json",
     [](int i) {
       GrantStore g;
       for (int k = 0; k <= i % 5; ++k) {
         set_grant_decision(g, "app" + std::to_string(k), "camera", i % 2 ? GrantDecision::kGranted : GrantDecision::kDenied);
       }
       return grants_file_text(g);
     },
     [](std::string_view text) -> std::optional<std::string> {
       GrantStore g = parse_grants_file(text);
       if (g.decisions.empty()) return std::nullopt;
       return grants_file_text(g);
     }},
    {"handoff",
     [](int i) { return handoff_file_text({"v1." + token(i) + "." + token(i + 1) + ".1", 1'767'268'800'000 + i}); },
     [](std::string_view text) -> std::optional<std::string> {
       auto h = parse_handoff_file(text);
       if (!h) return std::nullopt;
       return handoff_file_text(*h);
     }},
    {"app-account",
     [](int i) { return account_file_text(i % 3 ? CurrentAccount::account("user-" + std::to_string(i)) : CurrentAccount::signed_out()); },
     [](std::string_view text) -> std::optional<std::string> {
       const CurrentAccount a = account_from_file_text(text);
       if (!a.known()) return std::nullopt;
       return account_file_text(a);
     }},
};

class StoreKill : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "store-kill-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(StoreKill, EveryFileHoldsTheOldOrTheNewValue) {
  constexpr int kWrites = 4;  // per file, the files taking turns
  int kill_at = 1;
  for (;; ++kill_at) {
    const fs::path dir = root / std::to_string(kill_at);
    ASSERT_TRUE(ensure_private_dir(dir));
    // Value 0 of every file is there before the burst.
    for (const Store& s : kStores) ASSERT_TRUE(write_atomically(dir / s.file, s.text(0)));
    const pid_t pid = ::fork();
    if (pid == 0) {
      g_kill_at = kill_at;
      for (int i = 1; i <= kWrites; ++i) {
        for (const Store& s : kStores) {
          if (!write_atomically(dir / s.file, s.text(i))) ::_exit(3);
        }
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Kill point k lies in the write number (k - 1) / 5 of the burst (five points a write).
    const int write = (kill_at - 1) / 5;
    const int value = 1 + write / 3;
    for (int n = 0; n < 3; ++n) {
      const Store& s = kStores[n];
      SCOPED_TRACE(std::string(s.file) + ", killed at point " + std::to_string(kill_at));
      auto text = read_file(dir / s.file);
      ASSERT_TRUE(text) << text.error();
      auto held = s.read_back(*text);
      ASSERT_TRUE(held) << *text;
      // Files written before the one in flight hold the new value, those after it the old.
      std::vector<std::string> allowed;
      if (n < write % 3) allowed = {s.text(value)};
      if (n > write % 3) allowed = {s.text(value - 1)};
      if (n == write % 3) allowed = {s.text(value - 1), s.text(value)};
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), *held), allowed.end()) << *held;
      remove_leftover_temporaries(dir / s.file);
    }
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
    fs::remove_all(dir);
  }
  EXPECT_EQ(kill_at, kWrites * 3 * 5 + 1);  // every point of every write was a kill point
}

}  // namespace
}  // namespace plenfold
