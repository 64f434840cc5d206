// End-to-end tests of the shell on the GTK backend. Run under tests/e2e/run-under-xvfb: a
// private X server and session bus. Each test starts the programs with a fresh home, data,
// configuration and runtime directory and PLENFOLD_TRACE=1, and watches the lines they print.
// Nothing here sleeps: every wait is for a line or an exit, with a deadline.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fresh_person.hpp"
#include "program.hpp"

namespace {

using plenfold::e2e::Program;
using namespace std::chrono_literals;

// A fresh person for each test (tests/e2e/fresh_person.hpp).
using E2e = plenfold::e2e::FreshPerson;

constexpr const char* kReady = "window _launcher title: Plenfold \u2014 ready";

TEST_F(E2e, LauncherLoadsAndItsFirstCommandIsAnswered) {
  auto p = shell({});
  ASSERT_TRUE(p->wait_line(kReady)) << p->output();
  EXPECT_TRUE(p->saw("window _launcher created visible")) << p->output();
  EXPECT_TRUE(p->saw("window _launcher shown")) << p->output();
  EXPECT_TRUE(p->saw("ipc _launcher plugin:app-host|shell_info answered")) << p->output();
  EXPECT_TRUE(p->saw("window _launcher loaded pf-asset://localhost/index.html")) << p->output();
  // Xvfb alone has neither a StatusNotifier host nor a system tray: an icon there would never
  // be seen, so it does not count as made.
  EXPECT_TRUE(p->saw("the tray icon could not be made: this desktop shows no StatusNotifier items and no X11 "
                     "system tray is running"))
      << p->output();
  // The session ending (SIGTERM) quits the program as Quit does: status 0.
  EXPECT_EQ(p->terminate(), std::optional<int>(0)) << p->output();
}

TEST_F(E2e, BackgroundStartsWithTheLauncherHidden) {
  auto p = shell({"--background"});
  // The hidden launcher still loads and talks to the shell.
  ASSERT_TRUE(p->wait_line(kReady)) << p->output();
  EXPECT_TRUE(p->saw("window _launcher created hidden")) << p->output();
  EXPECT_FALSE(p->saw("window _launcher shown")) << p->output();
  EXPECT_EQ(p->terminate(), std::optional<int>(0)) << p->output();
}

TEST_F(E2e, SecondLaunchWithALinkReachesTheRunningInstance) {
  auto first = shell({"--background"});
  ASSERT_TRUE(first->wait_line(kReady)) << first->output();
  auto second = shell({"plenfold://open/notes"});
  ASSERT_EQ(second->wait_exit(), std::optional<int>(0)) << second->output();
  EXPECT_TRUE(second->saw("handed over to the running instance")) << second->output();
  EXPECT_FALSE(second->saw("window _launcher created")) << second->output();
  EXPECT_TRUE(first->wait_line("second launch: plenfold://open/notes")) << first->output();
  EXPECT_TRUE(first->wait_line("deep links: plenfold://open/notes")) << first->output();
  EXPECT_TRUE(first->wait_line("window _launcher shown")) << first->output();
  EXPECT_EQ(first->terminate(), std::optional<int>(0)) << first->output();
}

TEST_F(E2e, SecondLaunchWithoutArgumentsShowsTheLauncher) {
  auto first = shell({"--background"});
  ASSERT_TRUE(first->wait_line(kReady)) << first->output();
  ASSERT_FALSE(first->saw("window _launcher shown")) << first->output();
  auto second = shell({});
  ASSERT_EQ(second->wait_exit(), std::optional<int>(0)) << second->output();
  EXPECT_TRUE(first->wait_line("window _launcher shown")) << first->output();
  EXPECT_FALSE(first->saw("deep links:")) << first->output();
  EXPECT_EQ(first->terminate(), std::optional<int>(0)) << first->output();
}

// Arguments that do not fit in a hand-over, and the data directory spelled another way, still
// reach the running instance (which only shows its launcher); a second shell never starts.
TEST_F(E2e, SecondLaunchNeverStartsASecondShell) {
  auto first = shell({"--background"});
  ASSERT_TRUE(first->wait_line(kReady)) << first->output();
  struct Case {
    const char* name;
    std::string data_dir;
    std::vector<std::string> args;
  };
  const std::string data = (root_ / "data").string();
  const std::vector<Case> cases = {
      {"trailing slash", data + "/", {"plenfold://open/notes"}},
      {"dot segments", (root_ / "data" / ".." / "data" / ".").string(), {}},
      {"an argument over 64 KiB", data, {"plenfold://open/" + std::string(70 * 1024, 'n')}},
      {"257 arguments", data, std::vector<std::string>(257, "x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_["PLENFOLD_DATA_DIR"] = c.data_dir;
    auto second = shell(c.args);
    ASSERT_EQ(second->wait_exit(), std::optional<int>(0)) << second->output();
    EXPECT_TRUE(second->saw("handed over to the running instance")) << second->output();
    EXPECT_FALSE(second->saw("window _launcher created")) << second->output();
  }
  EXPECT_TRUE(first->wait_line("window _launcher shown")) << first->output();
  EXPECT_EQ(first->terminate(), std::optional<int>(0)) << first->output();
}

TEST_F(E2e, SeparateDataDirectoriesAreSeparateInstances) {
  auto first = shell({"--background"});
  ASSERT_TRUE(first->wait_line(kReady)) << first->output();
  env_["PLENFOLD_DATA_DIR"] = (root_ / "data-2").string();
  auto other = shell({"--background"});
  ASSERT_TRUE(other->wait_line(kReady)) << other->output();
  EXPECT_FALSE(first->saw("second launch")) << first->output();
  EXPECT_EQ(other->terminate(), std::optional<int>(0));
  EXPECT_EQ(first->terminate(), std::optional<int>(0));
}

// The backend's own checks in real windows (the program prints one line per check): the
// command channel refuses a second window without command permissions and a command outside
// the launcher's list, the client exists only in the top frame of permitted windows, iframes
// never reach the navigation hook, scripts answer, the theme reaches pages, downloads,
// permissions, cookies, start at login, notifications without a service, closing.
TEST_F(E2e, BackendChecksInRealWindows) {
  env_["SMOKE_DOWNLOAD_DIR"] = (root_ / "home").string();
  Program p(PLENFOLD_SMOKE_BIN, {}, env_);
  const auto status = p.wait_exit(120s);
  EXPECT_TRUE(p.saw("smoke: passed")) << p.output();
  EXPECT_FALSE(p.saw(": FAILED")) << p.output();
  EXPECT_EQ(status, std::optional<int>(0)) << p.output();
}

// Top-level loads of windows with a navigation policy are decided before their requests leave,
// against the program's own HTTPS server that logs every request: a refused address, a
// redirect to one, a form post to another app and the sign-in address are never requested;
// an iframe of another origin loads and navigates freely.
#ifdef PLENFOLD_NAVCHECK_BIN
TEST_F(E2e, NavigationsDecidedBeforeTheRequestLeaves) {
  Program p(PLENFOLD_NAVCHECK_BIN, {}, env_);
  const auto status = p.wait_exit(120s);
  EXPECT_TRUE(p.saw("navcheck: passed")) << p.output();
  EXPECT_FALSE(p.saw(": FAILED")) << p.output();
  EXPECT_EQ(status, std::optional<int>(0)) << p.output();
}

// An installed program whose navigation extension is missing fails closed: app windows load
// nothing and the program says where it looked.
#ifdef PLENFOLD_E2E_DEV_SWITCHES
TEST_F(E2e, WithoutTheNavigationExtensionAppWindowsLoadNothing) {
  Program p(PLENFOLD_NAVCHECK_BIN, {"--no-extension"}, env_);
  const auto status = p.wait_exit(120s);
  EXPECT_TRUE(p.saw("navcheck: passed")) << p.output();
  EXPECT_TRUE(p.saw("the navigation extension did not load from")) << p.output();
  EXPECT_EQ(status, std::optional<int>(0)) << p.output();
}
#endif
#endif

}  // namespace

namespace {

// The interface's table of promises, the same cases the headless backend passes in its unit
// tests, here in real windows.
TEST_F(E2e, InterfacePromisesHoldInRealWindows) {
  Program p(PLENFOLD_CASES_BIN, {}, env_);
  const auto status = p.wait_exit(120s);
  EXPECT_TRUE(p.saw("cases: passed")) << p.output();
  EXPECT_FALSE(p.saw(": FAILED")) << p.output();
  EXPECT_EQ(status, std::optional<int>(0)) << p.output();
}

}  // namespace
