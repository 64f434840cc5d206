// Launcher bundle updates end to end: the shell (development routing on, trusting the build's
// demo key) against the demo service, which publishes a signed launcher bundle at its start.
// The pass runs 30 seconds after start; the next start serves the stored bundle and the
// launcher confirms it. A tampered bundle is refused and the compiled launcher keeps working.
// Run under tests/e2e/run-under-xvfb.

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "demo_shell.hpp"
#include "tools/demo-service/updates.hpp"

namespace {

using plenfold::e2e::Clock;
using namespace std::chrono_literals;

class UpdatesE2e : public plenfold::e2e::DemoShell {
 protected:
  std::string state_text() {
    std::ifstream in(root_ / "data" / "launcher-updates" / "state.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The pass writes the state last, after every file; waits until it holds `text`. (The
  // shell prints nothing when a pass succeeds, so the file itself is watched.)
  bool wait_state(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (state_text().find(text) != std::string::npos) return true;
      ::poll(nullptr, 0, 100);
    }
    return false;
  }
  const std::string next_ = std::to_string(plenfold::demo::demo_launcher_sequence() + 1);
};

TEST_F(UpdatesE2e, ANewLauncherBundleIsTakenOnTheNextStartAndConfirmed) {
  if (plenfold::demo::demo_update_key_file().empty()) GTEST_SKIP() << "this build has no demo update key";
  auto& first = start_shell();
  EXPECT_TRUE(first.wait_line("window _launcher title: Plenfold", 30s)) << first.output();
  ASSERT_TRUE(demo_->wait_line("GET https://dl.plenfold.example/launcher/manifest.json.sig", 90s)) << demo_->output();
  ASSERT_TRUE(wait_state("\"current\":" + next_ + ",\"boots\":0", 60s)) << state_text() << first.output();
  EXPECT_EQ(first.count("launcher update: "), 0u) << first.output();
  (void)first.terminate();

  auto& second = start_shell();
  EXPECT_TRUE(second.wait_line(std::string("window _launcher title: ") + plenfold::demo::kUpdatedLauncherTitle, 30s))
      << second.output();
  EXPECT_TRUE(second.wait_line("plugin:app-host|launcher_ready answered", 60s)) << second.output();
  EXPECT_TRUE(wait_state("\"current\":" + next_ + ",\"boots\":0", 30s)) << state_text();
  EXPECT_TRUE(screenshot("updated-launcher"));
  // The catalog came from the service in the updated launcher too.
  EXPECT_TRUE(demo_->wait_line("GET https://api.plenfold.example/v1/catalog", 30s)) << demo_->output();
}

TEST_F(UpdatesE2e, ATamperedBundleIsRefusedAndTheCompiledLauncherStays) {
  if (plenfold::demo::demo_update_key_file().empty()) GTEST_SKIP() << "this build has no demo update key";
  stop_service();
  demo_args_ = {"--launcher-update", "tampered"};
  start_service();
  auto& first = start_shell();
  ASSERT_TRUE(first.wait_line("launcher update: Hash", 120s)) << first.output() << demo_->output();
  (void)first.terminate();

  auto& second = start_shell();
  EXPECT_TRUE(second.wait_line("plugin:app-host|launcher_ready answered", 60s)) << second.output();
  EXPECT_EQ(second.count(plenfold::demo::kUpdatedLauncherTitle), 0u) << second.output();
  EXPECT_EQ(state_text().find("\"current\":" + next_), std::string::npos) << state_text();
  EXPECT_TRUE(screenshot("compiled-launcher"));
}

}  // namespace
