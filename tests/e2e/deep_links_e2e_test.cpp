// Links reaching the running shell open apps in windows of their own, with the app's pages
// served by the demo service through the development routing.
#include "demo_shell.hpp"

namespace {

using plenfold::e2e::DemoShell;
using namespace std::chrono_literals;

TEST_F(DemoShell, ALinkFromASecondLaunchOpensTheAppWindow) {
  keep_demo_catalog();
  auto& shell = start_shell();
  EXPECT_EQ(second_launch({"plenfold://open/notes?path=%2F%3Fnote%3D1"}), 0);
  ASSERT_TRUE(shell.wait_line("window notes loaded https://notes.apps.plenfold.example/?from=shell&note=1", 90s))
      << shell.output() << demo_->output();
  EXPECT_TRUE(demo_->wait_line("demo-service: GET notes.apps.plenfold.example / 200", 10s)) << demo_->output() << shell.output();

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

}  // namespace
