// The shell's icon in an X11 system tray, as a person uses it: the icon sits in the panel's
// notification area, a left click brings the hidden launcher back, a right click opens the
// menu ("Open Plenfold", "Quit"), other clicks do nothing.
//
// Xvfb has no panel, so tests/e2e/x11_tray.c stands in for one: it embeds each icon that asks
// to be docked and prints where it put it. The shell starts with --background (the launcher
// hidden), so a show is a line of its own. Clicks and keys come from xdotool; the menu's
// popup is found among the screen's top-level windows (xwininfo, xprop). Every wait is for a
// printed line, an exit or something on the screen, with a deadline.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fresh_person.hpp"
#include "program.hpp"
#include "screen.hpp"

namespace {

using plenfold::e2e::Clock;
using plenfold::e2e::Program;
using plenfold::e2e::run_tool;
using namespace std::chrono_literals;

constexpr const char* kReady = "window _launcher title: Plenfold \u2014 ready";
constexpr const char* kShown = "window _launcher shown";

// A rectangle of the screen.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
};

template <typename T>
bool present(const std::optional<T>& v) {
  return v.has_value();
}
bool present(const std::string& s) { return !s.empty(); }
bool present(bool b) { return b; }

// Looks again every 100 ms until `found` answers something (a value, a text, true) or the
// deadline passes. What is looked for (a popup on the screen, the focus, pixels) has no printed
// line to wait for.
template <typename F>
auto poll_screen(F found, std::chrono::seconds limit = 30s) -> decltype(found()) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto v = found();
    if (present(v) || Clock::now() > deadline) return v;
    std::this_thread::sleep_for(100ms);
  }
}

// The tray menu's popup: a mapped top-level window of the popup-menu type, or nothing.
std::optional<Box> popup_menu() {
  auto tree = run_tool({"xwininfo", "-root", "-children"});
  if (!tree) return std::nullopt;
  // "     0x400021 "Plenfold": ("plenfold" "Plenfold")  153x58+1017+21  +1017+21"
  static const std::regex child(R"(^\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)");
  std::istringstream lines(*tree);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, child)) continue;
    const std::string id = m[1];
    auto type = run_tool({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"});
    if (!type || type->find("_NET_WM_WINDOW_TYPE_POPUP_MENU") == std::string::npos) continue;
    auto info = run_tool({"xwininfo", "-id", id});
    if (!info || info->find("Map State: IsViewable") == std::string::npos) continue;
    return Box{std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[2]), std::stoi(m[3])};
  }
  return std::nullopt;
}

// The X id (decimal) of the launcher: the shell's visible top-level window titled "Plenfold"
// (its class is "Plenfold" too; the tray's icon window is not top-level), or "".
std::string launcher_window() {
  auto out = run_tool({"xdotool", "search", "--all", "--onlyvisible", "--maxdepth", "1", "--class", "--name", "^Plenfold$"});
  if (!out) return "";
  std::istringstream ids(*out);
  std::string first;
  std::getline(ids, first);
  return first;
}

std::string focused_window() {
  auto out = run_tool({"xdotool", "getwindowfocus"});
  if (!out) return "";
  return out->substr(0, out->find('\n'));
}

class TrayX11E2e : public plenfold::e2e::FreshPerson {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "xwd", "xwininfo", "xprop"}) {
      if (!run_tool({"sh", "-c", std::string("command -v ") + tool})) {
        GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
      }
    }
    FreshPerson::SetUp();
    tray_ = std::make_unique<Program>(PLENFOLD_X11_TRAY_BIN, std::vector<std::string>{}, env_);
    ASSERT_TRUE(tray_->wait_line("ready", 30s)) << tray_->output();
    shell_ = shell({"--background"});
    ASSERT_TRUE(shell_->wait_line("tray plenfold made as a system-tray icon", 60s)) << shell_->output();
    ASSERT_TRUE(shell_->wait_line(kReady, 90s)) << shell_->output();
    auto icon = wait_for_icon();
    ASSERT_TRUE(icon.has_value()) << "the icon is not in the tray\n" << tray_->output();
    icon_ = *icon;
    ASSERT_FALSE(shell_->saw(kShown)) << shell_->output();
  }
  void TearDown() override {
    if (shell_) (void)shell_->terminate();
    shell_.reset();
    if (tray_) (void)tray_->terminate();
    tray_.reset();
    FreshPerson::TearDown();
  }

  // The one icon the tray holds and shows, from the tray's lines; waits for it. (The toolkit
  // may dock its icon window, take it back and dock a new one while it sets the icon up.)
  std::optional<Box> wait_for_icon(std::chrono::seconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    static const std::regex docked(R"(^docked (0x[0-9a-f]+) at (-?\d+),(-?\d+) size (\d+)x(\d+)$)");
    for (;;) {
      std::map<std::string, Box> in_tray;
      std::set<std::string> shown;
      const auto& lines = tray_->lines();
      for (const auto& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, docked)) {
          in_tray[m[1]] = Box{std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
        } else if (line.starts_with("undocked ")) {
          in_tray.erase(line.substr(9));
          shown.erase(line.substr(9));
        } else if (line.starts_with("mapped ")) {
          shown.insert(line.substr(7));
        } else if (line.starts_with("unmapped ")) {
          shown.erase(line.substr(9));
        }
      }
      if (in_tray.size() == 1 && shown.count(in_tray.begin()->first)) return in_tray.begin()->second;
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
      if (left <= 0s || !tray_->wait_lines("", lines.size() + 1, left)) return std::nullopt;
    }
  }

  // A click of `button` (1 left, 2 middle, 3 right) at a point of the screen. The server takes
  // the move before the button, so no "--sync" (which waits for a movement that does not come
  // when the pointer is already there).
  bool click(int x, int y, int button) {
    return run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)})
        .has_value();
  }
  bool click_icon(int button) { return click(icon_.centre_x(), icon_.centre_y(), button); }

  // Right-clicks the icon and waits for the menu's popup.
  std::optional<Box> open_menu() {
    if (!click_icon(3)) return std::nullopt;
    return poll_screen(popup_menu);
  }

  // Saves the screen as <build>/e2e-artefacts/<test name>-<what>.png.
  void keep_screenshot(const std::string& what) {
    const auto dir = std::filesystem::path(PLENFOLD_E2E_ARTEFACTS);
    std::filesystem::create_directories(dir);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Program shot(PLENFOLD_SCREENSHOT_BIN, {(dir / (name + "-" + what + ".png")).string()}, env_);
    EXPECT_EQ(shot.wait_exit(30s), std::optional<int>(0)) << shot.output();
  }

  std::unique_ptr<Program> tray_;
  std::unique_ptr<Program> shell_;
  Box icon_;
};

// The icon is in the tray (set-up waited for it) and drawn: its square holds more than one
// colour (an icon that was never painted shows only the tray's own grey).
TEST_F(TrayX11E2e, TheIconSitsInTheTrayAndIsDrawn) {
  EXPECT_FALSE(shell_->saw("the tray icon could not be made")) << shell_->output();
  auto drawn = poll_screen([&]() -> std::optional<std::size_t> {
    auto shot = plenfold::e2e::screenshot();
    if (!shot) return std::nullopt;
    std::set<std::string> colours;
    for (int y = icon_.y; y < icon_.y + icon_.height; ++y) {
      for (int x = icon_.x; x < icon_.x + icon_.width; ++x) {
        colours.insert(shot->rgb.substr((static_cast<std::size_t>(y) * shot->width + x) * 3, 3));
      }
    }
    if (colours.size() < 2) return std::nullopt;
    return colours.size();
  });
  EXPECT_TRUE(drawn.has_value()) << "the icon's square is all one colour";
  keep_screenshot("icon-in-tray");
}

// A left click (press and release) brings the hidden launcher back, focused.
TEST_F(TrayX11E2e, LeftClickShowsTheHiddenLauncher) {
  ASSERT_TRUE(click_icon(1));
  ASSERT_TRUE(shell_->wait_line(kShown, 30s)) << shell_->output();
  const std::string launcher = poll_screen(launcher_window);
  ASSERT_FALSE(launcher.empty()) << "no window titled Plenfold";
  EXPECT_EQ(poll_screen([&] { return focused_window() == launcher ? launcher : std::string(); }), launcher);
  EXPECT_FALSE(popup_menu().has_value()) << "a left click opened the menu";
  keep_screenshot("launcher-shown");
}

// Neither a middle nor a right click shows the launcher; the right click opens the menu, and
// its "Open Plenfold" shows and focuses the launcher. The clicks reach the program in order,
// so once the menu of the later right click is up, the middle click has been handled too.
TEST_F(TrayX11E2e, RightClickOpensTheMenuWhoseOpenEntryShowsTheLauncher) {
  ASSERT_TRUE(click_icon(2));
  auto menu = open_menu();
  ASSERT_TRUE(menu.has_value()) << "no menu after a right click";
  EXPECT_FALSE(shell_->saw(kShown)) << shell_->output();
  keep_screenshot("menu-open");

  // "Open Plenfold" is the first of the two entries.
  ASSERT_TRUE(click(menu->centre_x(), menu->y + menu->height / 4, 1));
  ASSERT_TRUE(shell_->wait_line("menu pf-tray-open chosen", 30s)) << shell_->output();
  ASSERT_TRUE(shell_->wait_line(kShown, 30s)) << shell_->output();
  EXPECT_FALSE(shell_->saw("menu pf-tray-quit chosen")) << shell_->output();
  EXPECT_TRUE(poll_screen([] { return !popup_menu().has_value(); })) << "the menu stayed open";
  const std::string launcher = poll_screen(launcher_window);
  ASSERT_FALSE(launcher.empty()) << "no window titled Plenfold";
  EXPECT_EQ(poll_screen([&] { return focused_window() == launcher ? launcher : std::string(); }), launcher);
  EXPECT_EQ(shell_->count(kShown), 1u) << shell_->output();
}

// "Quit" in the menu ends the program with status 0, and its icon leaves the tray. Chosen both
// ways a person would: a click on the entry, and the keyboard in the open menu.
TEST_F(TrayX11E2e, QuitInTheMenuEndsTheProgram) {
  struct Way {
    const char* name;
    bool keyboard;
  };
  for (const Way way : {Way{"click", false}, Way{"keyboard", true}}) {
    SCOPED_TRACE(way.name);
    if (!shell_) {  // the second way needs the program running again
      shell_ = shell({"--background"});
      ASSERT_TRUE(shell_->wait_line(kReady, 90s)) << shell_->output();
      auto icon = wait_for_icon();
      ASSERT_TRUE(icon.has_value()) << tray_->output();
      icon_ = *icon;
    }
    const std::size_t undocked_before = tray_->count("undocked ");
    auto menu = open_menu();
    ASSERT_TRUE(menu.has_value()) << "no menu after a right click";
    if (way.keyboard) {
      ASSERT_TRUE(run_tool({"xdotool", "key", "--delay", "50", "Down", "Down", "Return"}).has_value());
    } else {
      ASSERT_TRUE(click(menu->centre_x(), menu->y + 3 * menu->height / 4, 1));
    }
    EXPECT_EQ(shell_->wait_exit(60s), std::optional<int>(0)) << shell_->output();
    EXPECT_TRUE(shell_->saw("menu pf-tray-quit chosen")) << shell_->output();
    EXPECT_FALSE(shell_->saw(kShown)) << shell_->output();
    EXPECT_TRUE(tray_->wait_lines("undocked ", undocked_before + 1, 30s)) << tray_->output();
    shell_.reset();
  }
}

// A panel that shows StatusNotifier items starts after the program (as at login): the icon
// leaves the system tray for it, and its menu there brings the launcher. Here the panel's
// watcher comes first and its host a moment later.
TEST_F(TrayX11E2e, TheIconMovesToAPanelThatStartsLater) {
  const std::size_t undocked = tray_->count("undocked ");
  // The watcher is up, the host not yet: the icon stays in the system tray.
  Program panel(PLENFOLD_PANEL_BIN, {"--host-later"}, env_);
  ASSERT_TRUE(panel.wait_line("{\"ready\":true}", 30s)) << panel.output();
  ASSERT_TRUE(shell_->wait_line("tray plenfold stays in the system tray", 30s)) << shell_->output();
  EXPECT_EQ(tray_->count("undocked "), undocked) << tray_->output();
  ASSERT_TRUE(run_tool({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                        "/StatusNotifierWatcher", "--method", "org.plenfold.PanelTest.RegisterHost"})
                  .has_value());
  ASSERT_TRUE(panel.wait_line("{\"item\":", 60s)) << panel.output() << shell_->output();
  EXPECT_TRUE(shell_->saw("tray plenfold moves to the panel")) << shell_->output();
  EXPECT_TRUE(tray_->wait_lines("undocked ", undocked + 1, 30s)) << tray_->output();
  const auto item = nlohmann::json::parse(panel.first_line_with("{\"item\":"))["item"];
  EXPECT_EQ(item["id"], "plenfold");
  EXPECT_EQ(item["menu"].size(), 2u) << item.dump();
  ASSERT_TRUE(run_tool({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                        "/StatusNotifierWatcher", "--method", "org.plenfold.PanelTest.Choose", "Open Plenfold"})
                  .has_value())
      << panel.output();
  EXPECT_TRUE(shell_->wait_line(kShown, 30s)) << shell_->output();
  (void)panel.terminate();
}

}  // namespace
