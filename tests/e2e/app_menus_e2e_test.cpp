// App windows as a person uses them: the menu bar's shortcuts on the keyboard, and a download
// that asks where to save and lands there. Keys and clicks go through the X server (xdotool);
// what happened is read from the shell's trace lines, files on disk and screenshots.
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "demo_shell.hpp"

namespace {

using plenfold::e2e::DemoShell;
using plenfold::e2e::Program;
using namespace std::chrono_literals;

class AppWindowsByHand : public DemoShell {
 protected:
  // Where the notice strip's button sits in an app window 1100 pixels wide: right of the page,
  // left of the strip's close button, on the strip's line under the menu bar.
  static constexpr int kOpenFolderX = 1010;
  static constexpr int kOpenFolderY = 46;
  // Runs xdotool with `args`; its output, or nothing when it failed or did not end in time.
  std::optional<std::string> xdotool(const std::vector<std::string>& args) {
    Program run("/usr/bin/xdotool", args, env_);
    if (run.wait_exit(30s) != 0) {
      ADD_FAILURE() << "xdotool failed:\n" << run.output();
      return std::nullopt;
    }
    std::string out = run.output();
    // Program::output() marks each line; the first line's text is the answer.
    const auto bar = out.find("| ");
    if (bar == std::string::npos) return std::string();
    out = out.substr(bar + 2);
    return out.substr(0, out.find('\n'));
  }
  // The X window whose title is exactly `title`, waiting until it is shown.
  std::string window_titled(const std::string& title) {
    auto id = xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
    return id.value_or("");
  }
  // A shown window titled exactly `title` other than `besides` (a dialog with its window's
  // title), waiting until there is one.
  std::string other_window_titled(const std::string& title, const std::string& besides) {
    for (int tries = 0; tries < 300; ++tries) {
      Program run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, env_);
      (void)run.wait_exit(30s);
      for (const auto& line : run.lines()) {
        const auto bar = line.find("| ");
        const std::string id = bar == std::string::npos ? line : line.substr(bar + 2);
        if (!id.empty() && id != besides) return id;
      }
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }
  // Gives the window the keyboard, as a click on it would.
  void focus(const std::string& window) { (void)xdotool({"windowfocus", "--sync", window}); }
  void keys(const std::string& window, const std::string& combo) {
    focus(window);
    (void)xdotool({"key", "--clearmodifiers", combo});
  }

  // Opens the demo "exporter" app as a link would; answers its window.
  std::string open_exporter(Program& shell) {
    EXPECT_EQ(second_launch({"plenfold://open/exporter"}), 0);
    EXPECT_TRUE(shell.wait_line("window exporter loaded https://exporter.apps.plenfold.example/?from=shell", 90s))
        << shell.output() << demo_->output();
    return window_titled("Exporter");
  }
};

TEST_F(AppWindowsByHand, ADownloadAsksWhereToSaveAndTheFileArrives) {
  keep_demo_catalog();
  const auto downloads = root_ / "home" / "Downloads";
  std::filesystem::create_directories(downloads);
  auto& shell = start_shell();
  const std::string exporter = open_exporter(shell);
  ASSERT_FALSE(exporter.empty()) << shell.output();

  // The person clicks "Download this week as CSV".
  focus(exporter);
  ASSERT_TRUE(xdotool({"mousemove", "--window", exporter, "110", "165", "click", "1"}));
  ASSERT_TRUE(shell.wait_line("window exporter download offered: blob:https://exporter.apps.plenfold.example/", 30s))
      << shell.output();
  ASSERT_TRUE(shell.wait_line("window exporter save dialog shown: Save file", 30s)) << shell.output();
  const std::string dialog = window_titled("Save file");
  ASSERT_FALSE(dialog.empty());
  EXPECT_TRUE(screenshot("save-dialog"));

  // They name the file and press Enter; it lands in the proposed folder under that name.
  focus(dialog);
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+a"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "20", "my-week.csv"}));
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "Return"}));
  ASSERT_TRUE(shell.wait_line("window exporter download saved to", 30s)) << shell.output();
  EXPECT_TRUE(screenshot("saved"));
  std::ifstream in(downloads / "my-week.csv");
  ASSERT_TRUE(in) << shell.output();
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().rfind("day,date,steps\r\nMon,", 0), 0u) << text.str();
  EXPECT_FALSE(std::filesystem::exists(downloads / "week.csv"));
  EXPECT_EQ(shell.terminate(), 0);
}

// A served file named "../../week<RLO>vsc.exe" (it reads as "weekexe.csv"): the dialog proposes
// the cleaned name in the download folder, and the file lands there under that name.
TEST_F(AppWindowsByHand, AServedFilesHostileNameIsCleanedBeforeTheDialogProposesIt) {
  keep_demo_catalog();
  const auto downloads = root_ / "home" / "Downloads";
  std::filesystem::create_directories(downloads);
  auto& shell = start_shell();
  const std::string exporter = open_exporter(shell);
  ASSERT_FALSE(exporter.empty()) << shell.output();

  // The third control of the page is the link to the oddly named file.
  keys(exporter, "Tab");
  keys(exporter, "Tab");
  keys(exporter, "Tab");
  keys(exporter, "Return");
  ASSERT_TRUE(shell.wait_line("window exporter download offered: https://exporter.apps.plenfold.example/report", 30s))
      << shell.output();
  ASSERT_TRUE(shell.wait_line("window exporter save dialog shown: Save file", 30s)) << shell.output();
  const std::string dialog = window_titled("Save file");
  ASSERT_FALSE(dialog.empty());
  EXPECT_TRUE(screenshot("save-dialog-hostile-name"));
  keys(dialog, "Return");
  ASSERT_TRUE(shell.wait_line("window exporter download saved to", 30s)) << shell.output();

  // One file, in the download folder, its real type in sight: no override, nothing of the path.
  // (The engine may put its own mark where the override was: "week_vsc.exe".)
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(downloads)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u) << shell.output();
  EXPECT_TRUE(std::regex_match(names[0], std::regex("week_?vsc\\.exe"))) << names[0];
  for (const auto& dir : {root_, root_ / "home"}) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find("vsc"), std::string::npos) << e.path();
    }
  }
  EXPECT_EQ(shell.terminate(), 0);
}

// With no notification service on the test's screen, the finished download is told in the app
// window's strip, whose "Open folder" hands the folder (never the file) to the desktop's file
// manager: here a stand-in registered for folders that writes down what it was given.
TEST_F(AppWindowsByHand, AFinishedDownloadIsToldAndOpensItsFolder) {
  keep_demo_catalog();
  const auto downloads = root_ / "home" / "Downloads";
  std::filesystem::create_directories(downloads);
  const auto given = root_ / "file-manager.txt";
  const auto script = root_ / "bin" / "file-manager-stand-in";
  std::filesystem::create_directories(script.parent_path());
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << given.string() << "'\n"
                        << "echo \"file manager stand-in: $1\" >&2\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(root_ / "share" / "applications");
  std::ofstream(root_ / "share" / "applications" / "e2e-files.desktop")
      << "[Desktop Entry]\nType=Application\nName=Files stand-in\nExec=" << script.string()
      << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
  std::ofstream(root_ / "config" / "mimeapps.list") << "[Default Applications]\ninode/directory=e2e-files.desktop\n";

  auto& shell = start_shell();
  const std::string exporter = open_exporter(shell);
  ASSERT_FALSE(exporter.empty()) << shell.output();
  focus(exporter);
  ASSERT_TRUE(xdotool({"mousemove", "--window", exporter, "110", "165", "click", "1"}));
  ASSERT_TRUE(shell.wait_line("window exporter save dialog shown: Save file", 30s)) << shell.output();
  const std::string dialog = window_titled("Save file");
  ASSERT_FALSE(dialog.empty());
  focus(dialog);
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+a"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "20", "my-week.csv"}));
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "Return"}));

  // While it runs the strip shows it; once saved, the strip says so with its button.
  ASSERT_TRUE(shell.wait_line("window exporter notice: Downloading my-week.csv", 30s)) << shell.output();
  ASSERT_TRUE(shell.wait_line("window exporter notice: Download finished: my-week.csv", 30s)) << shell.output();
  EXPECT_TRUE(std::filesystem::exists(downloads / "my-week.csv"));
  EXPECT_TRUE(screenshot("download-finished"));

  // The person presses "Open folder" at the strip's right end, left of its close button.
  focus(exporter);
  ASSERT_TRUE(xdotool({"mousemove", "--window", exporter, std::to_string(kOpenFolderX), std::to_string(kOpenFolderY),
                       "click", "1"}));
  ASSERT_TRUE(shell.wait_line("window exporter notice action", 30s)) << shell.output();
  ASSERT_TRUE(shell.wait_line("file manager stand-in: ", 30s)) << shell.output();
  std::string seen;
  std::ifstream in(given);
  std::getline(in, seen);
  // The folder, as a path or a file address (the desktop passes local files as paths).
  EXPECT_TRUE(seen == downloads.string() || seen == "file://" + downloads.string()) << seen << shell.output();
  EXPECT_TRUE(screenshot("folder-opened"));
  EXPECT_EQ(shell.terminate(), 0);
}

// Each app window carries its app's name as its title and, once fetched, the app's own icon
// (what docks and Alt+Tab show); the icon is kept, so the next start shows it without waiting.
TEST_F(AppWindowsByHand, EachAppWindowShowsItsAppsNameAndIcon) {
  keep_demo_catalog();
  auto* shell = &start_shell();
  EXPECT_EQ(second_launch({"plenfold://open/notes"}), 0);
  ASSERT_TRUE(shell->wait_line("window notes icon 192x192", 90s)) << shell->output() << demo_->output();
  EXPECT_TRUE(demo_->saw("GET https://notes.apps.plenfold.example/icon-192.png")) << demo_->output();
  const std::string notes = window_titled("Notes.*");
  ASSERT_FALSE(notes.empty());
  Program icon("/usr/bin/xprop", {"-id", notes, "-notype", "_NET_WM_ICON"}, env_);
  ASSERT_EQ(icon.wait_exit(30s), 0);
  // xprop writes the size as "192, 192" or, drawing the icon, "Icon (192 x 192)".
  EXPECT_TRUE(std::regex_search(icon.output(), std::regex("_NET_WM_ICON = .*192(, | x )192")))
      << icon.output().substr(0, 400);
  EXPECT_TRUE(screenshot("notes-with-its-icon"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "data" / "app-icons" / "notes.png"));
  EXPECT_EQ(shell->terminate(), 0);
}

TEST_F(AppWindowsByHand, CancellingTheSaveDialogSavesNothing) {
  keep_demo_catalog();
  const auto downloads = root_ / "home" / "Downloads";
  std::filesystem::create_directories(downloads);
  auto& shell = start_shell();
  const std::string exporter = open_exporter(shell);
  ASSERT_FALSE(exporter.empty()) << shell.output();
  focus(exporter);
  ASSERT_TRUE(xdotool({"mousemove", "--window", exporter, "110", "165", "click", "1"}));
  ASSERT_TRUE(shell.wait_line("window exporter save dialog shown: Save file", 30s)) << shell.output();
  const std::string dialog = window_titled("Save file");
  ASSERT_FALSE(dialog.empty());
  keys(dialog, "Escape");
  ASSERT_TRUE(shell.wait_line("window exporter download failed:", 30s)) << shell.output();
  // The person cancelled: no file, and no message about a download that did not finish. (The
  // app window's closing comes after anything the cancel started.)
  keys(exporter, "ctrl+w");
  ASSERT_TRUE(shell.wait_line("window exporter destroyed", 30s)) << shell.output();
  EXPECT_FALSE(shell.saw("message dialog shown")) << shell.output();
  EXPECT_TRUE(std::filesystem::is_empty(downloads));
  EXPECT_EQ(shell.terminate(), 0);
}

TEST_F(AppWindowsByHand, TabShortcutsAndBackDriveTheAppsPages) {
  keep_demo_catalog();
  auto& shell = start_shell();
  EXPECT_EQ(second_launch({"plenfold://open/notes?path=%2F%3Fnote%3D1"}), 0);
  const std::string first = "window notes loaded https://notes.apps.plenfold.example/?from=shell&note=1";
  ASSERT_TRUE(shell.wait_line(first, 90s)) << shell.output();
  const std::string notes = window_titled("Notes");
  ASSERT_FALSE(notes.empty());
  // Ctrl+1 is the first tab, a link to the app's "/".
  keys(notes, "ctrl+1");
  ASSERT_TRUE(shell.wait_line("menu pf|notes|tab|all chosen", 30s)) << shell.output();
  ASSERT_TRUE(shell.wait_lines("window notes loaded https://notes.apps.plenfold.example/?from=shell", 2, 30s))
      << shell.output();
  // The page has no Back hook of its own: Alt+Left goes back in its history.
  keys(notes, "alt+Left");
  ASSERT_TRUE(shell.wait_line("menu pf|notes|back| chosen", 30s)) << shell.output();
  ASSERT_TRUE(shell.wait_lines(first, 2, 30s)) << shell.output();
  EXPECT_TRUE(screenshot("back"));
  EXPECT_EQ(shell.terminate(), 0);
}

TEST_F(AppWindowsByHand, OpenInBrowserOpensTheAppsRoot) {
  keep_demo_catalog();
  // The person's default browser: a program that says which address it was given (on the
  // output it shares with the shell that started it).
  std::filesystem::create_directories(root_ / "share" / "applications");
  std::ofstream(root_ / "share" / "applications" / "e2e-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nExec=sh -c 'echo \"e2e-browser opened <$1>\"' sh %u\n"
         "MimeType=x-scheme-handler/https;\n";
  std::ofstream(root_ / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n";
  auto& shell = start_shell();
  EXPECT_EQ(second_launch({"plenfold://open/notes?path=%2F%3Fnote%3D1"}), 0);
  ASSERT_TRUE(shell.wait_line("window notes loaded https://notes.apps.plenfold.example/?from=shell&note=1", 90s))
      << shell.output();
  const std::string notes = window_titled("Notes");
  ASSERT_FALSE(notes.empty());
  // The app's menu is the third of the bar; "Open in browser" is its last entry.
  focus(notes);
  ASSERT_TRUE(xdotool({"mousemove", "--window", notes, "115", "12", "click", "1"}));
  EXPECT_TRUE(screenshot("app-menu"));
  ASSERT_TRUE(xdotool({"key", "Up", "Return"}));
  ASSERT_TRUE(shell.wait_line("menu pf|notes|browser| chosen", 30s)) << shell.output();
  // The browser gets the app's root, not the page the window shows.
  EXPECT_TRUE(shell.wait_line("e2e-browser opened <https://notes.apps.plenfold.example/>", 30s)) << shell.output();
  EXPECT_EQ(shell.terminate(), 0);
}

TEST_F(AppWindowsByHand, AFailedLoadSaysWhatHappenedAndReloadOrTryAgainBringsThePageBack) {
  keep_demo_catalog();
  auto& shell = start_shell();
  // The page's own title: only the app's page sets it, never the shell's page for a failed load.
  const std::string page = "window notes title: Notes (0)";
  const std::string failed = "window notes failed-load page shown";
  EXPECT_EQ(second_launch({"plenfold://open/notes"}), 0);
  ASSERT_TRUE(shell.wait_line(page, 90s)) << shell.output();
  const std::string notes = window_titled("Notes");
  ASSERT_FALSE(notes.empty());
  const std::string proxy = env_["PLENFOLD_DEV_PROXY"];
  const auto port = static_cast<std::uint16_t>(std::stoi(proxy.substr(proxy.rfind(':') + 1)));

  // The network goes away; Ctrl+R shows the shell's own page, which names the app.
  stop_service();
  keys(notes, "ctrl+r");
  ASSERT_TRUE(shell.wait_line("window notes load failed (offline): https://notes.apps.plenfold.example/", 60s))
      << shell.output();
  ASSERT_TRUE(shell.wait_line(failed, 30s)) << shell.output();
  EXPECT_TRUE(screenshot("offline"));

  // The network is back: Ctrl+R loads the address the window was on, not a blank page.
  start_service(port);
  keys(notes, "ctrl+r");
  ASSERT_TRUE(demo_->wait_line("200 GET https://notes.apps.plenfold.example/", 60s)) << demo_->output();
  ASSERT_TRUE(shell.wait_lines(page, 2, 30s)) << shell.output();
  EXPECT_TRUE(screenshot("back"));

  // Once more, and this time the page's own "Try again" button (it has the focus) brings it back.
  stop_service();
  keys(notes, "ctrl+r");
  ASSERT_TRUE(shell.wait_lines(failed, 2, 60s)) << shell.output();
  start_service(port);
  keys(notes, "Return");
  ASSERT_TRUE(demo_->wait_line("200 GET https://notes.apps.plenfold.example/", 60s)) << demo_->output();
  ASSERT_TRUE(shell.wait_lines(page, 3, 30s)) << shell.output();
  EXPECT_EQ(shell.count(failed), 2u) << shell.output();
  EXPECT_TRUE(screenshot("tried-again"));
  EXPECT_EQ(shell.terminate(), 0);
}

// Xvfb has no notification area: the tray is not made, so closing every window ends the
// program rather than leaving it running with nothing to see and nothing to quit it by.
TEST_F(AppWindowsByHand, WithNoTrayShowingClosingEveryWindowQuits) {
  keep_demo_catalog();
  auto& shell = start_shell();
  EXPECT_TRUE(shell.saw("the tray icon could not be made")) << shell.output();
  EXPECT_EQ(second_launch({"plenfold://open/notes"}), 0);
  ASSERT_TRUE(shell.wait_line("window notes loaded", 90s)) << shell.output();
  const std::string notes = window_titled("Notes");
  const std::string launcher = window_titled("Plenfold");
  ASSERT_FALSE(notes.empty());
  ASSERT_FALSE(launcher.empty());
  // The launcher's close button only puts it away while an app is open.
  Program close(PLENFOLD_CLOSE_WINDOW_BIN, {launcher}, env_);
  ASSERT_EQ(close.wait_exit(30s), 0);
  ASSERT_TRUE(shell.wait_line("window _launcher hidden", 30s)) << shell.output();
  // Reminders are wanted (the launcher's default) and the app's closing asks for them again:
  // with a tray this would keep the program running.
  keys(notes, "ctrl+w");
  EXPECT_EQ(shell.wait_exit(60s), 0) << shell.output();
}

TEST_F(AppWindowsByHand, CtrlQQuitsFromAnAppWindowAndFromTheLauncher) {
  keep_demo_catalog();
  {
    auto& shell = start_shell();
    EXPECT_EQ(second_launch({"plenfold://open/notes"}), 0);
    ASSERT_TRUE(shell.wait_line("window notes loaded", 90s)) << shell.output();
    const std::string notes = window_titled("Notes");
    ASSERT_FALSE(notes.empty());
    keys(notes, "ctrl+q");
    ASSERT_TRUE(shell.wait_line("menu pf|notes|quit| chosen", 30s)) << shell.output();
    EXPECT_EQ(shell.wait_exit(60s), 0) << shell.output();
  }
  auto& shell = start_shell();
  const std::string launcher = window_titled("Plenfold");
  ASSERT_FALSE(launcher.empty());
  keys(launcher, "ctrl+q");
  ASSERT_TRUE(shell.wait_line("plugin:app-host|quit", 30s)) << shell.output();
  EXPECT_EQ(shell.wait_exit(60s), 0) << shell.output();
}

// The page's confirm() comes as the shell's own dialog on the app's window, titled with the
// app's name; Enter keeps the notes, and only a deliberate OK deletes them.
TEST_F(AppWindowsByHand, APagesConfirmIsTitledWithTheAppAndEnterChangesNothing) {
  keep_demo_catalog();
  auto& shell = start_shell();
  EXPECT_EQ(second_launch({"plenfold://open/notes"}), 0);
  ASSERT_TRUE(shell.wait_line("window notes title: Notes (0)", 90s)) << shell.output();
  const std::string notes = window_titled("Notes");
  ASSERT_FALSE(notes.empty());
  focus(notes);
  ASSERT_TRUE(xdotool({"type", "--delay", "40", "milk"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(shell.wait_line("window notes title: Notes (1) \u00b7 milk", 30s)) << shell.output();

  // "Delete all" is the first entry of the app's menu, the third of the bar.
  auto delete_all = [&] {
    focus(notes);
    ASSERT_TRUE(xdotool({"mousemove", "--window", notes, "115", "12", "click", "1"}));
    ASSERT_TRUE(xdotool({"key", "Down", "Return"}));
  };
  delete_all();
  ASSERT_TRUE(shell.wait_line("window notes script dialog shown: confirm: Notes", 30s)) << shell.output();
  const std::string dialog = other_window_titled("Notes", notes);
  ASSERT_FALSE(dialog.empty());
  EXPECT_TRUE(screenshot("confirm"));
  keys(dialog, "Return");
  // Cancelled: the note is still there (a later title change would say otherwise).
  keys(notes, "ctrl+r");
  ASSERT_TRUE(shell.wait_lines("window notes title: Notes (1) \u00b7 milk", 2, 30s)) << shell.output();
  EXPECT_FALSE(shell.saw("window notes title: Notes (0)\n")) << shell.output();

  delete_all();
  ASSERT_TRUE(shell.wait_lines("window notes script dialog shown: confirm: Notes", 2, 30s)) << shell.output();
  keys(other_window_titled("Notes", notes), "alt+o");
  ASSERT_TRUE(shell.wait_lines("window notes title: Notes (0)", 2, 30s)) << shell.output();
  EXPECT_EQ(shell.terminate(), 0);
}

TEST_F(AppWindowsByHand, ZoomFindPrintAndTheWindowsPlaceAreKeptPerApp) {
  keep_demo_catalog();
  env_["LANGUAGE"] = "en_US";
  auto* shell = &start_shell();
  EXPECT_TRUE(shell->saw("spell checking in en_US")) << shell->output();
  EXPECT_EQ(second_launch({"plenfold://open/notes"}), 0);
  ASSERT_TRUE(shell->wait_line("window notes title: Notes (0)", 90s)) << shell->output();
  std::string notes = window_titled("Notes");
  ASSERT_FALSE(notes.empty());
  // Its own group in the task bar.
  Program wm_class("/usr/bin/xprop", {"-id", notes, "WM_CLASS"}, env_);
  ASSERT_EQ(wm_class.wait_exit(30s), 0);
  EXPECT_NE(wm_class.output().find("\"plenfold-notes\""), std::string::npos) << wm_class.output();

  // A note with a misspelt word, underlined in the field as it is typed.
  focus(notes);
  ASSERT_TRUE(xdotool({"type", "--delay", "40", "buy milk tomorow"}));
  EXPECT_TRUE(screenshot("spelling"));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(shell->wait_line("window notes title: Notes (1)", 30s)) << shell->output();

  // Zoom: Ctrl+plus, Ctrl+minus and Ctrl with the wheel.
  keys(notes, "ctrl+plus");
  ASSERT_TRUE(shell->wait_line("window notes zoom 110%", 30s)) << shell->output();
  keys(notes, "ctrl+plus");
  ASSERT_TRUE(shell->wait_line("window notes zoom 125%", 30s)) << shell->output();
  ASSERT_TRUE(xdotool({"mousemove", "--window", notes, "500", "400", "keydown", "ctrl", "click", "4", "keyup", "ctrl"}));
  ASSERT_TRUE(shell->wait_line("window notes zoom 150%", 30s)) << shell->output();
  keys(notes, "ctrl+minus");
  ASSERT_TRUE(shell->wait_lines("window notes zoom 125%", 2, 30s)) << shell->output();
  EXPECT_TRUE(screenshot("zoomed"));

  // Find in page: Ctrl+F, typing, Enter and Shift+Enter, Escape.
  keys(notes, "ctrl+f");
  ASSERT_TRUE(shell->wait_line("window notes find bar shown", 30s)) << shell->output();
  ASSERT_TRUE(xdotool({"type", "--delay", "40", "milk"}));
  ASSERT_TRUE(shell->wait_line("window notes found 1 of milk", 30s)) << shell->output();
  EXPECT_TRUE(screenshot("find"));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(xdotool({"key", "shift+Return"}));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(shell->wait_line("window notes find bar closed", 30s)) << shell->output();

  // Print: the desktop's print dialog, on the window; Escape leaves it.
  keys(notes, "ctrl+p");
  ASSERT_TRUE(shell->wait_line("window notes print dialog shown", 30s)) << shell->output();
  const std::string print = window_titled("Print");
  ASSERT_FALSE(print.empty());
  EXPECT_TRUE(screenshot("print"));
  keys(print, "Escape");

  // The person moves and resizes the window, then quits.
  ASSERT_TRUE(xdotool({"windowsize", "--sync", notes, "900", "620"}));
  ASSERT_TRUE(xdotool({"windowmove", "--sync", notes, "130", "90"}));
  keys(notes, "ctrl+q");
  ASSERT_EQ(shell->wait_exit(60s), 0) << shell->output();
  std::ifstream kept(root_ / "data" / "app-views.json");
  std::stringstream text;
  text << kept.rdbuf();
  EXPECT_NE(text.str().find("\"notes\":{\"zoom\":125,\"window\":{\"x\":130,\"y\":90,\"width\":900,\"height\":620"),
            std::string::npos)
      << text.str();

  // The next start opens Notes where it was left, at its zoom.
  shell = &start_shell();
  EXPECT_EQ(second_launch({"plenfold://open/notes"}), 0);
  ASSERT_TRUE(shell->wait_line("window notes title: Notes (1)", 90s)) << shell->output();
  notes = window_titled("Notes");
  ASSERT_FALSE(notes.empty());
  Program where("/usr/bin/xdotool", {"getwindowgeometry", notes}, env_);
  ASSERT_EQ(where.wait_exit(30s), 0);
  EXPECT_NE(where.output().find("Position: 130,90"), std::string::npos) << where.output();
  EXPECT_NE(where.output().find("Geometry: 900x620"), std::string::npos) << where.output();
  EXPECT_TRUE(screenshot("reopened"));
  EXPECT_EQ(shell->terminate(), 0);
}

TEST_F(AppWindowsByHand, CtrlWClosesTheAppWindow) {
  keep_demo_catalog();
  auto& shell = start_shell();
  const std::string exporter = open_exporter(shell);
  ASSERT_FALSE(exporter.empty()) << shell.output();
  keys(exporter, "ctrl+w");
  ASSERT_TRUE(shell.wait_line("menu pf|exporter|close| chosen", 30s)) << shell.output();
  ASSERT_TRUE(shell.wait_line("window exporter destroyed", 30s)) << shell.output();
  // The launcher was never put away: the program keeps running and opens the next app.
  EXPECT_EQ(second_launch({"plenfold://open/notes"}), 0);
  EXPECT_TRUE(shell.wait_line("window notes loaded", 60s)) << shell.output();
  EXPECT_EQ(shell.terminate(), 0);
}

}  // namespace
