// App windows in the real program: the app's page in a window of its own, links to other
// sites handed to the browser while the window stays, nothing sent for an address that goes
// outside, a frame of the service's web origin inside the page, and a web process that dies
// under a window leaving a crash record, and an idle window whose page sleeps and comes back.
#include <signal.h>

#include <fstream>
#include <iterator>

#include "person_desktop.hpp"

namespace {

using plenfold::e2e::descendants_named;
using plenfold::e2e::PersonDesktop;
using plenfold::e2e::Program;
using namespace std::chrono_literals;

class AppWindows : public PersonDesktop {};

// Everything below `top` that is not owner-only (folders 0700, files 0600), but `skip`.
std::vector<std::string> open_to_others(const std::filesystem::path& top, const std::set<std::string>& skip) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    const auto st = it->symlink_status(ec);
    if (ec || skip.count(it->path().filename().string())) continue;
    const auto mode = static_cast<unsigned>(st.permissions()) & 0777u;
    const bool dir = st.type() == std::filesystem::file_type::directory;
    const bool file = st.type() == std::filesystem::file_type::regular;
    if ((dir && mode != 0700u) || (file && mode != 0600u)) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%03o", mode);
      out.push_back(it->path().string() + " " + octal);
    }
  }
  return out;
}

TEST_F(AppWindows, LinksLeaveTheAppWindowForTheBrowserAndTheWindowStays) {
  keep_demo_catalog();
  auto& shell = start_shell();
  ASSERT_TRUE(open_app("links")) << shell.output() << demo_->output();
  EXPECT_TRUE(demo_->wait_line("demo-service: 200 GET https://links.apps.plenfold.example/ ", 10s)) << demo_->output();
  // The frame of the service's web origin inside the app page loads.
  EXPECT_TRUE(demo_->wait_line("demo-service: 200 GET https://plenfold.example/embed/clock ", 30s)) << demo_->output();
  EXPECT_TRUE(demo_->wait_line("demo-service: 200 GET https://plenfold.example/static/clock.js ", 30s)) << demo_->output();
  EXPECT_TRUE(screenshot("page"));

  // The links of the page, top to bottom (positions in the page), and what the
  // browser is given for each.
  struct Link {
    const char* what;
    int x, y;
    const char* opened;
  } links[] = {
      {"a site outside the service", 160, 88, "https://example.org/"},
      {"the same as a new window", 176, 111, "https://example.org/"},
      {"the service's own page", 141, 134, "https://plenfold.example/terms"},
      {"another app", 141, 157, "https://notes.apps.plenfold.example/"},
  };
  int n = 0;
  for (const auto& l : links) {
    ASSERT_TRUE(click_in_page(l.x, l.y)) << l.what;
    ++n;
    EXPECT_TRUE(shell.wait_line("browser stand-in " + std::to_string(n) + ": " + l.opened, 30s))
        << l.what << "\n" << shell.output();
  }
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://example.org/", "https://example.org/",
                                                "https://plenfold.example/terms",
                                                "https://notes.apps.plenfold.example/"}));
  EXPECT_TRUE(shell.saw("window links outside: https://example.org/")) << shell.output();
  EXPECT_TRUE(shell.saw("window links outside: https://plenfold.example/terms")) << shell.output();

  // The window stays on its page and still follows the app's own links.
  ASSERT_TRUE(click_in_page(167, 180));
  EXPECT_TRUE(shell.wait_line("window links loaded https://links.apps.plenfold.example/second.html", 30s))
      << shell.output();
  EXPECT_TRUE(screenshot("second-page"));

  // Nothing went out for the addresses the browser took: no request reached the service's
  // pages or the other app, no other page loaded in the window and no window was made for it.
  EXPECT_FALSE(demo_->saw("GET https://plenfold.example/terms ")) << demo_->output();
  // (The launcher's tiles ask for each app's icon; the app's page itself was never asked for.)
  EXPECT_FALSE(demo_->saw("GET https://notes.apps.plenfold.example/ ")) << demo_->output();
  EXPECT_FALSE(shell.saw("window links loaded https://example.org")) << shell.output();
  EXPECT_FALSE(shell.saw("window links loaded https://plenfold.example")) << shell.output();
  EXPECT_FALSE(shell.saw("window links loaded https://notes.")) << shell.output();
  EXPECT_FALSE(shell.saw("window notes created")) << shell.output();
  EXPECT_EQ(shell.terminate(), 0);
}

TEST_F(AppWindows, AKilledWebProcessLeavesACrashRecordForItsWindow) {
  keep_demo_catalog();
  auto& shell = start_shell();
  const auto launcher_processes = descendants_named(shell.pid(), "WebKitWebProces");
  ASSERT_FALSE(launcher_processes.empty()) << shell.output();
  ASSERT_TRUE(open_app("links")) << shell.output() << demo_->output();
  std::set<pid_t> app_processes;
  for (pid_t p : descendants_named(shell.pid(), "WebKitWebProces")) {
    if (!launcher_processes.count(p)) app_processes.insert(p);
  }
  ASSERT_FALSE(app_processes.empty()) << shell.output();

  // The app window's content process dies first, then the launcher's.
  for (pid_t p : app_processes) ::kill(p, SIGKILL);
  ASSERT_TRUE(shell.wait_line("window links web process ended", 30s)) << shell.output();
  for (pid_t p : launcher_processes) ::kill(p, SIGKILL);
  ASSERT_TRUE(shell.wait_line("window _launcher web process ended", 30s)) << shell.output();
  EXPECT_TRUE(screenshot("after"));
  EXPECT_EQ(shell.terminate(), 0);

  // What the program and its web engine wrote for the person is theirs alone (the kept
  // catalog was written by this test).
  EXPECT_EQ(open_to_others(root_ / "data", {"catalog-cache.json"}), std::vector<std::string>{});
  EXPECT_EQ(open_to_others(root_ / "cache", {}), std::vector<std::string>{});

  const auto got = records("crashes.jsonl");
  ASSERT_EQ(got.size(), 2u);
  const char* apps[] = {"links", "launcher"};
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& r = got[i];
    EXPECT_EQ(r.value("kind", ""), "web_process") << r;
    EXPECT_EQ(r.value("process", ""), "web") << r;
    EXPECT_EQ(r.value("app", ""), apps[i]) << r;
    EXPECT_EQ(r.value("version", ""), "0.3.4") << r;
    EXPECT_TRUE(r.contains("foreground") && r["foreground"].is_boolean()) << r;
    EXPECT_GT(r.value("at", 0LL), 0LL) << r;
  }
}

TEST_F(AppWindows, AnIdleWindowsPageSleepsAndComesBackWhenFocused) {
  env_["PLENFOLD_HIBERNATE_SECONDS"] = "3";
  keep_demo_catalog();
  auto& shell = start_shell();
  const auto before = descendants_named(shell.pid(), "WebKitWebProces");
  ASSERT_TRUE(open_app("notes")) << shell.output() << demo_->output();
  std::set<pid_t> notes_processes;
  for (pid_t p : descendants_named(shell.pid(), "WebKitWebProces")) {
    if (!before.count(p)) notes_processes.insert(p);
  }
  ASSERT_FALSE(notes_processes.empty()) << shell.output();
  const std::string notes = window_id("^Notes", true);
  const std::string launcher = window_id("^Plenfold", true);
  ASSERT_FALSE(notes.empty());
  ASSERT_FALSE(launcher.empty());
  Program focus_notes("/usr/bin/env", {"xdotool", "windowfocus", "--sync", notes}, env_);
  ASSERT_EQ(focus_notes.wait_exit(30s), 0);

  // Focus moves to the launcher: a little later the page of Notes sleeps and its process ends.
  Program away("/usr/bin/env", {"xdotool", "windowfocus", "--sync", launcher}, env_);
  ASSERT_EQ(away.wait_exit(30s), 0);
  ASSERT_TRUE(shell.wait_line("app-host: window notes hibernated", 60s)) << shell.output();
  EXPECT_TRUE(shell.wait_line("window notes web process stopped", 10s)) << shell.output();
  bool gone = false;
  for (int i = 0; i < 20 && !gone; ++i) {
    gone = true;
    for (pid_t p : notes_processes) gone = gone && ::kill(p, 0) != 0;
    if (!gone) shell.wait_line("(never written)", 1s);
  }
  EXPECT_TRUE(gone) << "the page's web process is still running";
  EXPECT_FALSE(shell.saw("window notes web process ended")) << shell.output();
  EXPECT_TRUE(screenshot("asleep"));

  // Focusing the window brings the same page back.
  Program back("/usr/bin/env", {"xdotool", "windowfocus", "--sync", notes}, env_);
  ASSERT_EQ(back.wait_exit(30s), 0);
  ASSERT_TRUE(shell.wait_line("app-host: window notes woke", 30s)) << shell.output();
  // The page is asked for a second time and loads at the address it had.
  EXPECT_TRUE(demo_->wait_lines("demo-service: 200 GET https://notes.apps.plenfold.example/ ", 2, 30s))
      << demo_->output();
  EXPECT_TRUE(shell.wait_lines("window notes loaded https://notes.apps.plenfold.example/?from=shell", 2, 30s))
      << shell.output();
  EXPECT_TRUE(screenshot("awake"));
  EXPECT_EQ(shell.terminate(), 0);
  EXPECT_EQ(records("crashes.jsonl").size(), 0u);
}

TEST_F(AppWindows, TheIdleSleepChoiceInSettingsIsKeptAcrossARestart) {
  auto keys = [this](const std::vector<std::string>& args) {
    std::vector<std::string> a{"xdotool"};
    a.insert(a.end(), args.begin(), args.end());
    Program x("/usr/bin/env", a, env_);
    return x.wait_exit(60s) == 0;
  };
  // The Settings tab follows the search field, the account button and the Apps tab; in the
  // view, past "Sign in", "Remove all data", the two checkboxes, the system's privacy settings,
  // the appearance and the colour, the idle choice (30 minutes at first).
  auto to_idle_choice = [&](Program& shell) {
    EXPECT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", "^Plenfold$", "windowfocus", "--sync"}));
    EXPECT_TRUE(keys({"key", "--delay", "80", "Tab", "Tab", "Tab", "Tab", "Return"}));
    EXPECT_TRUE(shell.wait_line("plugin:app-host|list_grants answered", 30s)) << shell.output();
    EXPECT_TRUE(keys({"key", "--delay", "80", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"}));
  };
  auto& shell = start_shell();
  ASSERT_TRUE(shell.wait_line("plugin:app-host|idle_sleep answered", 30s)) << shell.output();
  to_idle_choice(shell);
  // Down twice: 1 hour, then Never; each is sent as it is picked.
  ASSERT_TRUE(keys({"key", "--delay", "300", "Down", "Down"}));
  ASSERT_TRUE(shell.wait_line("app-host: idle app windows sleep after 60 minutes", 30s)) << shell.output();
  ASSERT_TRUE(shell.wait_line("app-host: idle app windows never sleep", 30s)) << shell.output();
  ASSERT_TRUE(shell.wait_lines("plugin:app-host|idle_sleep answered", 3, 30s)) << shell.output();
  // Drawing has no line of its own: the screen is taken a moment later.
  (void)shell.wait_line("(never written)", 2s);
  EXPECT_TRUE(screenshot("never"));
  {
    std::ifstream in(root_ / "data" / "idle-sleep.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"minutes\":0}");
  }
  EXPECT_EQ(shell.terminate(), 0);

  // Started again, this time with a developer's fixed idle time: the host reads the kept
  // choice, the launcher shows it with a note that this run is fixed.
  env_["PLENFOLD_HIBERNATE_SECONDS"] = "3";
  auto& again = start_shell();
  EXPECT_TRUE(again.saw("app-host: idle app windows never sleep (this run is fixed at 3 s)")) << again.output();
  ASSERT_TRUE(again.wait_line("plugin:app-host|idle_sleep answered", 30s)) << again.output();
  to_idle_choice(again);
  (void)again.wait_line("(never written)", 2s);
  EXPECT_TRUE(screenshot("kept"));
  // Never is the one chosen: Up from it is 1 hour (from 30 minutes it would be 15).
  ASSERT_TRUE(keys({"key", "Up"}));
  ASSERT_TRUE(again.wait_line("app-host: idle app windows sleep after 60 minutes (this run is fixed at 3 s)", 30s))
      << again.output();
  EXPECT_FALSE(again.saw("sleep after 15 minutes")) << again.output();
  EXPECT_EQ(again.terminate(), 0);
}

}  // namespace
