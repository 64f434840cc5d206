// Links reaching the running shell open apps in windows of their own, with the app's pages
// served by the demo service through the development routing.
#include "demo_shell.hpp"

namespace {

using plenfold::e2e::DemoShell;
using plenfold::e2e::Program;
using namespace std::chrono_literals;

TEST_F(DemoShell, ALinkFromASecondLaunchOpensTheAppWindow) {
  keep_demo_catalog();
  auto& shell = start_shell();
  EXPECT_EQ(second_launch({"plenfold://open/notes?path=%2F%3Fnote%3D1"}), 0);
  ASSERT_TRUE(shell.wait_line("window notes loaded https://notes.apps.plenfold.example/?from=shell&note=1", 90s))
      << shell.output() << demo_->output();
  EXPECT_TRUE(demo_->wait_line("demo-service: 200 GET https://notes.apps.plenfold.example/ ", 10s)) << demo_->output() << shell.output();

  // A second link to the open app with no path only brings it to the front: no new load.
  EXPECT_EQ(second_launch({"plenfold://open/notes"}), 0);
  EXPECT_EQ(second_launch({"plenfold://open/links"}), 0);
  ASSERT_TRUE(shell.wait_line("window links loaded https://links.apps.plenfold.example/?from=shell", 90s)) << shell.output();
  EXPECT_TRUE(screenshot("links"));

  // An app whose catalog entry needs a newer shell is not opened.
  EXPECT_EQ(second_launch({"plenfold://open/star-chart"}), 0);
  EXPECT_TRUE(shell.wait_line("window _launcher shown", 30s)) << shell.output();
  EXPECT_FALSE(shell.saw("window star-chart created"));
  EXPECT_EQ(shell.terminate(), 0);
}

// Started by a link to an app this build cannot open: the launcher, made after the link was
// taken, still tells the person.
TEST_F(DemoShell, StartedByALinkToAnAppThatNeedsAnUpdateTheLauncherSaysSo) {
  keep_demo_catalog();
  auto& shell = start_shell({"plenfold://open/star-chart"});
  EXPECT_TRUE(shell.wait_line("plugin:app-host|take_missed_link answered", 60s)) << shell.output();
  EXPECT_TRUE(screenshot("notice"));
  EXPECT_FALSE(shell.saw("window star-chart created"));
  EXPECT_EQ(shell.terminate(), 0);
}

// The desktop hands a "plenfold" link to the program through the installed desktop entry: a
// person clicking such a link anywhere reaches the running shell.
TEST_F(DemoShell, TheInstalledDesktopEntryHandsPlenfoldLinksToTheRunningShell) {
  namespace fs = std::filesystem;
  keep_demo_catalog();
  // What installing does: the desktop entry among the person's applications, the program on
  // PATH, and the entry as the handler of "plenfold" links.
  fs::create_directories(root_ / "share" / "applications");
  fs::copy_file(PLENFOLD_DESKTOP_ENTRY, root_ / "share" / "applications" / "plenfold.desktop");
  fs::create_directories(root_ / "bin");
  fs::create_symlink(PLENFOLD_SHELL_BIN, root_ / "bin" / "plenfold");
  env_["PATH"] = (root_ / "bin").string() + ":" + env_["PATH"];
  {
    Program mime("/usr/bin/env", {"xdg-mime", "default", "plenfold.desktop", "x-scheme-handler/plenfold"}, env_);
    ASSERT_EQ(mime.wait_exit(60s), 0) << mime.output();
  }

  auto& shell = start_shell();
  Program opener("/usr/bin/env", {"xdg-open", "plenfold://open/notes"}, env_);
  EXPECT_EQ(opener.wait_exit(60s), 0) << opener.output();
  ASSERT_TRUE(shell.wait_line("window notes loaded https://notes.apps.plenfold.example/?from=shell", 90s))
      << shell.output() << opener.output();
  EXPECT_EQ(shell.terminate(), 0);
}

}  // namespace
