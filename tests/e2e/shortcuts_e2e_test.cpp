// Pinning an app from the launcher, as a person does it: a click on the tile's pin action
// writes a desktop entry onto the desktop and into the app menu's folder, and starting that
// entry's Exec line while the shell runs opens the app in the running shell. Pinning again
// rewrites the shell's own file and leaves a stranger's file alone.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "demo_shell.hpp"
#include "screen.hpp"
#include "tools/demo-service/png.hpp"

namespace {

namespace fs = std::filesystem;
using plenfold::e2e::Clock;
using plenfold::e2e::Image;
using plenfold::e2e::Program;
using namespace std::chrono_literals;

// The Notes tile's theme colour (tools/demo-service/site/catalog.json) and the pin action's own
// colour (launcher/src/launcher.css).
constexpr unsigned char kNotes[] = {0xf2, 0xb7, 0x05};
constexpr unsigned char kPin[] = {0x0b, 0x7a, 0x75};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The centre of the pixels of `colour` inside the box; nothing when there are too few.
std::optional<std::pair<unsigned, unsigned>> centre_in(const Image& shot, const unsigned char* colour, int x0, int y0,
                                                       int x1, int y1) {
  unsigned long long sx = 0, sy = 0, n = 0;
  for (int y = std::max(0, y0); y < std::min<int>(shot.height, y1); ++y) {
    for (int x = std::max(0, x0); x < std::min<int>(shot.width, x1); ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(shot.rgb.data()) + (static_cast<std::size_t>(y) * shot.width + x) * 3;
      if (std::abs(p[0] - colour[0]) <= 6 && std::abs(p[1] - colour[1]) <= 6 && std::abs(p[2] - colour[2]) <= 6) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  }
  if (n < 20) return std::nullopt;
  return std::pair<unsigned, unsigned>(sx / n, sy / n);
}

class ShortcutsE2e : public plenfold::e2e::DemoShell {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "xwd", "xdg-user-dir", "desktop-file-validate"}) {
      if (!plenfold::e2e::run_tool({"sh", "-c", std::string("command -v ") + tool})) {
        GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
      }
    }
    DemoShell::SetUp();
    // The person's desktop folder, as the desktop names it.
    desktop_ = root_ / "home" / "Desktop";
    fs::create_directories(desktop_);
    std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n";
    menu_ = root_ / "share" / "applications";
  }

  // Clicks the pin action under the Notes tile: the pin-coloured pixels below the tile's icon.
  void click_pin() {
    const auto deadline = Clock::now() + 30s;
    for (;;) {
      auto shot = plenfold::e2e::screenshot();
      if (shot) {
        auto notes = shot->find(kNotes[0], kNotes[1], kNotes[2]);
        if (notes && notes->count >= 1000) {
          const int x = static_cast<int>(notes->x), y = static_cast<int>(notes->y);
          if (auto pin = centre_in(*shot, kPin, x - 60, y + 40, x + 60, y + 200)) {
            ASSERT_TRUE(plenfold::e2e::click_at(pin->first, pin->second));
            return;
          }
        }
      }
      ASSERT_LT(Clock::now(), deadline) << "no pin action on the Notes tile";
      std::this_thread::sleep_for(100ms);
    }
  }

  void expect_valid(const fs::path& entry) {
    Program check("/usr/bin/env", {"desktop-file-validate", entry.string()}, env_);
    EXPECT_EQ(check.wait_exit(60s), 0) << entry << "\n" << check.output() << read_text(entry);
  }

  fs::path desktop_, menu_;
};

TEST_F(ShortcutsE2e, APinnedAppOpensInTheRunningShellFromItsDesktopEntry) {
  keep_demo_catalog();
  const std::string stranger = "[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/true\n";
  std::ofstream(desktop_ / "Notes.desktop") << stranger;

  auto& shell = start_shell();
  // The tiles show the apps' own icons as the shell fetched them.
  EXPECT_TRUE(shell.wait_line("ipc _launcher plugin:app-host|app_icon answered", 60s)) << shell.output();
  click_pin();
  ASSERT_TRUE(shell.wait_line("ipc _launcher plugin:app-host|pin_shortcut answered", 60s)) << shell.output();
  EXPECT_TRUE(demo_->saw("GET https://notes.apps.plenfold.example/icon-192.png")) << demo_->output();
  EXPECT_TRUE(screenshot("pinned"));

  const fs::path own = desktop_ / "Notes (Plenfold).desktop";
  const fs::path in_menu = menu_ / "Notes.desktop";
  ASSERT_TRUE(fs::exists(own)) << shell.output();
  ASSERT_TRUE(fs::exists(in_menu)) << shell.output();
  EXPECT_EQ(read_text(desktop_ / "Notes.desktop"), stranger);
  expect_valid(own);
  expect_valid(in_menu);
  const std::string entry = read_text(in_menu);
  EXPECT_NE(entry.find("Icon=" + (root_ / "data" / "shortcut-icons" / "notes.png").string() + "\n"), std::string::npos)
      << entry;
  EXPECT_EQ(read_text(root_ / "data" / "shortcut-icons" / "notes.png").rfind("\x89PNG", 0), 0u);

  // The entry's Exec line, started as the desktop would while the shell runs.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(entry, m, std::regex("\nExec=(\\S+) (plenfold://open/notes)\n"))) << entry;
  Program started(m[1].str(), {m[2].str()}, env_);
  EXPECT_EQ(started.wait_exit(60s), 0) << started.output();
  ASSERT_TRUE(shell.wait_line("window notes loaded https://notes.apps.plenfold.example/?from=shell", 90s))
      << shell.output();
  EXPECT_TRUE(screenshot("opened-from-entry"));

  // Pinning again rewrites the shell's own files; the stranger's stays, no third file appears.
  (void)shell.terminate();
  auto& again = start_shell();
  click_pin();
  ASSERT_TRUE(again.wait_line("ipc _launcher plugin:app-host|pin_shortcut answered", 60s)) << again.output();
  EXPECT_EQ(read_text(desktop_ / "Notes.desktop"), stranger);
  EXPECT_EQ(std::distance(fs::directory_iterator(desktop_), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(menu_), fs::directory_iterator()), 1);
  EXPECT_EQ(again.terminate(), 0);
}

}  // namespace
