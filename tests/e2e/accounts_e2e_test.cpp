// Accounts in the real program against the demo service: what an app page stores is kept apart
// per account, and an app page's link to the service's authorize address never reaches the
// service but is handed to the launcher.
//
// The launcher bundle has no account screen, so the account is set the way the shell keeps it
// between runs: the "app-account" file in the data directory, written before each start.
#include <fstream>

#include "demo_shell.hpp"

namespace {

using plenfold::e2e::DemoShell;
using plenfold::e2e::Program;
using namespace std::chrono_literals;

class Accounts : public DemoShell {
 protected:
  void set_account(const std::string& id) { std::ofstream(root_ / "data" / "app-account") << id; }

  // Runs xdotool with `args` as the person at the keyboard.
  bool keys(const std::vector<std::string>& args) {
    Program x("/usr/bin/env", [&] {
      std::vector<std::string> a{"xdotool"};
      a.insert(a.end(), args.begin(), args.end());
      return a;
    }(), env_);
    return x.wait_exit(60s) == 0;
  }

  // Starts the shell, opens the notes app from a link and waits for the page's first title.
  Program& open_notes(const std::string& first_title) {
    auto& shell = start_shell();
    EXPECT_EQ(second_launch({"plenfold://open/notes"}), 0);
    EXPECT_TRUE(shell.wait_line("window notes loaded https://notes.apps.plenfold.example/?from=shell", 90s))
        << shell.output() << demo_->output();
    EXPECT_TRUE(shell.wait_line("window notes title: " + first_title, 30s)) << shell.output();
    return shell;
  }

  // Types a note into the focused field of the notes window and sends it.
  void add_note(Program& shell, const std::string& text, const std::string& title) {
    ASSERT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", "^Notes$", "windowfocus", "--sync"}));
    ASSERT_TRUE(keys({"type", "--delay", "30", text}));
    ASSERT_TRUE(keys({"key", "Return"}));
    ASSERT_TRUE(shell.wait_line("window notes title: " + title, 30s)) << shell.output();
  }
};

TEST_F(Accounts, EachAccountSeesOnlyItsOwnNotes) {
  keep_demo_catalog();

  set_account("alice");
  {
    auto& shell = open_notes("Notes (0)");
    add_note(shell, "from alice", "Notes (1) \u00b7 from alice");
    EXPECT_TRUE(screenshot("alice"));
    EXPECT_EQ(shell.terminate(), 0);
  }

  // Another account: none of alice's notes, and its own note lands beside them.
  set_account("bob");
  {
    auto& shell = open_notes("Notes (0)");
    EXPECT_FALSE(shell.saw("from alice"));
    add_note(shell, "from bob", "Notes (1) \u00b7 from bob");
    EXPECT_TRUE(screenshot("bob"));
    EXPECT_EQ(shell.terminate(), 0);
  }

  // Back on alice: her note is there, untouched by bob's.
  set_account("alice");
  {
    auto& shell = open_notes("Notes (1) \u00b7 from alice");
    EXPECT_FALSE(shell.saw("from bob"));
    EXPECT_EQ(shell.terminate(), 0);
  }

  // Signed out is an account of its own too.
  set_account("-");
  {
    auto& shell = open_notes("Notes (0)");
    EXPECT_EQ(shell.terminate(), 0);
  }
}

TEST_F(Accounts, AnAuthorizeLinkIsHandedToTheLauncherNotTheService) {
  keep_demo_catalog();
  auto& shell = start_shell();
  EXPECT_EQ(second_launch({"plenfold://open/timer"}), 0);
  ASSERT_TRUE(shell.wait_line("window timer loaded https://timer.apps.plenfold.example/?from=shell", 90s))
      << shell.output() << demo_->output();
  ASSERT_TRUE(shell.wait_line("window timer title: ", 30s)) << shell.output();

  // The person presses "Sign in with Plenfold", the fifth control of the page.
  ASSERT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", "^Timer$", "windowfocus", "--sync"}));
  ASSERT_TRUE(keys({"key", "--delay", "60", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"}));
  ASSERT_TRUE(shell.wait_line("window timer sign_in: https://plenfold.example/api/auth/oauth2/authorize?", 30s))
      << shell.output();
  const auto asked = plenfold::e2e::Clock::now();

  // The launcher was told (no launcher window, or a launcher that cannot be told, fails the
  // request at once); with nobody answering, the request fails after its 8 seconds.
  ASSERT_TRUE(shell.wait_line("app-host: timer not signed in (no answer)", 60s)) << shell.output();
  EXPECT_GE(plenfold::e2e::Clock::now() - asked, 7s);
  EXPECT_FALSE(shell.saw("refused an authorize request"));
  // The person is told, in a dialog named after the app.
  EXPECT_TRUE(keys({"search", "--sync", "--onlyvisible", "--name", "^Couldn’t sign in to Timer$"}));
  EXPECT_TRUE(screenshot("sign-in-failed"));

  // Nothing reached the service's authorize endpoint; the app page itself did.
  EXPECT_TRUE(demo_->saw("demo-service: 200 GET https://timer.apps.plenfold.example/ ")) << demo_->output();
  EXPECT_FALSE(demo_->saw("/api/auth/oauth2/authorize")) << demo_->output();
  EXPECT_TRUE(shell.saw("window timer loaded https://timer.apps.plenfold.example/?from=shell"));
  EXPECT_EQ(shell.terminate(), 0);
}

}  // namespace
