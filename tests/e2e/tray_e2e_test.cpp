// The tray icon in the real program, on a desktop whose panel shows StatusNotifier items (the
// stand-in panel of status_notifier_panel.cpp on the private session bus), and the closing
// rules in real windows: the person closes windows with their close button (the message a
// window manager sends) and brings the launcher back from the panel.
#include <fstream>
#include <functional>
#include <iterator>

#include <nlohmann/json.hpp>

#include "person_desktop.hpp"

namespace {

using plenfold::e2e::Program;
using namespace std::chrono_literals;

constexpr const char* kLauncherTitle = "^Plenfold$";

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Tray : public plenfold::e2e::PersonDesktop {
 protected:
  void SetUp() override {
    PersonDesktop::SetUp();
    panel_ = std::make_unique<Program>(PLENFOLD_PANEL_BIN, std::vector<std::string>{}, env_);
    ASSERT_TRUE(panel_->wait_line("{\"ready\":true}", 30s)) << panel_->output();
    keep_demo_catalog();
  }
  void TearDown() override {
    if (shell_) (void)shell_->terminate();
    if (panel_) (void)panel_->terminate();
    PersonDesktop::TearDown();
  }

  // What the panel shows for the shell's item, once the item has registered.
  nlohmann::json panel_item() {
    if (!panel_->wait_line("{\"item\":", 60s)) {
      ADD_FAILURE() << "no item reached the panel\n" << panel_->output() << shell_->output();
      return {};
    }
    return nlohmann::json::parse(panel_->first_line_with("{\"item\":"))["item"];
  }

  // The person at the panel: picks a menu entry of the item, or clicks the item itself
  // ("Activate" for the left button, "SecondaryActivate" for the middle one).
  bool choose(const std::string& label) {
    return gdbus({"org.plenfold.PanelTest.Choose", label}).has_value();
  }
  std::optional<std::string> click_item(const std::string& method) {
    return gdbus({"org.plenfold.PanelTest.Click", method});
  }
  std::optional<std::string> gdbus(const std::vector<std::string>& call) {
    std::vector<std::string> a{"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                               "--object-path", "/StatusNotifierWatcher", "--method"};
    a.insert(a.end(), call.begin(), call.end());
    Program g("/usr/bin/env", a, env_);
    if (g.wait_exit(60s) != 0) {
      ADD_FAILURE() << "gdbus " << call[0] << " failed:\n" << g.output() << panel_->output();
      return std::nullopt;
    }
    std::string out;
    for (const auto& l : g.lines()) out += l;
    return out;
  }

  std::unique_ptr<Program> panel_;
};

// The panel shows the icon with its name and the program's icon, and its two entries in
// order; "Open Plenfold" brings a launcher started in the background; closing the launcher
// when no other window is open and nothing is to be reminded ends the program.
TEST_F(Tray, ThePanelShowsTheIconAndOpenBringsTheLauncher) {
  auto& shell = start_shell({"--background"});
  EXPECT_TRUE(shell.saw("tray plenfold made as a StatusNotifier item")) << shell.output();
  const auto item = panel_item();
  ASSERT_TRUE(item.is_object());
  EXPECT_EQ(item["id"], "plenfold");
  EXPECT_EQ(item["title"], "Plenfold");
  EXPECT_EQ(item["status"], "Active");
  const auto icon = std::filesystem::path(item["icon_theme_path"].get<std::string>()) /
                    (item["icon_name"].get<std::string>() + ".png");
  EXPECT_EQ(file_bytes(icon), file_bytes(PLENFOLD_ICON_PNG)) << icon;
  std::vector<std::string> labels;
  for (const auto& e : item["menu"]) labels.push_back(e["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Plenfold", "Quit"}));

  ASSERT_TRUE(window_id(kLauncherTitle, false).empty()) << "the launcher shows before it was asked for";
  ASSERT_TRUE(choose("Open Plenfold"));
  EXPECT_TRUE(shell.wait_line("window _launcher shown", 30s)) << shell.output();
  EXPECT_FALSE(window_id(kLauncherTitle, true).empty());
  EXPECT_TRUE(screenshot("launcher-opened"));

  ASSERT_TRUE(press_close_button(kLauncherTitle));
  EXPECT_EQ(shell.wait_exit(60s), std::optional<int>(0)) << shell.output();
  EXPECT_FALSE(shell.saw("window _launcher hidden")) << shell.output();
}

// On a busy desktop the tray library can hear of the panel before its own bus connection is
// ready (played here by answering its bus request late); the icon still reaches the panel and
// its menu works.
TEST_F(Tray, TheIconReachesThePanelWhenTheLibrarysBusComesLate) {
  env_["LD_PRELOAD"] = PLENFOLD_LATE_BUS_SHIM;
  auto& shell = start_shell({"--background"});
  const auto item = panel_item();
  ASSERT_TRUE(item.is_object());
  EXPECT_EQ(item["id"], "plenfold");
  EXPECT_EQ(item["menu"].size(), 2u) << item.dump();
  ASSERT_TRUE(choose("Open Plenfold"));
  EXPECT_TRUE(shell.wait_line("window _launcher shown", 30s)) << shell.output();
  EXPECT_TRUE(shell.saw("registered with the panel by the shell")) << shell.output();
}

// Where the icon's image would be written there is a file: the icon still reaches the panel,
// with the installed or a generic icon, and its menu works.
TEST_F(Tray, AFileInTheWayOfTheIconsImageLeavesTheIconWithoutIt) {
  std::ofstream(root_ / "run" / (std::string(PLENFOLD_E2E_IDENTIFIER) + "-tray")) << "not a folder";
  auto& shell = start_shell({"--background"});
  const auto item = panel_item();
  ASSERT_TRUE(item.is_object());
  EXPECT_EQ(item["id"], "plenfold");
  EXPECT_NE(item["icon_name"], "plenfold-tray");
  EXPECT_FALSE(item["icon_name"].get<std::string>().empty());
  EXPECT_TRUE(shell.saw("the tray icon image is not used")) << shell.output();
  ASSERT_TRUE(choose("Open Plenfold"));
  EXPECT_TRUE(shell.wait_line("window _launcher shown", 30s)) << shell.output();
}

// With an app open, closing the launcher puts it away: the program goes on, and the panel's
// middle click or "Open Plenfold" brings the launcher back. Once the app's window is closed
// with the launcher put away, the program ends.
TEST_F(Tray, ClosingTheLauncherWithAnAppOpenPutsItAwayUntilTheAppCloses) {
  auto& shell = start_shell();
  ASSERT_FALSE(panel_item().empty());
  ASSERT_TRUE(open_app("notes")) << shell.output();
  ASSERT_FALSE(window_id("^Notes", true).empty());

  struct Back {
    const char* how;
    std::function<bool()> bring;
  };
  const Back ways[] = {
      {"the middle button on the icon", [this] { return click_item("SecondaryActivate") == std::string("('',)"); }},
      {"Open Plenfold in the menu", [this] { return choose("Open Plenfold"); }},
  };
  std::size_t put_away = 0, shown = shell.count("window _launcher shown");
  for (const auto& w : ways) {
    SCOPED_TRACE(w.how);
    ASSERT_TRUE(press_close_button(kLauncherTitle));
    ASSERT_TRUE(shell.wait_lines("window _launcher hidden", ++put_away, 30s)) << shell.output();
    EXPECT_FALSE(shell.wait_exit(0s).has_value()) << shell.output();
    ASSERT_TRUE(w.bring());
    EXPECT_TRUE(shell.wait_lines("window _launcher shown", ++shown, 30s)) << shell.output();
    EXPECT_FALSE(window_id(kLauncherTitle, true).empty());
  }

  // Put away once more; then the app's own close button ends the program.
  ASSERT_TRUE(press_close_button(kLauncherTitle));
  ASSERT_TRUE(shell.wait_lines("window _launcher hidden", ++put_away, 30s)) << shell.output();
  ASSERT_TRUE(press_close_button("^Notes"));
  EXPECT_EQ(shell.wait_exit(60s), std::optional<int>(0)) << shell.output();
  EXPECT_TRUE(shell.saw("window notes destroyed")) << shell.output();
}

// "Quit" in the panel's menu ends the program with an app open, as the launcher shows.
TEST_F(Tray, QuitInThePanelsMenuEndsTheProgramWithAnAppOpen) {
  auto& shell = start_shell();
  ASSERT_FALSE(panel_item().empty());
  ASSERT_TRUE(open_app("notes")) << shell.output();
  ASSERT_TRUE(choose("Quit"));
  EXPECT_EQ(shell.wait_exit(60s), std::optional<int>(0)) << shell.output();
  EXPECT_TRUE(shell.saw("menu pf-tray-quit chosen")) << shell.output();
}

}  // namespace
