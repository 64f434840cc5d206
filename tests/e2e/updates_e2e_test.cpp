// Launcher bundle updates end to end: the shell (development routing on, trusting the build's
// demo key) against the demo service, which publishes a signed launcher bundle at its start.
// The pass runs 30 seconds after start; the next start serves the stored bundle and the
// launcher confirms it. A tampered bundle is refused and the compiled launcher keeps working.
// Run under tests/e2e/run-under-xvfb.

#include <poll.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "demo_shell.hpp"
#include "screen.hpp"
#include "tools/demo-service/updates.hpp"

namespace {

using plenfold::e2e::Clock;
using plenfold::e2e::Program;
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

// The shell's own update: the program runs from a per-user install (a copy of the built program
// in the person's folder) and the demo service lists the built program as release 99.0.0,
// signed with the build's demo key. Twenty seconds after start the dialog asks; "Restart now"
// replaces the program file and starts it again, with the app window open at the same page.
TEST_F(UpdatesE2e, ANewerShellReleaseIsInstalledAndTheAppsReopenAfterTheRestart) {
  if (plenfold::demo::demo_update_key_file().empty()) GTEST_SKIP() << "this build has no demo update key";
  namespace fs = std::filesystem;
  const fs::path built = PLENFOLD_SHELL_BIN;
  const fs::path program = root_ / "home" / ".local" / "bin" / "plenfold";
  fs::create_directories(program.parent_path());
  fs::copy_file(built, program);
  // Outside the build tree the program looks for its web extension where the package puts it.
  env_["PLENFOLD_WEBEXT_DIR"] = (built.parent_path().parent_path() / "framework" / "gtk" / "web-extensions").string();
  struct stat before {};
  ASSERT_EQ(::stat(program.c_str(), &before), 0);

  stop_service();
  demo_args_ = {"--launcher-update", "none", "--shell-release", built.string(), "--shell-version", "99.0.0"};
  start_service();
  keep_demo_catalog();
  shell_ = std::make_unique<plenfold::e2e::Program>(program.string(), std::vector<std::string>{}, env_);
  auto& shell = *shell_;
  ASSERT_TRUE(shell.wait_line("window _launcher loaded", 90s)) << shell.output();
  ASSERT_EQ(second_launch({"plenfold://open/notes"}), 0);
  ASSERT_TRUE(shell.wait_line("window notes loaded https://notes.apps.plenfold.example/", 90s)) << shell.output();

  ASSERT_TRUE(shell.wait_line("message dialog shown: Update Plenfold", 90s)) << shell.output() << demo_->output();
  EXPECT_TRUE(demo_->saw("GET https://dl.plenfold.example/updates/latest.json.sig")) << demo_->output();
  EXPECT_TRUE(screenshot("update-dialog"));

  // "Restart now" is the left one of the dialog's two buttons along its bottom edge.
  Program find("/usr/bin/env", {"xdotool", "search", "--sync", "--onlyvisible", "--name", "Update Plenfold",
                                "getwindowgeometry", "--shell"}, env_);
  ASSERT_EQ(find.wait_exit(60s), 0);
  int x = -1, y = -1, w = -1, h = -1;
  for (const auto& l : find.lines()) {
    if (l.starts_with("X=")) x = std::stoi(l.substr(2));
    if (l.starts_with("Y=")) y = std::stoi(l.substr(2));
    if (l.starts_with("WIDTH=")) w = std::stoi(l.substr(6));
    if (l.starts_with("HEIGHT=")) h = std::stoi(l.substr(7));
  }
  ASSERT_GT(w, 0) << find.output();
  Program press("/usr/bin/env", {"xdotool", "mousemove", "--sync", std::to_string(x + w / 4),
                                 std::to_string(y + h - 16), "click", "1"}, env_);
  ASSERT_EQ(press.wait_exit(30s), 0);

  ASSERT_TRUE(shell.wait_line("updater: restarting into the new release", 120s)) << shell.output();
  // The same process, now the new program file, starts again and reopens the app at its page.
  ASSERT_TRUE(shell.wait_lines("window _launcher loaded", 2, 120s)) << shell.output();
  EXPECT_TRUE(shell.wait_lines("window notes loaded https://notes.apps.plenfold.example/", 2, 90s)) << shell.output();
  struct stat after {};
  ASSERT_EQ(::stat(program.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(root_ / "data" / "reopen.json"));
  EXPECT_FALSE(fs::exists(program.string() + ".new"));
  const auto notes = plenfold::e2e::windows_named("^Notes");
  EXPECT_TRUE(!notes.empty() && plenfold::e2e::page_drawn(notes.front())) << "the reopened Notes page is not drawn";
  EXPECT_TRUE(screenshot("reopened"));
}

}  // namespace
