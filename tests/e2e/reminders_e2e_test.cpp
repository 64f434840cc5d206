// Reminders end to end: the real program on GTK under Xvfb, a private session bus, and a
// stand-in notification service. A reminder that is due becomes a desktop notification with
// the app's name, the reminder's text, its icon and its data; a click on it opens the app's
// window.
//
// The schedule is stored the way the program keeps it ("reminders.json" and the icon in
// "reminder-icons"), and the program's stand-in launcher switches reminders on, as the
// launcher does after sign-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/e2e/program.hpp"

namespace {

namespace fs = std::filesystem;
using plenfold::e2e::Program;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The current UTC minute as "YYYY-MM-DDTHH:MM": a one-off reminder at it is due now.
std::string this_minute() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M", &tm);
  return buf;
}

class RemindersE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs X and a session bus";
    root_ = fs::path(PLENFOLD_E2E_WORK) / ("reminders-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    data_ = root_ / "data";
    fs::create_directories(data_ / "reminder-icons");
    fs::permissions(data_, fs::perms::owner_all, fs::perm_options::replace);
    for (const char* v : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "HOME", "XDG_RUNTIME_DIR"}) {
      if (const char* x = std::getenv(v)) env_[v] = x;
    }
    env_["PLENFOLD_DATA_DIR"] = data_.string();
    env_["PLENFOLD_TRACE"] = "1";
    env_["GDK_BACKEND"] = "x11";
    env_["NO_AT_BRIDGE"] = "1";
  }

  fs::path root_, data_;
  std::map<std::string, std::string> env_;
};

TEST_F(RemindersE2e, ADueReminderIsADesktopNotificationAndItsClickOpensTheApp) {
  Program service(PLENFOLD_NOTIFY_SERVICE_BIN, {}, env_);
  ASSERT_TRUE(service.wait_line(R"({"ready":true})", 20s)) << service.output();
  // A private system bus with a stand-in logind, which reports waking from sleep.
  Program system_bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"}, env_);
  ASSERT_TRUE(system_bus.wait_line("unix:", 20s)) << system_bus.output();
  {
    const std::string out = system_bus.output();
    const auto at = out.find("unix:");
    env_["DBUS_SYSTEM_BUS_ADDRESS"] = out.substr(at, out.find('\n', at) - at);
  }
  Program logind(PLENFOLD_NOTIFY_SERVICE_BIN, {"--logind"}, env_);
  ASSERT_TRUE(logind.wait_line(R"({"ready":true})", 20s)) << logind.output();

  // What the program stores: the schedule (no last poll, so the last 15 minutes count) and the
  // app's icon, as a previous run left them.
  const fs::path icon = data_ / "reminder-icons" / "notes.png";
  fs::copy_file(PLENFOLD_ICON_PNG, icon);
  const nlohmann::json schedule = {
      {"id", "pill"},
      {"rule", {{"kind", "once"}, {"at", this_minute()}}},
      {"tz", "UTC"},
      {"late", false},
      {"payload", {{"title", "Pill"}, {"body", "Take two"}, {"path", "/today"}, {"locale", "en"}}}};
  std::ofstream(data_ / "reminders.json") << nlohmann::json{{"apps", {{"notes", {schedule}}}}, {"last_poll", nullptr}}.dump();

  Program shell(PLENFOLD_REMINDERS_SHELL_BIN, {}, env_);
  ASSERT_TRUE(shell.wait_line("launcher call reminders_status: {\"count\":1", 60s)) << shell.output();

  ASSERT_TRUE(service.wait_line("\"notify\"", 30s)) << service.output() << shell.output();
  nlohmann::json n;
  {
    // The last line printed is the notification.
    const std::string out = service.output();
    const auto at = out.rfind("{\"notify\"");
    ASSERT_NE(at, std::string::npos);
    n = nlohmann::json::parse(out.substr(at, out.find('\n', at) - at))["notify"];
  }
  EXPECT_EQ(n["summary"], "Notes");
  EXPECT_EQ(n["body"], "Pill\nTake two");
  EXPECT_EQ(n["icon"], icon.string());
  EXPECT_EQ(n["hints"]["image-path"], icon.string());
  EXPECT_EQ(n["hints"]["x-plenfold-slug"], "notes");
  EXPECT_EQ(n["hints"]["x-plenfold-path"], "/today");
  EXPECT_NE(std::find(n["actions"].begin(), n["actions"].end(), "default"), n["actions"].end()) << n.dump();
  // Shown once: the state file records the tick.
  EXPECT_NE(slurp(data_ / "reminders.json").find("\"last_poll\":\"20"), std::string::npos);

  // The person clicks the notification: the app's window opens.
  const std::string click = "gdbus call --session --dest org.freedesktop.Notifications --object-path "
                            "/org/freedesktop/Notifications --method org.plenfold.NotificationsTest.Click " +
                            std::to_string(n["id"].get<unsigned>()) + " >/dev/null";
  ASSERT_EQ(std::system(click.c_str()), 0);
  ASSERT_TRUE(shell.wait_line("window notes created visible", 30s)) << shell.output();
  // A real window titled with the app's name is on the display.
  const std::string find = "xdotool search --sync --onlyvisible --name '^Notes$' >/dev/null";
  EXPECT_EQ(std::system(("timeout 20 " + find).c_str()), 0) << shell.output();

  // Waking from sleep reaches the program from logind's signal.
  ASSERT_TRUE(shell.wait_line("listening for wake reports", 20s)) << shell.output();
  const std::string wake = "gdbus call --address '" + env_["DBUS_SYSTEM_BUS_ADDRESS"] +
                           "' --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 "
                           "--method org.plenfold.LogindTest.Sleep false >/dev/null";
  ASSERT_EQ(std::system(wake.c_str()), 0);
  EXPECT_TRUE(shell.wait_line("woke from sleep", 20s)) << shell.output();

  EXPECT_FALSE(shell.saw("could not show a reminder"));
  EXPECT_EQ(shell.terminate(), 0) << shell.output();
  service.terminate();
  logind.terminate();
  system_bus.terminate();
  fs::remove_all(root_);
}

}  // namespace
