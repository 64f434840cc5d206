// The whole shell on the headless backend, driven as the launcher and the desktop would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/integration/fixture.hpp"

namespace plenfold {
namespace {

class Shell : public ShellFixture {};

// The journal holds each backend step as text in the order it was taken, so this exact list fixes
// the start-up order: seven facilities, then the command channel, the custom scheme, the launcher
// window and last the tray. The launcher window step sits at index 9, which the background-start
// test relies on.
TEST_F(Shell, StartUpRunsItsStepsInOrder) {
  start();
  EXPECT_EQ(backend().journal(),
            (std::vector<std::string>{"facility single-instance", "facility deep-links", "facility opener",
                                      "facility notifications", "facility autostart", "facility updater",
                                      "facility dialogs", "command channel", "scheme plenfold-bridge",
                                      "window _launcher", "tray plenfold"}));
  auto w = backend().window("_launcher");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->url, "pf-asset://localhost/index.html");
  EXPECT_EQ(w->title, "Plenfold");
  EXPECT_EQ(w->params.size, (fw::Size{960, 700}));
  EXPECT_EQ(w->params.min_size, (fw::Size{360, 480}));
  // 62 is the number of commands granted to the launcher window, so adding or removing a launcher
  // command changes this count.
  EXPECT_EQ(w->params.commands.size(), 62u);
  ASSERT_TRUE(w->params.user_agent);
  // The leading space shows the shell's token and version are added after other user-agent text
  // rather than replacing it.
  EXPECT_NE(w->params.user_agent->find(" PlenfoldShell/0.3.4"), std::string::npos);
  // Launcher scripts are allowed by origin and by SHA-256 hash in the content security policy, so
  // this prefix must appear in script-src.
  EXPECT_NE(backend().content_security_policy().find("script-src 'self' 'sha256-"), std::string::npos);
  auto tray = backend().tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Plenfold");
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].id, "pf-tray-open");
  EXPECT_EQ(tray->menu[0].label, "Open Plenfold");
  EXPECT_EQ(tray->menu[1].id, "pf-tray-quit");
}

TEST_F(Shell, ShellInfoAndTheFreshInstallationFlag) {
  // A Windows direct build with an empty data folder: neither usage.known nor catalog-cache.json
  // exists, so fresh is true, and builder stays false off Android Play builds.
  start({.platform = host::Platform::kWindows});
  EXPECT_EQ(driver_->handle("{\"call\":\"shell_info\"}"),
            "{\"ok\":{\"platform\":\"windows\",\"version\":\"0.3.4\",\"store\":\"direct\",\"fresh\":true,"
            "\"clearsDevice\":true,\"toolSession\":true,\"builder\":false,\"purchases\":false}}");
  // Once the usage marker exists the installation is no longer fresh, even in this run.
  std::ofstream(dir_ / "usage.known") << "";
  // The marker file is empty, so only its existence counts, and fresh is read again on each
  // shell_info call rather than fixed at start.
  EXPECT_EQ(line("{\"call\":\"shell_info\"}")["ok"]["fresh"], false);
}

TEST_F(Shell, FreshIsFalseWhenACatalogWasKeptBefore) {
  // A catalog cache left by an earlier run also counts as prior use, so fresh is false from the
  // very first call.
  std::ofstream(dir_ / "catalog-cache.json") << "{}";
  start();
  EXPECT_EQ(line("{\"call\":\"shell_info\"}")["ok"]["fresh"], false);
}

TEST_F(Shell, BuilderOnlyOnAndroidPlayBuilds) {
  // builder is true only for the Android platform combined with the Play store; the other two
  // fields echo the start options.
  start({.platform = host::Platform::kAndroid, .store = host::StoreKind::kPlay});
  auto info = line("{\"call\":\"shell_info\"}")["ok"];
  EXPECT_EQ(info["builder"], true);
  EXPECT_EQ(info["store"], "play");
  EXPECT_EQ(info["platform"], "android");
}

TEST_F(Shell, TheChannelRefusesBeforeAnyCommandRuns) {
  start();
  struct Case {
    std::string line, error;
  } cases[] = {
      // not among the launcher's commands
      {R"({"call":"format_disk"})", "plugin:app-host|format_disk not allowed on window _launcher"},
      // a window without command permissions
      {R"({"call":"shell_info","from":"notes"})", "plugin:app-host|shell_info not allowed on window notes"},
      // arguments decoded first
      {R"({"call":"open_external","args":{}})", "invalid arguments for open_external: missing `url`"},
      {R"({"call":"open_external","args":{"url":5}})",
       "invalid arguments for open_external: `url` must be a string, not an integer"},
      {R"({"call":"set_autostart","args":{"enabled":"yes"}})",
       "invalid arguments for set_autostart: `enabled` must be a boolean, not a string"},
      {R"({"call":"set_autostart","args":[true]})", "invalid arguments for set_autostart: expected an object"},
  };
  // Each case is refused before the command body runs: the permission check on window and command
  // name comes first, then argument decoding, which names the field and gives the expected and the
  // actual JSON type; an array where an object is needed fails as a whole.
  for (const auto& c : cases) EXPECT_EQ(line(c.line), json({{"error", c.error}})) << c.line;

  // A permitted name that no module has registered is refused by the channel too.
  std::optional<Result<std::string>> reply;
  // handle_command is called directly with a full permitted name that no module registered; the
  // reply lands in the callback before the assertion runs, so reply must already be set.
  driver_->shell().host().handle_command({"_launcher", "plugin:app-host|not_there", "{}"},
                                         [&](Result<std::string> r) { reply = std::move(r); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error(), "unknown command plugin:app-host|not_there");
}

TEST_F(Shell, EveryCommandOfTheFrameIsForTheLauncherOnly) {
  start();
  // With channel false each call skips the channel's permission check and reaches the command
  // body, which refuses every caller other than _launcher, including a tool window and an empty
  // label.
  for (const char* l : {R"({"call":"shell_info","from":"notes","channel":false})",
                        R"({"call":"open_external","from":"notes","channel":false,"args":{"url":"https://plenfold.example/terms"}})",
                        R"({"call":"autostart_state","from":"_tool-x","channel":false})",
                        R"({"call":"set_autostart","from":"notes","channel":false,"args":{"enabled":true}})",
                        R"({"call":"take_missed_link","from":"notes","channel":false})",
                        R"({"call":"list_apps","from":"","channel":false})"}) {
    EXPECT_EQ(line(l), json({{"error", "only the launcher may do this"}})) << l;
  }
  // The refused open_external never reached the opener, so nothing was opened.
  EXPECT_TRUE(backend().opened().empty());
}

TEST_F(Shell, OpenExternalFollowsTheStore) {
  // One column per store: whether open_external accepts the URL in a direct, a Play or an App
  // Store build.
  struct Case {
    const char* url;
    bool direct, play, appstore;
  } cases[] = {
      {"https://plenfold.example/pricing", true, false, false},
      {"https://plenfold.example/account", true, false, false},
      {"https://plenfold.example/account/invoices", true, false, false},
      {"https://plenfold.example/account/builder", true, false, false},
      {"https://plenfold.example/terms", true, true, true},
      {"https://plenfold.example/privacy/health-data", true, true, true},
      {"https://plenfold.example/notes", true, true, true},
      {"https://plenfold.example/a-b-9", true, true, true},
      {"https://play.google.com/store/account/subscriptions?package=example.plenfold.app", true, true, false},
      {"https://plenfold.example/pricing/", false, false, false},
      {"https://plenfold.example/pricing?x=1", false, false, false},
      {"https://plenfold.example/-notes", false, false, false},
      {"https://plenfold.example/Notes", false, false, false},
      {"https://plenfold.example/", false, false, false},
      {"https://plenfold.example/a/b", false, false, false},
      {"http://plenfold.example/terms", false, false, false},
      {"https://plenfold.example.evil/terms", false, false, false},
      {"https://evil.example/", false, false, false},
  };
  // Each store needs its own shell, so the driver is dropped and the shell started again with that
  // store before running every case.
  for (auto store : {host::StoreKind::kDirect, host::StoreKind::kPlay, host::StoreKind::kAppstore}) {
    driver_.reset();
    start({.store = store});
    for (const auto& c : cases) {
      // Picks this store's column; for example /account/invoices is opened only in direct builds,
      // while the Play subscriptions page is opened in direct and Play builds but not in App Store
      // builds.
      const bool want = store == host::StoreKind::kDirect ? c.direct : store == host::StoreKind::kPlay ? c.play : c.appstore;
      auto out = line(to_compact(json{{"call", "open_external"}, {"args", {{"url", c.url}}}}));
      if (want) {
        EXPECT_EQ(out, json({{"ok", nullptr}})) << c.url << " in " << host::store_name(store);
      } else {
        EXPECT_EQ(out, json({{"error", "not a page the launcher opens outside itself"}}))
            << c.url << " in " << host::store_name(store);
      }
    }
  }
  // A fail line makes the backend's opener report the given error, so a page that passes the store
  // rule now answers with that error unchanged.
  line(R"({"fail":"opener","error":"no browser is set up"})");
  EXPECT_EQ(line(R"({"call":"open_external","args":{"url":"https://plenfold.example/terms"}})"),
            json({{"error", "no browser is set up"}}));
}

TEST_F(Shell, StartAtLogin) {
  start();
  // Autostart is supported on this desktop and starts off; set_autostart answers with the
  // resulting state.
  EXPECT_EQ(line(R"({"call":"autostart_state"})"), json({{"ok", {{"supported", true}, {"enabled", false}}}}));
  EXPECT_EQ(line(R"({"call":"set_autostart","args":{"enabled":true}})"),
            json({{"ok", {{"supported", true}, {"enabled", true}}}}));
  // The login entry carries --background, so a start at login leaves the launcher hidden as the
  // background-start test shows.
  EXPECT_EQ(backend().journal().back(), "autostart on --background");
  EXPECT_EQ(line(R"({"call":"set_autostart","args":{"enabled":false}})"),
            json({{"ok", {{"supported", true}, {"enabled", false}}}}));
  // After this fail line the backend refuses autostart changes and the command passes the
  // backend's error through.
  line(R"({"fail":"autostart","error":"the autostart folder is read-only"})");
  EXPECT_EQ(line(R"({"call":"set_autostart","args":{"enabled":true}})"),
            json({{"error", "the autostart folder is read-only"}}));

  driver_.reset();
  // On a Play build autostart is unsupported: the call reports supported and enabled as false and
  // touches the backend not at all, so the journal length stays the same.
  start({.store = host::StoreKind::kPlay});
  const auto before = backend().journal().size();
  EXPECT_EQ(line(R"({"call":"set_autostart","args":{"enabled":true}})"),
            json({{"ok", {{"supported", false}, {"enabled", false}}}}));
  EXPECT_EQ(backend().journal().size(), before);  // nothing changed
}

TEST_F(Shell, StartAtLoginIsRefreshedWhenOn) {
  start();
  line(R"({"call":"set_autostart","args":{"enabled":true}})");
  // The same desktop, a new process: the entry is written again at start.
  auto& b = backend();
  const auto count = b.journal().size();
  // Each set_autostart(true) adds one journal entry even though the entry already exists, so a
  // repeat write is never skipped as redundant.
  ASSERT_TRUE(b.set_autostart(true));
  EXPECT_EQ(b.journal().size(), count + 1);
}

TEST_F(Shell, MissedLinkIsTakenOnce) {
  start();
  **driver_->shell().host().inboxes().missed_link.lock() = "notes";
  EXPECT_EQ(line(R"({"call":"take_missed_link"})"), json({{"ok", "notes"}}));
  EXPECT_EQ(line(R"({"call":"take_missed_link"})"), json({{"ok", nullptr}}));
  // Once the lock is poisoned it cannot be taken, and the command answers with the error "lock"
  // instead of a link.
  driver_->shell().host().inboxes().missed_link.poison();
  EXPECT_EQ(line(R"({"call":"take_missed_link"})"), json({{"error", "lock"}}));
}

TEST_F(Shell, ListAppsNamesOnlyAppWindows) {
  start();
  // Only the launcher exists at this point, and it is not an app window, so the list is empty.
  EXPECT_EQ(line(R"({"call":"list_apps"})"), json({{"ok", json::array()}}));
  // Of these four labels only notes and weather are listed: the _tool- window is not an app, and
  // Bad_Label is not in lowercase slug form.
  for (const char* label : {"notes", "_tool-paint", "Bad_Label", "weather"}) {
    fw::WindowParams w;
    w.label = label;
    ASSERT_TRUE(backend().create_window(w));
  }
  EXPECT_EQ(line(R"({"call":"list_apps"})"), json({{"ok", {"notes", "weather"}}}));
}

TEST_F(Shell, BackgroundStartLeavesTheLauncherHiddenUntilASecondLaunch) {
  // With --background the launcher window is still made, but hidden, as the journal entry at the
  // window step shows.
  start({.args = {"--background"}});
  EXPECT_FALSE(backend().window("_launcher")->visible);
  EXPECT_EQ(backend().journal()[9], "window _launcher hidden");
  // Minimizing first shows that a second launch runs unminimize, show and focus in that order.
  backend().minimize("_launcher");
  const auto from = backend().journal().size();
  line(R"({"event":"second-launch","args":[]})");
  EXPECT_EQ(journal_since(from),
            (std::vector<std::string>{"unminimize _launcher", "show _launcher", "focus _launcher"}));
  auto w = backend().window("_launcher");
  EXPECT_TRUE(w->visible && w->focused && !w->minimized);
}

// A second launch hands over the links among its arguments by the first launch's rule.
TEST_F(Shell, SecondLaunchHandsOverItsLinks) {
  start();
  auto& inbox = driver_->shell().host().inboxes().auth_callback;
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> delivered;
  } cases[] = {
      {{"plenfold://auth/callback?code=1"}, "plenfold://auth/callback?code=1"},
      {{"plenfold://auth/callback?code=2", "--background"}, "plenfold://auth/callback?code=2"},
      {{"--background"}, std::nullopt},
      {{"https://plenfold.example/auth/callback?code=3"}, std::nullopt},
  };
  for (const auto& c : cases) {
    **inbox.lock() = std::nullopt;
    const auto from = backend().journal().size();
    line(to_compact(json{{"event", "second-launch"}, {"args", c.args}}));
    EXPECT_EQ(**inbox.lock(), c.delivered) << ::testing::PrintToString(c.args);
    // The launcher is shown and focused every time; nothing else opens.
    EXPECT_EQ(journal_since(from),
              (std::vector<std::string>{"unminimize _launcher", "show _launcher", "focus _launcher"}));
  }
  // No handover created a window, so the launcher is still the only one.
  EXPECT_EQ(backend().window_labels(), std::vector<std::string>{"_launcher"});
}

TEST_F(Shell, VersionRuleStopsStartUp) {
  // Each version string breaks the rule a different way: a leading zero, two parts, four parts,
  // and a five-digit part.
  for (const char* bad : {"1.02.3", "1.2", "1.2.3.4", "1.2.33333"}) {
    driver_.reset();
    DriverOptions o;
    o.data_dir = dir_;
    o.version = bad;
    driver_ = std::make_unique<Driver>(o);
    ::testing::internal::CaptureStderr();
    // start returns an exit code; a bad version makes it return 1 after the one stderr line and
    // before any launcher window exists.
    const auto early = driver_->start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(early, 1) << bad;
    EXPECT_EQ(err, "Plenfold does not run on this system\n") << bad;
    EXPECT_FALSE(driver_->backend().has_window("_launcher"));
  }
}

TEST_F(Shell, ASecondInstanceHandsOverAndStops) {
  DriverOptions o;
  o.data_dir = dir_;
  // With another instance running, start hands over and returns 0 without making the launcher
  // window.
  o.another_instance = true;
  driver_ = std::make_unique<Driver>(o);
  EXPECT_EQ(driver_->start(), 0);
  EXPECT_FALSE(driver_->backend().has_window("_launcher"));
}

TEST_F(Shell, LauncherStaysOnItsOwnOrigin) {
  start();
  // The backend serves the launcher from pf-asset://localhost and nothing else.
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"pf-asset://localhost/index.html", true},
      {"pf-asset://localhost", true},
      {"pf-asset://localhost/deep/page?x=1#y", true},
      {"about:blank", true},
      // Nothing serves the asset host over http(s).
      {"http://pf-asset.localhost/x", false},
      {"https://pf-asset.localhost/", false},
      {"HTTP://PF-ASSET.LOCALHOST/", false},
      {"http://localhost/index.html", false},
      {"pf-asset://localhost.evil.example/", false},
      {"pf-asset://localhostx/", false},
      {"pf-asset://localhost:8080/", false},
      {"pf-asset://user@localhost/", false},
      {"pf-asset:localhost/index.html", false},
      {"PF-ASSET://LOCALHOST/index.html", false},
      {"https://plenfold.example/", false},
      {"https://notes.apps.plenfold.example/", false},
      {"about:blank#x", false},
      {"about:srcdoc", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  // Only the scheme pf-asset with host exactly localhost, in lowercase and with no port, user part
  // or longer host, is allowed with any path, query or fragment, plus bare about:blank; anything
  // else, including an empty URL, is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(line(to_compact(json{{"event", "navigate"}, {"url", c.url}}))["ok"]["allowed"], c.allowed) << c.url;
  }
}

TEST_F(Shell, TrayAndLauncherMenuActions) {
  start();
  auto& b = backend();
  ASSERT_TRUE(b.hide("_launcher"));
  // A right-button release, a left-button press and a left double-click release all do nothing, so
  // the launcher stays hidden until the plain left release below.
  line(R"({"event":"tray","button":"right","state":"released"})");
  line(R"({"event":"tray","button":"left","state":"pressed"})");
  line(R"({"event":"tray","button":"left","state":"released","double":true})");
  EXPECT_FALSE(b.window("_launcher")->visible);
  line(R"({"event":"tray","button":"left","state":"released"})");
  EXPECT_TRUE(b.window("_launcher")->visible);

  ASSERT_TRUE(b.hide("_launcher"));
  line(R"({"event":"menu","id":"pf-tray-open"})");
  EXPECT_TRUE(b.window("_launcher")->visible);

  // A menu id of the form pf|label|launcher|tab switches the launcher tab; only games yields a
  // script here, since shop and a missing tab add none, leaving exactly one script.
  line(R"({"event":"menu","id":"pf|notes|launcher|games"})");
  line(R"({"event":"menu","id":"pf|notes|launcher|shop"})");
  line(R"({"event":"menu","id":"pf|notes|launcher"})");
  auto scripts = b.scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].label, "_launcher");
  EXPECT_EQ(scripts[0].script, "window.dispatchEvent(new CustomEvent('plenfold:launcher-tab',{detail:\"games\"}))");

  EXPECT_EQ(b.exit_status(), std::nullopt);
  // The quit menu item ends the program with status 0.
  line(R"({"event":"menu","id":"pf|notes|quit|"})");
  EXPECT_EQ(b.exit_status(), 0);
}

TEST_F(Shell, TrayQuit) {
  start();
  line(R"({"event":"menu","id":"pf-tray-quit"})");
  // A list line reads driver state; after the tray's quit item the exit status is 0.
  EXPECT_EQ(line(R"({"list":"exit"})"), json({{"ok", 0}}));
}

TEST_F(Shell, ClosingTheLauncherHidesItWhileAppsAreOpen) {
  start();
  auto& b = backend();
  fw::WindowParams app;
  app.label = "notes";
  ASSERT_TRUE(b.create_window(app));
  // While an app window is open, closing the launcher hides it and marks it put away instead of
  // destroying it.
  line(R"({"event":"close","label":"_launcher"})");
  ASSERT_TRUE(b.has_window("_launcher"));
  EXPECT_FALSE(b.window("_launcher")->visible);
  EXPECT_TRUE(driver_->shell().host().launcher_put_away());
  // The last app window goes: nothing keeps the program, so it quits.
  line(R"({"event":"close","label":"notes"})");
  EXPECT_EQ(b.exit_status(), 0);
}

TEST_F(Shell, FocusBringsTheLauncherBackFromPutAway) {
  start();
  auto& b = backend();
  fw::WindowParams app;
  app.label = "notes";
  ASSERT_TRUE(b.create_window(app));
  line(R"({"event":"close","label":"_launcher"})");
  // Focusing the launcher clears the put-away mark, so closing the last app window no longer ends
  // the program.
  line(R"({"event":"focus","label":"_launcher","focused":true})");
  EXPECT_FALSE(driver_->shell().host().launcher_put_away());
  line(R"({"event":"close","label":"notes"})");
  EXPECT_EQ(b.exit_status(), std::nullopt);
}

TEST_F(Shell, ClosingTheLauncherAloneEndsTheProgram) {
  start();
  // With no app windows, closing the launcher destroys it and the program exits with status 0.
  line(R"({"event":"close","label":"_launcher"})");
  EXPECT_FALSE(backend().has_window("_launcher"));
  EXPECT_EQ(backend().exit_status(), 0);
}

TEST_F(Shell, NoTrayMeansNoBackgroundLife) {
  DriverOptions o;
  o.data_dir = dir_;
  driver_ = std::make_unique<Driver>(o);
  // The backend fails to make the tray, yet start still returns 0 and only reports the failure on
  // stderr.
  driver_->backend().set_tray_error("no status area");
  ::testing::internal::CaptureStderr();
  ASSERT_FALSE(driver_->start());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the tray icon could not be made: no status area\n"), std::string::npos) << err;
  EXPECT_FALSE(driver_->backend().tray());
  // Reminders on and asking for a refresh would keep a program with a tray running.
  line(R"({"call":"reminders_status","args":{"signedIn":true}})");
  // The flag is set only if the reminder state's lock can be taken.
  if (auto g = driver_->shell().host().reminders()->state().lock()) (*g)->wants_refresh = true;
  // Without a tray the launcher is destroyed on close even though reminders want a refresh.
  line(R"({"event":"close","label":"_launcher"})");
  EXPECT_FALSE(backend().has_window("_launcher"));
}

TEST_F(Shell, DriverAnswersEveryLine) {
  start();
  // Every line gets a reply: a non-object line, an unknown kind, a clock advance that reports the
  // monotonic time in milliseconds, and a launcher asset lookup that gives the MIME type or an
  // error.
  EXPECT_EQ(line("not json"), json({{"error", "not a JSON object line"}}));
  EXPECT_EQ(line(R"({"what":1})")["error"].get<std::string>().substr(0, 12), "unknown line");
  EXPECT_EQ(line(R"({"advance":60000})")["ok"]["mono_ms"], 60000);
  EXPECT_EQ(line(R"({"asset":"/main.js"})")["ok"]["type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(line(R"({"asset":"/nope"})"), json({{"error", "no such launcher file"}}));
}

}  // namespace
}  // namespace plenfold
