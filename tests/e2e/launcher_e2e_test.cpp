// The launcher end to end, as a person meets it: the shell (development routing on) started
// against the demo service, the catalog on the screen, a click on an app's tile, the app's own
// window with its page from the service; then a restart without the service. Run under
// tests/e2e/run-under-xvfb. What is checked is what a person could see or the service could
// tell: screenshots (kept as artefacts), window titles, the service's record of requests and
// the program's own trace lines.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "demo_shell.hpp"
#include "screen.hpp"
#include "tools/demo-service/png.hpp"

namespace {

using plenfold::e2e::Clock;
using plenfold::e2e::Image;
using plenfold::e2e::Program;
using namespace std::chrono_literals;

const std::string kAppsDomain = PLENFOLD_E2E_APPS_DOMAIN;
const std::string kApiOrigin = PLENFOLD_E2E_API_ORIGIN;

struct Colour {
  std::uint8_t r, g, b;
};
// Theme colours of demo catalog entries (tools/demo-service/site/catalog.json): each app's
// tile is drawn in its colour.
constexpr Colour kNotes{0xf2, 0xb7, 0x05};
constexpr Colour kTapTiles{0x83, 0x38, 0xec};
// The accent of the demo apps' pages (tools/demo-service/site/apps/_shared/style.css).
constexpr Colour kAppAccent{0x3a, 0x86, 0xff};
// A tile's icon is 64 × 64 pixels; far fewer matching pixels is not a tile.
constexpr std::size_t kTilePixels = 1000;

class LauncherE2e : public plenfold::e2e::DemoShell {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "xwd"}) {
      if (!plenfold::e2e::run_tool({"sh", "-c", std::string("command -v ") + tool})) {
        GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
      }
    }
    DemoShell::SetUp();
    std::filesystem::create_directories(PLENFOLD_E2E_ARTEFACTS);
  }

  std::unique_ptr<Program> shell() { return FreshPerson::shell({}); }

  // Looks at the screen (or one window) until every colour shows on at least `pixels` pixels;
  // the last screenshot either way. Drawing has no line of its own, so the screen is looked at
  // again every 100 ms until the deadline.
  static std::optional<Image> wait_for_colours(std::initializer_list<Colour> colours, const std::string& window = "root",
                                               std::size_t pixels = kTilePixels, std::chrono::seconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    std::optional<Image> shot;
    for (;;) {
      shot = plenfold::e2e::screenshot(window);
      bool all = shot.has_value();
      for (const Colour& c : colours) {
        if (!all) break;
        auto f = shot->find(c.r, c.g, c.b);
        all = f && f->count >= pixels;
      }
      if (all || Clock::now() > deadline) return shot;
      std::this_thread::sleep_for(100ms);
    }
  }

  // The X id of the visible window titled exactly `title`, waiting for it to appear.
  static std::string wait_for_window(const std::string& title, std::chrono::seconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      auto ids = plenfold::e2e::windows_named("^" + title + "$");
      if (!ids.empty()) return ids.front();
      if (Clock::now() > deadline) return "";
      std::this_thread::sleep_for(100ms);
    }
  }

  static void keep(const std::optional<Image>& shot, const std::string& name) {
    if (!shot) return;
    const std::string path = std::string(PLENFOLD_E2E_ARTEFACTS) + "/" + name;
    EXPECT_TRUE(plenfold::e2e::write_file(path, plenfold::demo::rgb_png(shot->width, shot->height, shot->rgb))) << path;
  }
};

TEST_F(LauncherE2e, DemoCatalogOpensNotesAndStaysWithoutTheService) {
  const std::string notes_origin = "https://notes." + kAppsDomain;

  // 1. With the service: the catalog comes from it and is kept.
  Program* demo = demo_.get();
  auto p = shell();
  ASSERT_TRUE(p->wait_line("ipc _launcher plugin:app-host|catalog_keep answered", 90s)) << p->output() << demo->output();
  EXPECT_TRUE(demo->wait_line("200 GET " + kApiOrigin + "/v1/catalog ")) << demo->output();
  // What is kept (nothing yet) comes with the page's modules: the page never asks for it.
  EXPECT_FALSE(p->saw("plugin:app-host|catalog_cached")) << p->output();
  EXPECT_TRUE(p->saw("ipc _launcher plugin:app-host|shell_fetch answered")) << p->output();
  // The apps' own icons, asked for again once the shell knows the catalog it has just kept.
  EXPECT_TRUE(p->wait_line("ipc _launcher plugin:app-host|app_icon answered")) << p->output();

  auto shot = wait_for_colours({kNotes, kTapTiles});
  ASSERT_TRUE(shot.has_value()) << "no screenshot";
  keep(shot, "launcher-demo-catalog.png");
  const std::string launcher_window = wait_for_window("Plenfold");
  EXPECT_FALSE(launcher_window.empty()) << "no window titled Plenfold";
  if (!launcher_window.empty()) keep(plenfold::e2e::screenshot(launcher_window), "launcher-window.png");
  const auto notes_tile = shot->find(kNotes.r, kNotes.g, kNotes.b);
  ASSERT_TRUE(notes_tile && notes_tile->count >= kTilePixels) << "the Notes tile is not on the screen";
  EXPECT_FALSE(p->saw("window notes created")) << p->output();

  // 2. A click on the Notes tile opens the app in its own window, its page from the service.
  ASSERT_TRUE(plenfold::e2e::click_at(notes_tile->x, notes_tile->y));
  ASSERT_TRUE(p->wait_line("window notes created visible", 30s)) << p->output();
  EXPECT_TRUE(p->wait_line("ipc _launcher plugin:app-host|open_app answered")) << p->output();
  EXPECT_TRUE(demo->wait_line("200 GET " + notes_origin + "/ ")) << demo->output();
  EXPECT_TRUE(demo->wait_line("200 GET " + notes_origin + "/app.js ")) << demo->output();
  EXPECT_TRUE(p->wait_line("window notes loaded " + notes_origin + "/?from=shell")) << p->output();
  const std::string notes_window = wait_for_window("Notes");
  ASSERT_FALSE(notes_window.empty()) << "no window titled Notes";
  // The page as drawn in its window: its "Add" button has the demo apps' accent colour.
  auto app_shot = wait_for_colours({kAppAccent}, notes_window, 100);
  keep(app_shot, "app-window-notes.png");
  ASSERT_TRUE(app_shot.has_value());
  EXPECT_TRUE(app_shot->find(kAppAccent.r, kAppAccent.g, kAppAccent.b)) << "the Notes page is not drawn in its window";
  // The launcher learns that Notes is open (list_apps) and says so on its tile.
  EXPECT_TRUE(p->wait_line("ipc _launcher plugin:app-host|list_apps answered")) << p->output();

  EXPECT_EQ(p->terminate(), std::optional<int>(0)) << p->output();
  EXPECT_EQ(demo->terminate(), std::optional<int>(0)) << demo->output();
  demo_.reset();

  // 3. Restarted without the service: the fetch fails and the kept catalog is on the screen.
  auto again = shell();
  ASSERT_TRUE(again->wait_line("ipc _launcher plugin:app-host|shell_fetch failed", 90s)) << again->output();
  // The kept catalog came with the page (its module), not through a command.
  EXPECT_FALSE(again->saw("plugin:app-host|catalog_cached")) << again->output();
  EXPECT_FALSE(again->saw("plugin:app-host|catalog_keep")) << again->output();
  auto offline = wait_for_colours({kNotes, kTapTiles});
  ASSERT_TRUE(offline.has_value());
  keep(offline, "launcher-kept-catalog-offline.png");
  const auto kept_notes = offline->find(kNotes.r, kNotes.g, kNotes.b);
  EXPECT_TRUE(kept_notes && kept_notes->count >= kTilePixels) << "the kept catalog's Notes tile is not on the screen";
  const auto kept_tiles = offline->find(kTapTiles.r, kTapTiles.g, kTapTiles.b);
  EXPECT_TRUE(kept_tiles && kept_tiles->count >= kTilePixels) << "the kept catalog's Tap Tiles tile is not on the screen";
  EXPECT_EQ(again->terminate(), std::optional<int>(0)) << again->output();
}

// A kept catalog of 1000 apps: the first screen is drawn at once, and the rest is there for
// the search and the keyboard. Only the last app is magenta, only the first cyan.
TEST_F(LauncherE2e, LongKeptCatalogFirstScreenSearchAndKeys) {
  constexpr Colour kFirst{0x10, 0xc0, 0xe0};
  constexpr Colour kLast{0xe0, 0x10, 0x7a};
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) {
    const std::string slug = "app-" + std::to_string(i);
    entries.push_back({{"slug", slug},
                       {"name", i == 999 ? std::string("Zebra Last") : "App number " + std::to_string(i)},
                       {"icon", "https://" + slug + "." + kAppsDomain + "/icon-192.png"},
                       {"themeColor", i == 0 ? "#10c0e0" : i == 999 ? "#e0107a" : "#808080"},
                       {"installable", "standalone"},
                       {"category", "productivity"}});
  }
  nlohmann::ordered_json file;
  file["body"] = nlohmann::json{{"entries", entries}}.dump();
  file["etag"] = nullptr;
  file["fetched_at_ms"] = 1767225600000LL;
  file["max_age_s"] = 300;
  file["swr_s"] = 0;
  ASSERT_TRUE(plenfold::e2e::write_file((root_ / "data" / "catalog-cache.json").string(), file.dump()));
  // Without the service the fetch fails and the kept catalog stays on the screen.
  stop_service();

  auto p = shell();
  ASSERT_TRUE(p->wait_line("window _launcher title: Plenfold \u2014 ready", 90s)) << p->output();
  auto first = wait_for_colours({kFirst});
  keep(first, "launcher-long-catalog.png");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->find(kFirst.r, kFirst.g, kFirst.b)) << "the first app's tile is not on the screen";
  EXPECT_FALSE(first->find(kLast.r, kLast.g, kLast.b)) << "the last of 1000 tiles is on the first screen";

  const auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    Program x("/usr/bin/env", args, env_);
    return x.wait_exit(60s) == 0;
  };
  ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--name", "^Plenfold$", "windowraise", "windowfocus", "--sync"}));
  // The search runs over every entry: the last app is found.
  ASSERT_TRUE(xdotool({"key", "--delay", "80", "Tab"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "40", "Zebra"}));
  auto found = wait_for_colours({kLast});
  keep(found, "launcher-long-catalog-search.png");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->find(kLast.r, kLast.g, kLast.b)) << "the search did not find the last app";
  EXPECT_FALSE(found->find(kFirst.r, kFirst.g, kFirst.b)) << "the search left the first app on the screen";

  // Escape drops the query and goes to the grid; End goes to the last tile, which scrolls in.
  ASSERT_TRUE(xdotool({"key", "--delay", "150", "Escape", "End"}));
  auto last = wait_for_colours({kLast});
  keep(last, "launcher-long-catalog-end.png");
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->find(kLast.r, kLast.g, kLast.b)) << "End did not reach the last of 1000 tiles";
  EXPECT_EQ(p->terminate(), std::optional<int>(0)) << p->output();
}

}  // namespace
