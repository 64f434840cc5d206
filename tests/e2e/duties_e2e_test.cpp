// What the launcher does for the shell, in the real program against the demo service, driven
// as a person at the keyboard: signing in brings the person's own app into the grid, which
// opens from there; time spent in apps reaches the service's analytics intake and the shell's
// records are confirmed; turning sharing off drops the records; removing all data leaves no
// permission, account or record behind and the launcher signed out.
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "person_desktop.hpp"
#include "screen.hpp"

namespace {

using plenfold::e2e::Program;
using namespace std::chrono_literals;

constexpr const char* kLauncherTitle = "^Plenfold$";
constexpr const char* kOwnApp = "u-k7m2p9qr-x4t8v2w6n3zc";  // the demo account's Plant Diary
const std::string kApi = "https://api.plenfold.example";

class Duties : public plenfold::e2e::PersonDesktop {
 protected:
  bool keys(const std::vector<std::string>& args) {
    std::vector<std::string> a{"xdotool"};
    a.insert(a.end(), args.begin(), args.end());
    Program x("/usr/bin/env", a, env_);
    return x.wait_exit(60s) == 0;
  }

  bool focus(const std::string& title) {
    return keys({"search", "--sync", "--onlyvisible", "--name", title, "windowraise", "windowfocus", "--sync"});
  }

  std::optional<std::string> curl(std::vector<std::string> args) {
    std::vector<std::string> a{"curl", "-sS", "--max-time", "20", "--proxy", env_["PLENFOLD_DEV_PROXY"], "--cacert",
                               env_["PLENFOLD_DEV_CA"]};
    a.insert(a.end(), args.begin(), args.end());
    Program c("/usr/bin/env", a, env_);
    if (c.wait_exit(60s) != 0) {
      ADD_FAILURE() << "curl failed:\n" << c.output();
      return std::nullopt;
    }
    std::string out;
    for (const auto& l : c.lines()) out += l + "\n";
    return out;
  }

  // The person signs in: the account button (after the search field), then Allow on the
  // service's page, which this build (with the demo's routing) shows in a window of the shell's
  // own. The tokens come only with a proof of the launcher's key, and the person's apps with them.
  void sign_in(Program& shell) {
    const std::string authorize = "window _sign-in loaded https://plenfold.example/api/auth/oauth2/authorize?";
    const std::size_t pages = shell.count(authorize), closed = shell.count("window _sign-in destroyed");
    ASSERT_TRUE(focus(kLauncherTitle));
    ASSERT_TRUE(keys({"key", "--delay", "80", "Tab", "Tab", "Return"}));
    ASSERT_TRUE(shell.wait_lines(authorize, pages + 1, 30s)) << shell.output();
    ASSERT_TRUE(focus("^Sign in to Plenfold$"));
    // The page's first button is Allow.
    ASSERT_TRUE(keys({"key", "--delay", "200", "Tab", "Return"}));
    ASSERT_TRUE(shell.wait_lines("window _sign-in destroyed", closed + 1, 30s)) << shell.output() << demo_->output();
    ASSERT_TRUE(demo_->wait_line("demo-service: 200 POST https://api.plenfold.example/oauth2/token", 30s))
        << demo_->output() << shell.output();
    ASSERT_TRUE(demo_->wait_line("demo-service: 200 GET https://api.plenfold.example/v1/me/apps ", 30s))
        << demo_->output() << shell.output();
    ASSERT_TRUE(shell.wait_line("plugin:app-host|set_user_apps answered", 30s)) << shell.output();
  }

  // The events the service's analytics intake received, as it lists them.
  nlohmann::json received_events() {
    // The answer ends without a newline; curl adds one so that its last line is read.
    auto body = curl({"-w", "\n", kApi + "/v1/events"});
    if (!body) return nlohmann::json::array();
    auto j = nlohmann::json::parse(*body, nullptr, false);
    return j.is_object() && j.contains("events") ? j["events"] : nlohmann::json::array();
  }

  bool exists(const std::string& file) { return std::filesystem::exists(root_ / "data" / file); }

  std::string text_of(const std::string& file) {
    std::ifstream in(root_ / "data" / file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(Duties, OwnAppsRecordsSharingAndRemovingAllData) {
  keep_demo_catalog();
  // A permission the person gave earlier, to be removed with everything else.
  std::ofstream(root_ / "data" / "grants.json") << R"({"photo-booth":{"camera":"granted"}})";
  auto& shell = start_shell();

  // 1. Signing in: the account button (after the search field), the browser, Allow.
  sign_in(shell);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(demo_->saw("demo-service: 401 GET https://api.plenfold.example/v1/me")) << demo_->output();

  // 2. The own app in the grid, first and marked as the person's.
  ASSERT_TRUE(focus(kLauncherTitle));
  ASSERT_TRUE(keys({"key", "--delay", "80", "shift+Tab", "Escape"}));  // to the search field, then the grid
  std::optional<plenfold::e2e::Image> grid;
  for (int i = 0; i < 100; ++i) {
    grid = plenfold::e2e::screenshot("root");
    const auto f = grid ? grid->find(0x52, 0xb7, 0x88) : std::nullopt;
    if (f && f->count >= 1000) break;
    std::this_thread::sleep_for(100ms);  // drawing has no line of its own: look again
  }
  ASSERT_TRUE(grid.has_value());
  const auto plant = grid->find(0x52, 0xb7, 0x88);
  EXPECT_TRUE(plant && plant->count >= 1000) << "the Plant Diary tile is not on the screen";
  EXPECT_TRUE(screenshot("own-app-in-grid"));

  // 3. Using an app: the arrow key moves from Plant Diary to Notes, the second tile (Enter in
  // the search field would open the first), Enter opens it, a note is typed into it; then
  // back to the launcher.
  ASSERT_TRUE(keys({"key", "--delay", "150", "Right", "Return"}));
  ASSERT_TRUE(shell.wait_line("window notes created", 30s)) << shell.output();
  ASSERT_TRUE(shell.wait_line("window notes title: Notes (0)", 60s)) << shell.output();
  ASSERT_TRUE(focus("^Notes"));
  ASSERT_TRUE(keys({"type", "--delay", "40", "a note long enough to spend some time in this app"}));
  ASSERT_TRUE(keys({"key", "Return"}));
  ASSERT_TRUE(shell.wait_line("window notes title: Notes (1)", 30s)) << shell.output();
  const std::size_t confirmed = shell.count("plugin:app-host|usage_done answered");
  ASSERT_TRUE(focus(kLauncherTitle));
  ASSERT_TRUE(demo_->wait_line("demo-service: 202 POST https://api.plenfold.example/v1/events", 60s))
      << demo_->output() << shell.output();
  ASSERT_TRUE(shell.wait_lines("plugin:app-host|usage_done answered", confirmed + 1, 60s)) << shell.output();
  const auto events = received_events();
  bool notes = false;
  for (const auto& e : events) {
    EXPECT_EQ(e.value("type", ""), "usage") << e;
    EXPECT_TRUE(std::regex_match(e.value("id", ""), std::regex("[0-9a-f]{16}"))) << e;
    EXPECT_NE(e.value("app", ""), "launcher") << e;
    if (e.value("app", "") == "notes") notes = e.value("seconds", 0) >= 1 && e.value("visits", 0) >= 1;
  }
  EXPECT_TRUE(notes) << events.dump();
  // What the service has is confirmed: the shell holds no record waiting for it.
  ASSERT_TRUE(shell.wait_line("plugin:app-host|crash_records answered", 30s)) << shell.output();
  EXPECT_TRUE(records("usage.taken.jsonl").empty()) << text_of("usage.taken.jsonl");

  // The keyboard is still on the Notes tile: back to Plant Diary, and open it.
  ASSERT_TRUE(keys({"key", "--delay", "150", "Left"}));
  EXPECT_TRUE(screenshot("own-app-focused"));
  ASSERT_TRUE(keys({"key", "Return"}));
  ASSERT_TRUE(shell.wait_line(std::string("window ") + kOwnApp + " created", 30s)) << shell.output();
  ASSERT_TRUE(shell.wait_line(std::string("window ") + kOwnApp + " title: Plant Diary", 60s)) << shell.output();
  // Its page drawn in its window: its heading's dark text shows.
  EXPECT_TRUE(plenfold::e2e::page_drawn(window_id("^Plant Diary$", true))) << "the Plant Diary page is not drawn in its window";
  EXPECT_TRUE(screenshot("own-app-open"));

  // The next start is still signed in: the launcher's key was kept, so its refresh token (bound
  // to that key) is renewed and the person's apps come again.
  EXPECT_EQ(shell.terminate(), 0);
  const std::string token_ok = "demo-service: 200 POST https://api.plenfold.example/oauth2/token";
  const std::string apps_ok = "demo-service: 200 GET https://api.plenfold.example/v1/me/apps ";
  const std::size_t tokens = demo_->count(token_ok), lists = demo_->count(apps_ok);
  auto& again = start_shell();
  ASSERT_TRUE(demo_->wait_lines(token_ok, tokens + 1, 60s)) << demo_->output() << again.output();
  ASSERT_TRUE(demo_->wait_lines(apps_ok, lists + 1, 60s)) << demo_->output() << again.output();
  EXPECT_FALSE(demo_->saw("demo-service: 400 POST https://api.plenfold.example/oauth2/token")) << demo_->output();

  // 4. Sharing off: Settings (after the search field, the account button and the Apps tab),
  // then past "Sign out", "Remove all data" and "Notifications" to "Share usage and crash
  // reports". The records are dropped.
  ASSERT_TRUE(focus(kLauncherTitle));
  ASSERT_TRUE(keys({"key", "--delay", "80", "Tab", "Tab", "Tab", "Tab", "Return"}));
  ASSERT_TRUE(again.wait_line("plugin:app-host|list_grants answered", 30s)) << again.output();
  ASSERT_TRUE(keys({"key", "--delay", "120", "Tab", "Tab", "Tab", "Tab", "space"}));
  ASSERT_TRUE(again.wait_line("plugin:app-host|usage_clear answered", 30s)) << again.output();
  ASSERT_TRUE(again.wait_line("plugin:app-host|crash_clear answered", 30s)) << again.output();
  ASSERT_TRUE(again.wait_line("plugin:app-host|set_handoff answered", 30s)) << again.output();
  EXPECT_FALSE(exists("usage.taken.jsonl"));
  EXPECT_FALSE(exists("usage.part.jsonl"));
  EXPECT_FALSE(exists("crashes.jsonl"));
  EXPECT_TRUE(screenshot("sharing-off"));

  // Further down: past the camera permission given to Photo Booth to "Open the system's privacy
  // settings", then to the colours, where the arrow key picks green for every window.
  const std::size_t colours = again.count("plugin:app-host|set_theme_colors answered");
  ASSERT_TRUE(keys({"key", "--delay", "120", "Tab", "Tab", "Return"}));
  ASSERT_TRUE(again.wait_line("plugin:app-host|open_permission_settings answered", 30s)) << again.output();
  ASSERT_TRUE(keys({"key", "--delay", "120", "Tab", "Tab", "Right"}));
  ASSERT_TRUE(again.wait_lines("plugin:app-host|set_theme_colors answered", colours + 1, 30s)) << again.output();
  EXPECT_TRUE(screenshot("green"));

  // 5. Remove all data: back past the appearance, the system's settings, the permission, the
  // two check boxes to "Remove all data from this computer", and OK in the question.
  const std::size_t loads = again.count("window _launcher loaded");
  ASSERT_TRUE(keys({"key", "--delay", "120", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab",
                    "shift+Tab", "Return"}));
  // The question's safe answer is the default: OK is pressed by its key.
  ASSERT_TRUE(again.wait_line("window _launcher script dialog shown: confirm", 30s)) << again.output();
  ASSERT_TRUE(keys({"key", "--delay", "400", "alt+o"}));
  ASSERT_TRUE(again.wait_line("plugin:app-host|clear_device answered", 60s)) << again.output();
  ASSERT_TRUE(again.wait_lines("window _launcher loaded", loads + 1, 30s)) << again.output();
  EXPECT_EQ(nlohmann::json::parse(text_of("grants.json"), nullptr, false), nlohmann::json::object()) << text_of("grants.json");
  EXPECT_EQ(text_of("app-account"), "-");
  EXPECT_FALSE(exists("usage.taken.jsonl"));
  EXPECT_FALSE(exists("crashes.jsonl"));
  // The launcher starts over signed out: it tells the shell nobody is signed in, and shows it.
  ASSERT_TRUE(again.wait_lines("plugin:app-host|reminders_status answered", 2, 30s)) << again.output();
  EXPECT_TRUE(screenshot("after-removing-all-data"));
  EXPECT_EQ(again.terminate(), 0);
}

// The service's tools share the person's sign-in: a tool opened while signed in gets the
// session from its first page; signing out ends it, and the same window, still open (tool
// windows belong to no account), loads its page again signed out.
TEST_F(Duties, ToolPagesFollowTheSignIn) {
  keep_demo_catalog();
  auto& shell = start_shell();
  sign_in(shell);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shell.wait_line("plugin:app-host|tool_sign_in answered", 60s)) << shell.output();
  ASSERT_TRUE(demo_->wait_line("demo-service: 200 POST https://plenfold.example/api/shell/tool-session", 30s))
      << demo_->output();

  // The tool, found by name from the settings the sign-in left open: Ctrl+K, its name, Enter.
  ASSERT_TRUE(focus(kLauncherTitle));
  ASSERT_TRUE(keys({"key", "ctrl+k"}));
  ASSERT_TRUE(keys({"type", "--delay", "60", "unit conv"}));
  ASSERT_TRUE(keys({"key", "Return"}));
  ASSERT_TRUE(shell.wait_line("window _tool-unit-converter title: Unit Converter (Demo Person)", 60s))
      << shell.output();
  EXPECT_FALSE(shell.saw("window _tool-unit-converter title: Unit Converter —")) << shell.output();
  const std::string tool_window = window_id("^Unit Converter", true);
  EXPECT_TRUE(plenfold::e2e::page_drawn(tool_window));
  EXPECT_TRUE(screenshot("tool-signed-in"));

  // Signing out: Settings (from the search field, past the account button and the Apps tab),
  // then "Sign out". No app window is open, so nothing is asked.
  ASSERT_TRUE(focus(kLauncherTitle));
  ASSERT_TRUE(keys({"key", "--delay", "80", "ctrl+k", "Tab", "Tab", "Tab", "Return"}));
  ASSERT_TRUE(shell.wait_line("plugin:app-host|list_grants answered", 30s)) << shell.output();
  // Counted before the key: the sign-out and the reload may be over before the key's tool returns.
  const std::size_t signed_out = shell.count("window _tool-unit-converter title: Unit Converter — ");
  ASSERT_TRUE(keys({"key", "--delay", "120", "Tab", "Return"}));
  ASSERT_TRUE(shell.wait_line("plugin:app-host|tool_sign_out answered", 60s)) << shell.output();
  // The tool's window loads its page again, signed out.
  ASSERT_TRUE(shell.wait_lines("window _tool-unit-converter title: Unit Converter — ", signed_out + 1, 60s))
      << shell.output();
  ASSERT_TRUE(focus("^Unit Converter"));
  EXPECT_TRUE(plenfold::e2e::page_drawn(tool_window));
  EXPECT_TRUE(screenshot("tool-signed-out"));
  EXPECT_EQ(shell.terminate(), 0);
}

}  // namespace
