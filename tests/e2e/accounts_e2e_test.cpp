// Accounts in the real program against the demo service, as a person uses them: signing in
// from the launcher on the service's page (which this build, with the demo's routing, shows in
// a window of its own), each account's app data kept apart, the sign-in kept across starts, an
// app signing in with the person's account through the launcher, and the app's reminder
// ringing as a desktop notification after the app was closed.
#include <fstream>

#include <nlohmann/json.hpp>

#include "person_desktop.hpp"
#include "screen.hpp"

namespace {

using plenfold::e2e::Program;
using namespace std::chrono_literals;

constexpr const char* kLauncherTitle = "^Plenfold$";
constexpr const char* kAuthorize = "https://plenfold.example/api/auth/oauth2/authorize?";

class Accounts : public plenfold::e2e::PersonDesktop {
 protected:
  // Runs xdotool with `args` as the person at the keyboard.
  bool keys(const std::vector<std::string>& args) {
    std::vector<std::string> a{"xdotool"};
    a.insert(a.end(), args.begin(), args.end());
    Program x("/usr/bin/env", a, env_);
    return x.wait_exit(60s) == 0;
  }

  // The person presses the launcher's "Sign in" and allows it on the sign-in page, which this
  // build (with the demo's routing) shows in a window of the shell's own; the launcher then
  // redeems the callback and tells the shell the account.
  void sign_in(Program& shell) {
    const std::size_t reports = shell.count("plugin:app-host|app_account answered");
    const std::size_t pages = shell.count(std::string("window _sign-in loaded ") + kAuthorize);
    const std::size_t closed = shell.count("window _sign-in destroyed");
    // The account button follows the search field in the launcher's header.
    ASSERT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", kLauncherTitle, "windowfocus", "--sync"}));
    const std::size_t asked = shell.count("window _launcher script dialog shown: confirm");
    ASSERT_TRUE(keys({"key", "--delay", "80", "Tab", "Tab", "Return"}));
    // With app windows open the launcher first asks whether they may close: OK.
    if (shell.wait_lines("window _launcher script dialog shown: confirm", asked + 1, 5s)) {
      ASSERT_TRUE(keys({"key", "--delay", "300", "alt+o"}));
    }
    ASSERT_TRUE(shell.wait_lines(std::string("window _sign-in loaded ") + kAuthorize, pages + 1, 30s))
        << shell.output();
    // Nothing went to the everyday browser, which does not reach the demo.
    EXPECT_TRUE(opened().empty());
    ASSERT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", "^Sign in to Plenfold$", "windowfocus", "--sync"}));
    EXPECT_TRUE(plenfold::e2e::page_drawn(window_id("^Sign in to Plenfold$", true)));
    EXPECT_TRUE(screenshot("sign-in-window"));
    // The page's first button is Allow.
    ASSERT_TRUE(keys({"key", "--delay", "200", "Tab", "Return"}));
    ASSERT_TRUE(shell.wait_lines("window _sign-in destroyed", closed + 1, 30s)) << shell.output() << demo_->output();
    ASSERT_TRUE(demo_->wait_line("demo-service: 200 POST https://api.plenfold.example/oauth2/token", 30s))
        << demo_->output() << shell.output();
    ASSERT_TRUE(demo_->wait_line("demo-service: 200 GET https://api.plenfold.example/v1/me ", 30s)) << demo_->output();
    ASSERT_TRUE(shell.wait_lines("plugin:app-host|app_account answered", reports + 1, 30s)) << shell.output();
  }

  // Starts the shell and waits until the launcher has told it who is signed in.
  Program& start() {
    auto& shell = start_shell();
    EXPECT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", kLauncherTitle}));
    return shell;
  }

  // Opens the notes app from a link and waits for the page's first title.
  void open_notes(Program& shell, const std::string& first_title) {
    const std::size_t titles = shell.count("window notes title: " + first_title);
    EXPECT_EQ(second_launch({"plenfold://open/notes"}), 0);
    EXPECT_TRUE(shell.wait_lines("window notes title: " + first_title, titles + 1, 60s)) << shell.output();
  }

  // Types a note into the focused field of the notes window and sends it.
  void add_note(Program& shell, const std::string& text, const std::string& title) {
    ASSERT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", "^Notes", "windowfocus", "--sync"}));
    ASSERT_TRUE(keys({"type", "--delay", "30", text}));
    ASSERT_TRUE(keys({"key", "Return"}));
    ASSERT_TRUE(shell.wait_line("window notes title: " + title, 30s)) << shell.output();
  }
};

TEST_F(Accounts, SigningInFromTheLauncherKeepsEachAccountsNotesApart) {
  keep_demo_catalog();
  {
    auto& shell = start();
    // Signed out, the notes app keeps a note.
    open_notes(shell, "Notes (0)");
    add_note(shell, "before signing in", "Notes (1) \u00b7 before signing in");

    sign_in(shell);
    // The account changed: the app's window closes, and opens again on the account's own data.
    ASSERT_TRUE(shell.wait_line("window notes destroyed", 30s)) << shell.output();
    EXPECT_TRUE(screenshot("signed-in"));
    open_notes(shell, "Notes (0)");
    add_note(shell, "as Demo Person", "Notes (1) \u00b7 as Demo Person");
    EXPECT_FALSE(shell.saw("refused an authorize request"));
    EXPECT_EQ(shell.terminate(), 0);
  }
  // The sign-in is kept: the next start is signed in at once, without the browser.
  {
    auto& shell = start();
    open_notes(shell, "Notes (1) \u00b7 as Demo Person");
    EXPECT_TRUE(opened().empty());  // nothing ever went to the browser
    // What the launcher keeps of the sign-in is no access token.
    EXPECT_EQ(shell.terminate(), 0);
  }
  // Nothing of the account's tokens is in the shell's own files.
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "data")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("access_token"), std::string::npos) << entry.path();
  }
}

TEST_F(Accounts, AnAppSignsInThroughTheLauncherAndItsReminderRingsWithEveryWindowClosed) {
  Program notifications(PLENFOLD_NOTIFY_SERVICE_BIN, {}, env_);
  ASSERT_TRUE(notifications.wait_line(R"({"ready":true})", 20s)) << notifications.output();
  // A notification area to keep the program's icon in: without one, closing every window quits.
  Program tray(PLENFOLD_X11_TRAY_BIN, {}, env_);
  ASSERT_TRUE(tray.wait_line("ready", 30s)) << tray.output();
  keep_demo_catalog();
  auto& shell = start();
  sign_in(shell);

  EXPECT_EQ(second_launch({"plenfold://open/timer"}), 0);
  ASSERT_TRUE(shell.wait_line("window timer title: Timer (notifications: ", 60s)) << shell.output();
  // The person presses "Sign in with Plenfold", the fifth control of the page.
  ASSERT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", "^Timer", "windowfocus", "--sync"}));
  ASSERT_TRUE(keys({"key", "--delay", "80", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"}));
  ASSERT_TRUE(shell.wait_line(std::string("window timer sign_in: ") + kAuthorize, 30s)) << shell.output();
  // The launcher answers for the person, without a browser and without a question.
  ASSERT_TRUE(shell.wait_line("app-host: timer signed in", 30s)) << shell.output() << demo_->output();
  EXPECT_TRUE(demo_->saw("demo-service: 302 GET https://plenfold.example/api/auth/oauth2/authorize")) << demo_->output();
  ASSERT_TRUE(shell.wait_line("window timer loaded https://timer.apps.plenfold.example/auth/callback?", 30s))
      << shell.output();
  ASSERT_TRUE(shell.wait_line("\u00b7 signed in", 30s)) << shell.output();
  EXPECT_TRUE(opened().empty());  // the app's sign-in went through the launcher, nothing to the browser
  EXPECT_TRUE(screenshot("timer-signed-in"));

  // A one-minute countdown; its end is kept by the service as a reminder (the signed-in page
  // has sent its reminders once as it started).
  const std::string kept = "demo-service: 204 PUT https://api.plenfold.example/v1/me/shell-schedules/timer";
  ASSERT_TRUE(demo_->wait_line(kept, 30s)) << demo_->output();
  const std::size_t puts = demo_->count(kept);
  ASSERT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", "^Timer", "windowfocus", "--sync"}));
  ASSERT_TRUE(keys({"key", "--delay", "80", "Tab", "Return"}));
  ASSERT_TRUE(demo_->wait_lines(kept, puts + 1, 30s)) << demo_->output();
  // The person closes Timer; the launcher hands the reminder to the shell.
  const std::string fetched = "demo-service: 200 GET https://api.plenfold.example/v1/me/shell-schedules ";
  const std::size_t fetches = demo_->count(fetched);
  ASSERT_TRUE(keys({"key", "ctrl+w"}));
  ASSERT_TRUE(shell.wait_line("window timer destroyed", 30s)) << shell.output();
  ASSERT_TRUE(demo_->wait_lines(fetched, fetches + 1, 60s)) << demo_->output();
  // The person closes the launcher too: with a reminder to come, it is only put away and the
  // program keeps running.
  ASSERT_TRUE(press_close_button(kLauncherTitle)) << shell.output();
  ASSERT_TRUE(shell.wait_line("window _launcher hidden", 30s)) << shell.output();

  // The end of the countdown comes as a desktop notification, with no window open.
  ASSERT_TRUE(notifications.wait_line("\"notify\"", 180s)) << notifications.output() << shell.output();
  const std::string out = notifications.output();
  const auto at = out.rfind("{\"notify\"");
  ASSERT_NE(at, std::string::npos);
  const auto n = nlohmann::json::parse(out.substr(at, out.find('\n', at) - at))["notify"];
  EXPECT_EQ(n["summary"], "Timer");
  EXPECT_EQ(n["body"], "Time is up\nYour countdown has ended");
  EXPECT_EQ(n["hints"]["x-plenfold-slug"], "timer");
  EXPECT_EQ(shell.count("window timer created"), 1u);
  EXPECT_FALSE(shell.saw("window _launcher destroyed")) << shell.output();
  EXPECT_EQ(shell.terminate(), 0);
}

TEST_F(Accounts, RemovingMyDataFromThisDeviceEmptiesTheAppsAndKeepsTheLauncher) {
  keep_demo_catalog();
  auto& shell = start();
  open_notes(shell, "Notes (0)");
  add_note(shell, "to be removed", "Notes (1) \u00b7 to be removed");

  // In the launcher: the Settings tab (after the search field, the account button and the
  // Apps tab), then past "Sign in" to "Remove all data from this computer", and OK in the
  // question that follows.
  ASSERT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", kLauncherTitle, "windowfocus", "--sync"}));
  ASSERT_TRUE(keys({"key", "--delay", "80", "Tab", "Tab", "Tab", "Tab", "Return"}));
  ASSERT_TRUE(shell.wait_line("plugin:app-host|list_grants answered", 30s)) << shell.output();
  ASSERT_TRUE(keys({"key", "--delay", "80", "Tab", "Tab", "Return"}));
  // The question's safe answer is the default: OK is pressed by its key.
  ASSERT_TRUE(shell.wait_line("window _launcher script dialog shown: confirm", 30s)) << shell.output();
  ASSERT_TRUE(keys({"key", "--delay", "300", "alt+o"}));
  ASSERT_TRUE(shell.wait_line("plugin:app-host|clear_device answered", 60s)) << shell.output();
  EXPECT_TRUE(shell.saw("window notes destroyed"));
  EXPECT_FALSE(shell.saw("window _launcher destroyed"));
  // The launcher starts over in its window.
  ASSERT_TRUE(shell.wait_lines("window _launcher loaded pf-asset://localhost/index.html", 2, 30s)) << shell.output();
  ASSERT_TRUE(shell.wait_lines("plugin:app-host|reminders_status answered", 2, 30s)) << shell.output();
  // The app's page storage went with it.
  open_notes(shell, "Notes (0)");
  EXPECT_TRUE(screenshot("after"));
  EXPECT_EQ(shell.terminate(), 0);
}

TEST_F(Accounts, SignedOutAnAppsSignInFailsAtOnceAndThePersonIsTold) {
  keep_demo_catalog();
  auto& shell = start();
  EXPECT_EQ(second_launch({"plenfold://open/timer"}), 0);
  ASSERT_TRUE(shell.wait_line("window timer title: Timer (notifications: ", 60s)) << shell.output();
  ASSERT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", "^Timer", "windowfocus", "--sync"}));
  ASSERT_TRUE(keys({"key", "--delay", "80", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"}));
  ASSERT_TRUE(shell.wait_line(std::string("window timer sign_in: ") + kAuthorize, 30s)) << shell.output();
  const auto asked = plenfold::e2e::Clock::now();
  // The launcher has no account to sign the app in with, and says so at once.
  ASSERT_TRUE(shell.wait_line("app-host: timer not signed in (refused)", 30s)) << shell.output();
  EXPECT_LT(plenfold::e2e::Clock::now() - asked, 7s);
  EXPECT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", "^Couldn’t sign in to Timer$"}));
  EXPECT_TRUE(screenshot("sign-in-failed"));
  // Neither the service's authorize address nor the browser saw the request.
  EXPECT_FALSE(demo_->saw("/api/auth/oauth2/authorize")) << demo_->output();
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(shell.terminate(), 0);
}

}  // namespace
