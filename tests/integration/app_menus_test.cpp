// The menu bar of app windows and its keyboard shortcuts, and what app windows do with the
// downloads their pages start, through the same channel the launcher and the person use.
#include <algorithm>
#include <cstdlib>

#include "tests/integration/fixture.hpp"

namespace plenfold {
namespace {

// Origin the notes app is expected at, with no trailing slash; expected navigation, browser and
// download addresses are built by appending a path that starts with "/".
constexpr const char* kNotes = "https://notes.apps.plenfold.example";

// Adds helpers on top of ShellFixture. Calls go to the shell as compact JSON through line(), and
// results are read back from the fake backend().
class AppMenus : public ShellFixture {
 protected:
  // "notes" declares rows and tabs of every kind; "deck" closes on Back; "under_score" has an
  // underscore in its name.
  void start_with_catalog(DriverOptions o = {}) {
    // The driver is started first because the catalog below is handed to it through line().
    start(std::move(o));
    // Declares two tabs, one a link whose href carries both a query and a fragment and one an
    // event. It also declares three rows: an event, a section and a link whose query already has
    // from=menu. WindowActions relies on each of these kinds.
    const json notes_presentation = {
        {"kind", "app"},
        {"tabs",
         {{{"id", "all"}, {"label", "All"}, {"icon", "note"}, {"kind", "link"}, {"href", "/list?x=1#top"}},
          {{"id", "new"}, {"label", "New"}, {"icon", "plus"}, {"kind", "event"}}}},
        {"menu",
         {{{"id", "clear"}, {"label", "Delete all"}, {"kind", "event"}},
          {{"id", "help"}, {"label", "Help"}, {"kind", "section"}},
          {{"id", "archive"}, {"label", "Archive"}, {"kind", "link"}, {"href", "/archive?from=menu"}}}}};
    // "tasks" has no presentation, so its window gets only the standard entries. "deck" asks for
    // Back to close the window.
    json entries = {
        {{"slug", "notes"}, {"name", "Notes"}, {"presentation", notes_presentation}},
        {{"slug", "deck"}, {"name", "Deck"}, {"presentation", {{"kind", "game"}, {"back", "close"}}}},
        {{"slug", "tasks"}, {"name", "My_Tasks"}},
    };
    for (auto& e : entries) {
      e["icon"] = "https://" + e["slug"].get<std::string>() + ".apps.plenfold.example/icon.png";
      e["installable"] = "standalone";
      e["themeColor"] = "#a0b0c0";
    }
    // Shaped like an HTTP reply: status 200 and a body holding the compact JSON of the entries.
    // The assertion needs "changed" to be true, meaning the shell took this catalog as new.
    const json answer = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    ASSERT_EQ(line(to_compact(json{{"call", "catalog_keep"}, {"args", {{"answer", answer}}}}))["ok"]["changed"], true);
  }
  void open(const std::string& slug) {
    // A null path opens the app at its default page. The reply must be exactly {"ok":null}, so any
    // error payload fails here.
    ASSERT_EQ(line(to_compact(json{{"call", "open_app"}, {"args", {{"slug", slug}, {"path", nullptr}}}})),
              json({{"ok", nullptr}}));
  }
  // Sends the composite id as a menu event from the backend, the same way a person's click or
  // shortcut arrives.
  void menu(const std::string& id) { backend().menu_event(id); }
  // Callers record backend().scripts().size() before acting and pass it as from. Only scripts run
  // after that point in the labelled window are returned, in the order they ran.
  std::vector<std::string> scripts_since(std::size_t from, const std::string& label) {
    std::vector<std::string> out;
    const auto all = backend().scripts();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].label == label) out.push_back(all[i].script);
    }
    return out;
  }
  // The window's bar as (group, entry id, entry label, accelerator) rows.
  std::vector<std::vector<std::string>> bar(const std::string& label) {
    std::vector<std::vector<std::string>> out;
    auto w = backend().window(label);
    // A missing window or a window without a bar gives an empty list, so comparisons fail cleanly
    // instead of dereferencing null.
    if (!w || !w->menu) return out;
    for (const auto& group : *w->menu) {
      // Every top-level entry must be a submenu. Its items are flattened into rows that carry the
      // group's label.
      EXPECT_EQ(group.kind, fw::MenuItem::Kind::kSubmenu);
      for (const auto& e : group.items) out.push_back({group.label, e.id, e.label, e.accelerator});
    }
    return out;
  }
};

TEST_F(AppMenus, AppWindowsGetTheirBarWithShortcuts) {
  start_with_catalog();
  open("notes");
  // Ids read pf|slug|action|argument, with an empty argument for plain actions. Rows keep their
  // declared order and are not filtered by kind. Tabs get CmdOrCtrl+1, +2 and so on in declared
  // order.
  const std::vector<std::vector<std::string>> expected = {
      {"File", "pf|notes|launcher|search", "Find an app\u2026", "CmdOrCtrl+K"},
      {"File", "pf|notes|launcher|home", "Show Plenfold", "CmdOrCtrl+Shift+H"},
      {"File", "pf|notes|print|", "Print\u2026", "CmdOrCtrl+P"},
      {"File", "pf|notes|close|", "Close window", "CmdOrCtrl+W"},
      {"File", "pf|notes|quit|", "Quit", "CmdOrCtrl+Q"},
      {"View", "pf|notes|reload|", "Reload", "CmdOrCtrl+R"},
      {"View", "pf|notes|back|", "Back", "Alt+Left"},
      {"View", "pf|notes|forward|", "Forward", "Alt+Right"},
      {"View", "pf|notes|find|", "Find in page\u2026", "CmdOrCtrl+F"},
      {"View", "pf|notes|zoom|in", "Zoom in", "CmdOrCtrl+Plus"},
      {"View", "pf|notes|zoom|out", "Zoom out", "CmdOrCtrl+Minus"},
      {"View", "pf|notes|zoom|reset", "Actual size (100%)", "CmdOrCtrl+0"},
      {"View", "pf|notes|fullscreen|", "Full screen", "F11"},
      {"Notes", "pf|notes|row|clear", "Delete all", ""},
      {"Notes", "pf|notes|row|help", "Help", ""},
      {"Notes", "pf|notes|row|archive", "Archive", ""},
      {"Notes", "pf|notes|tab|all", "All", "CmdOrCtrl+1"},
      {"Notes", "pf|notes|tab|new", "New", "CmdOrCtrl+2"},
      {"Notes", "pf|notes|launcher|settings", "Permissions", ""},
      {"Notes", "pf|notes|browser|", "Open in browser", ""},
  };
  EXPECT_EQ(bar("notes"), expected);
  // The launcher has no bar; an underscore in an app's name is shown, not taken as a mnemonic.
  EXPECT_FALSE(backend().window("_launcher")->menu);
  open("tasks");
  // With no rows or tabs, tasks has 13 File and View entries plus Permissions and Open in browser,
  // which makes 15. Row 13 is the first in the app's own group, and that group's label doubles the
  // underscore.
  ASSERT_EQ(bar("tasks").size(), 15u);
  EXPECT_EQ(bar("tasks")[13][0], "My__Tasks");
}

TEST_F(AppMenus, WindowActions) {
  start_with_catalog();
  open("notes");
  // Back runs a probe of the page's hook, and history.back() runs only when the probe yields
  // false, because the two are joined by ||. Event tabs send plenfold:tab, event rows send
  // plenfold:menu, and section rows call window.__plenfoldMenu only if it exists. A row id used as
  // a tab, or a tab id used as a row, runs nothing, so each list is checked separately.
  struct Case {
    std::string id;
    std::vector<std::string> scripts;  // run in the notes window
  } cases[] = {
      // Reload is the shell's, not the page's: no script (see the failed-load test).
      {"pf|notes|reload|", {}},
      {"pf|notes|forward|", {"history.forward()"}},
      {"pf|notes|back|",
       {"(function(){try{return !!(window.__plenfoldMenuBack&&window.__plenfoldMenuBack())}catch(e){return false}})()"
        "||history.back()"}},
      {"pf|notes|tab|new", {"window.dispatchEvent(new CustomEvent('plenfold:tab',{detail:{id:\"new\"}}))"}},
      {"pf|notes|row|clear", {"window.dispatchEvent(new CustomEvent('plenfold:menu',{detail:{id:\"clear\"}}))"}},
      {"pf|notes|row|help", {"window.__plenfoldMenu&&window.__plenfoldMenu(\"help\")"}},
      // Unknown items, actions and windows, and malformed identifiers, do nothing.
      {"pf|notes|row|new", {}},
      {"pf|notes|tab|clear", {}},
      {"pf|notes|paint|", {}},
      {"pf|tasks|reload|", {}},
      {"pf|notes|reload", {}},
      {"px|notes|reload|", {}},
  };
  // The window must survive every case. Back in notes goes back in history rather than closing,
  // since notes does not declare back:close.
  for (const auto& c : cases) {
    const auto from = backend().scripts().size();
    menu(c.id);
    EXPECT_EQ(scripts_since(from, "notes"), c.scripts) << c.id;
    EXPECT_TRUE(backend().has_window("notes")) << c.id;
  }

  // Full screen toggles.
  menu("pf|notes|fullscreen|");
  EXPECT_TRUE(backend().window("notes")->fullscreen);
  menu("pf|notes|fullscreen|");
  EXPECT_FALSE(backend().window("notes")->fullscreen);

  // Link rows and tabs navigate to the app address of their path.
  menu("pf|notes|tab|all");
  // The href /list?x=1#top becomes /list?from=shell&x=1#top: from=shell is put first, the page's
  // own parameters and fragment are kept, and a page-given from=menu is replaced rather than
  // duplicated.
  EXPECT_EQ(backend().window("notes")->url, std::string(kNotes) + "/list?from=shell&x=1#top");
  menu("pf|notes|row|archive");
  EXPECT_EQ(backend().window("notes")->url, std::string(kNotes) + "/archive?from=shell");

  // "Open in browser" opens the app's root, not the page shown.
  menu("pf|notes|browser|");
  // opened() lists the addresses handed to the system opener. The app root keeps its trailing
  // slash.
  EXPECT_EQ(backend().opened(), std::vector<std::string>{std::string(kNotes) + "/"});
  EXPECT_TRUE(backend().dialogs().empty());
  // With no browser to start, the person is told so instead of nothing happening.
  backend().set_opener_error("no program opens https addresses");
  menu("pf|notes|browser|");
  const auto dialogs = backend().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].message.title, "No browser opened the link");
  // The message must name the address followed by a newline, so the person can copy it.
  EXPECT_NE(dialogs[0].message.text.find(std::string(kNotes) + "/\n"), std::string::npos) << dialogs[0].message.text;
}

TEST_F(AppMenus, AFailedLoadShowsTheShellsPageAndReloadLoadsTheAddressAgain) {
  start_with_catalog();
  open("notes");
  const std::string page = std::string(kNotes) + "/archive?from=shell";
  // The window keeps the failed address as its url but shows the shell's own page, which has the
  // app's name as its heading and the offline reason.
  backend().fail_load("notes", page, LoadFailure::kOffline);
  auto w = backend().window("notes");
  ASSERT_TRUE(w->failed_page);
  EXPECT_EQ(w->url, page);
  EXPECT_NE(w->failed_page->find("<h1>Notes</h1>"), std::string::npos) << *w->failed_page;
  EXPECT_NE(w->failed_page->find("offline, so Notes could not be reached"), std::string::npos);
  // Reload is done by the shell: it clears the failed page and loads the same address again, so
  // the load count rises by exactly one.
  const int loads = w->loads;
  menu("pf|notes|reload|");
  w = backend().window("notes");
  EXPECT_FALSE(w->failed_page);
  EXPECT_EQ(w->url, page);
  EXPECT_EQ(w->loads, loads + 1);
  // A load the window refuses never shows the page: the window stays where it was.
  backend().fail_load("notes", "https://example.com/", LoadFailure::kNoAnswer);
  EXPECT_FALSE(backend().window("notes")->failed_page);
  EXPECT_EQ(backend().window("notes")->url, page);
}

TEST_F(AppMenus, ZoomAndPlaceAreKeptPerAppAcrossStarts) {
  start_with_catalog();
  open("notes");
  open("tasks");
  // The label of the zoom-reset row carries the current percentage. An empty string means the
  // window has no such row.
  auto zoom_entry = [&](const std::string& slug) {
    for (const auto& row : bar(slug)) {
      if (row[1] == "pf|" + slug + "|zoom|reset") return row[2];
    }
    return std::string();
  };
  // The menu entries and Ctrl with the wheel move through the same steps.
  menu("pf|notes|zoom|in");
  // The steps seen here are 100, 110, 125 and 150. The menu goes 100 to 110, two wheel notches go
  // 110 to 125 to 150, and zoom out goes 150 back to 125.
  EXPECT_EQ(backend().window("notes")->zoom_percent, 110);
  EXPECT_EQ(zoom_entry("notes"), "Actual size (110%)");
  backend().zoom_wheel("notes", +1);
  backend().zoom_wheel("notes", +1);
  EXPECT_EQ(backend().window("notes")->zoom_percent, 150);
  menu("pf|notes|zoom|out");
  EXPECT_EQ(backend().window("notes")->zoom_percent, 125);
  EXPECT_EQ(zoom_entry("notes"), "Actual size (125%)");
  // Zoom in tasks is separate from notes. Reset ends tasks at 100 whatever out did, and the
  // unknown argument "sideways" changes nothing.
  menu("pf|tasks|zoom|out");
  menu("pf|tasks|zoom|reset");
  menu("pf|tasks|zoom|sideways");
  EXPECT_EQ(backend().window("tasks")->zoom_percent, 100);

  // Find and Print open the window's own.
  menu("pf|notes|find|");
  menu("pf|notes|print|");
  // Counters of find bars and print runs the window opened; each menu press adds one.
  EXPECT_EQ(backend().window("notes")->find_bars, 1);
  EXPECT_EQ(backend().window("notes")->prints, 1);

  // The person moves the window and closes it: the next start opens each app as it was left;
  // an app never changed opens at the defaults.
  backend().move_window("notes", {-30, 40, 900, 640, true});
  // The place is recorded before the window closes. After restart() only notes has a stored zoom
  // and place.
  backend().person_closes("notes");
  restart();
  open("notes");
  open("tasks");
  EXPECT_EQ(backend().window("notes")->zoom_percent, 125);
  EXPECT_EQ(zoom_entry("notes"), "Actual size (125%)");
  EXPECT_EQ(backend().window("notes")->place, (WindowPlace{-30, 40, 900, 640, true}));
  EXPECT_EQ(backend().window("tasks")->zoom_percent, 100);
  // Tasks was never moved, so no place is stored and the window opens with none set.
  EXPECT_FALSE(backend().window("tasks")->place);

  // A file that is not exactly right is set aside: every app starts at the defaults.
  driver_.reset();
  std::ofstream(dir_ / "app-views.json") << "{\"apps\":{\"notes\":{\"zoom\":123}}}";
  start();
  open("notes");
  EXPECT_EQ(backend().window("notes")->zoom_percent, 100);
  EXPECT_FALSE(backend().window("notes")->place);
}

TEST_F(AppMenus, LauncherEntriesShowTheLauncherOnItsTab) {
  start_with_catalog();
  open("notes");
  for (const char* tab : {"search", "home", "settings"}) {
    // The launcher is hidden before each press, so seeing it visible afterwards proves the menu
    // entry showed it.
    ASSERT_TRUE(backend().hide("_launcher").ok());
    const auto from = backend().scripts().size();
    menu(std::string("pf|notes|launcher|") + tab);
    EXPECT_TRUE(backend().window("_launcher")->visible) << tab;
    // The tab name is sent to the launcher page as the event's detail string, quoted once.
    EXPECT_EQ(scripts_since(from, "_launcher"),
              std::vector<std::string>{std::string("window.dispatchEvent(new CustomEvent('plenfold:launcher-tab',{detail:\"") +
                                       tab + "\"}))"})
        << tab;
  }
}

TEST_F(AppMenus, BackInAWindowThatClosesOnBack) {
  start_with_catalog();
  open("deck");
  const std::string probe =
      "(function(){try{return !!(window.__plenfoldMenuBack&&window.__plenfoldMenuBack())}catch(e){return false}})()";
  // The page's hook handled Back: the window stays and nothing goes back.
  line(R"({"answer":"script","ok":true})");
  auto from = backend().scripts().size();
  menu("pf|deck|back|");
  EXPECT_EQ(scripts_since(from, "deck"), std::vector<std::string>{probe});
  EXPECT_TRUE(backend().has_window("deck"));
  // No hook (false), a throwing hook (false), or no answer at all: the window closes.
  for (const json& answer : {json({{"answer", "script"}, {"ok", false}}), json({{"answer", "script"}, {"ok", "true"}}),
                             json({{"answer", "script"}, {"error", "the page is gone"}})}) {
    // Deck is reopened on each pass because the previous pass closed it.
    open("deck");
    line(to_compact(answer));
    from = backend().scripts().size();
    const auto journal = backend().journal().size();
    menu("pf|deck|back|");
    EXPECT_EQ(scripts_since(from, "deck"), std::vector<std::string>{probe}) << answer;
    EXPECT_FALSE(backend().has_window("deck")) << answer;
    // The journal must show the window being destroyed, not merely hidden.
    const auto since = journal_since(journal);
    EXPECT_NE(std::find(since.begin(), since.end(), "destroy deck"), since.end()) << answer;
  }
}

TEST_F(AppMenus, CloseWindowBehavesAsTheCloseButton) {
  start_with_catalog();
  open("notes");
  // The launcher is put away while the app is open; closing the last app window quits.
  backend().person_closes("_launcher");
  ASSERT_TRUE(backend().has_window("_launcher"));
  ASSERT_FALSE(backend().window("_launcher")->visible);
  menu("pf|notes|close|");
  EXPECT_FALSE(backend().has_window("notes"));
  // No app windows remain, and the shell exits with status 0.
  EXPECT_EQ(line(R"({"call":"list_apps"})")["ok"], json::array());
  EXPECT_EQ(backend().exit_status(), 0);
}

TEST_F(AppMenus, CloseWindowWithTheLauncherShownKeepsRunning) {
  start_with_catalog();
  open("notes");
  menu("pf|notes|close|");
  EXPECT_FALSE(backend().has_window("notes"));
  // No exit status is recorded, because the launcher is still shown and the shell keeps running.
  EXPECT_FALSE(backend().exit_status());
}

class AppDownloads : public AppMenus {
 protected:
  // Sends a download event as if from the notes window. The result is the ok payload, with
  // "cancelled" and "destination". A proposed path is included only when one is given.
  json download(const std::string& url, const std::string& name, const std::optional<fs::path>& proposed = {}) {
    json in = {{"event", "download"}, {"label", "notes"}, {"url", url}, {"name", name}};
    if (proposed) in["proposed"] = proposed->string();
    return line(to_compact(in))["ok"];
  }
  // from must not exceed the current dialog count; callers take it from dialogs().size() just
  // before acting.
  std::vector<fw::DialogRecord> dialogs_since(std::size_t from) {
    auto all = backend().dialogs();
    return std::vector<fw::DialogRecord>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }
};

TEST_F(AppDownloads, OnlyTheAppsOwnFilesAreOffered) {
  const fs::path folder = dir_ / "Downloads";
  fs::create_directories(folder);
  DriverOptions o;
  o.download_dir = folder;
  start_with_catalog(o);
  open("notes");
  struct Case {
    std::string url;
    bool offered;
  } cases[] = {
      {std::string(kNotes) + "/export.csv", true},
      {"blob:https://notes.apps.plenfold.example/2d1f", true},
      {"BLOB:https://notes.apps.plenfold.example/2d1f", true},
      {"data:text/csv;base64,YSxi", true},  // judged by the page the window shows
      {"https://tasks.apps.plenfold.example/export.csv", false},
      {"blob:https://tasks.apps.plenfold.example/2d1f", false},
      {"https://plenfold.example/export.csv", false},
      {"https://example.org/export.csv", false},
      {"http://notes.apps.plenfold.example/export.csv", false},
  };
  // A "blob:" prefix is matched in any case and judged by the origin inside it. A "data:" address
  // is judged by the window's page. The same host over http is refused.
  for (const auto& c : cases) {
    const auto from = backend().dialogs().size();
    const fs::path chosen = dir_ / "chosen" / "mine.csv";
    // A save answer is sent only for offered cases. Refused cases open no dialog, so no answer is
    // left waiting for a later case.
    if (c.offered) line(to_compact(json{{"answer", "save"}, {"path", chosen.string()}}));
    const auto out = download(c.url, "week.csv", folder / "week.csv");
    const auto dialogs = dialogs_since(from);
    if (!c.offered) {
      EXPECT_EQ(out["cancelled"], true) << c.url;
      EXPECT_EQ(out["destination"], nullptr) << c.url;
      EXPECT_TRUE(dialogs.empty()) << c.url;
      continue;
    }
    EXPECT_EQ(out["cancelled"], false) << c.url;
    // The destination is the path chosen in the dialog, not the one the webview proposed.
    EXPECT_EQ(out["destination"], chosen.string()) << c.url;
    ASSERT_EQ(dialogs.size(), 1u) << c.url;
    EXPECT_EQ(dialogs[0].kind, fw::DialogRecord::Kind::kSave);
    EXPECT_EQ(dialogs[0].save.title, "Save file");
    EXPECT_EQ(dialogs[0].save.suggested_name, "week.csv");
    EXPECT_EQ(dialogs[0].save.parent_label, "notes");
    EXPECT_EQ(dialogs[0].save.folder, folder);
  }
}

// The page names the file and the webview proposes a folder; the dialog proposes only a
// cleaned file name and starts in the person's download folder, or at home when there is none;
// never in a folder the page or the webview made up, nor the program's working folder.
TEST_F(AppDownloads, TheDialogStartsInTheDownloadFolderWithACleanName) {
  const fs::path folder = dir_ / "Downloads";
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  // HOME is pointed at a folder under dir_, because the dialog falls back to it when the download
  // folder is missing. The old value is put back at the end when there was one.
  const char* was = std::getenv("HOME");
  const std::string before = was ? was : "";
  ::setenv("HOME", home.c_str(), 1);
  DriverOptions o;
  o.download_dir = folder;
  start_with_catalog(o);
  open("notes");
  struct Case {
    std::string name;
    std::optional<fs::path> proposed;
    std::string suggested;
  } cases[] = {
      {"report.pdf", dir_ / "no-such-folder" / "report.pdf", "report.pdf"},
      {"../../.bashrc", fs::path("/etc") / ".." / ".bashrc", "bashrc"},
      {"..", fs::path("/etc") / "..", "download"},
      {"a\\b\\..\\evil.exe", std::nullopt, "evil.exe"},
      {"invoice\u202Efdp.exe", std::nullopt, "invoicefdp.exe"},
      {"line\nbreak\t.csv", std::nullopt, "linebreak.csv"},
      {"", fs::path("/etc/passwd"), "passwd"},
  };
  // The first pass runs without the download folder, so dialogs start at home. The second creates
  // it, so they start there.
  for (bool folder_exists : {false, true}) {
    if (folder_exists) fs::create_directories(folder);
    // Names are reduced to their last component, with backslashes also counting as separators.
    // Leading dots, control characters and U+202E are dropped. An empty name takes the proposed
    // path's file name. A name that empties out, such as "..", becomes "download".
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto from = backend().dialogs().size();
      const auto out = download(std::string(kNotes) + "/report.pdf", c.name, c.proposed);
      // Closing the dialog cancels the download.
      EXPECT_EQ(out["cancelled"], true);
      EXPECT_EQ(out["destination"], nullptr);
      const auto dialogs = dialogs_since(from);
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].save.suggested_name, c.suggested);
      if (folder_exists) {
        EXPECT_EQ(dialogs[0].save.folder, folder);
      } else {
        EXPECT_EQ(dialogs[0].save.folder, home);
      }
    }
  }
  if (was) ::setenv("HOME", before.c_str(), 1);
}

TEST_F(AppDownloads, AFailedDownloadIsToldAndAFinishedOneIsNot) {
  start_with_catalog();
  open("notes");
  // Queues the dialog's answer, then starts the download through the backend. The returned handle
  // is used later to finish it.
  auto offer = [&](const fs::path& chosen) {
    backend().queue_save_answer(chosen);
    return backend().start_download("notes", std::string(kNotes) + "/a.csv", "a.csv");
  };
  auto ok = offer(dir_ / "a.csv");
  const auto from = backend().dialogs().size();
  backend().finish_download(ok, Status{});
  EXPECT_TRUE(dialogs_since(from).empty());

  auto failed = offer(dir_ / "b.csv");
  const auto before = backend().dialogs().size();
  backend().finish_download(failed, fail("the network went away"));
  const auto dialogs = dialogs_since(before);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, fw::DialogRecord::Kind::kMessage);
  EXPECT_EQ(dialogs[0].message.title, "The download did not finish");
  // The message does not include the failure's own text and names the app by its catalog name,
  // Notes.
  EXPECT_EQ(dialogs[0].message.text, "Notes could not save the file. Try again.");
  EXPECT_EQ(dialogs[0].message.parent_label, "notes");
}

TEST_F(AppDownloads, ProgressShowsInTheWindowAndTheFinishedFileOpensItsFolder) {
  start_with_catalog();
  open("notes");
  backend().queue_save_answer(dir_ / "saved" / "week.csv");
  auto d = backend().start_download("notes", std::string(kNotes) + "/a.csv", "a.csv");
  auto notice = [&] { return backend().window("notes")->notice; };
  ASSERT_TRUE(notice());
  // The notice uses the chosen file name, week.csv, not the page's a.csv. No fraction is set
  // before any progress arrives.
  EXPECT_EQ(notice()->text, "Downloading week.csv");
  EXPECT_FALSE(notice()->fraction);

  // 500000 of 2000000 bytes is 25%, shown as 500.0 kB of 2.0 MB in 1000-based units, with a
  // fraction of 0.25.
  backend().progress_download(d, 500000, 2000000);
  ASSERT_TRUE(notice());
  EXPECT_EQ(notice()->text, "Downloading week.csv \xE2\x80\x94 25% (500.0 kB of 2.0 MB)");
  EXPECT_EQ(notice()->fraction, 0.25);
  EXPECT_TRUE(notice()->action_label.empty());

  backend().finish_download(d, Status{});
  EXPECT_FALSE(notice());  // the notification tells it instead
  const auto shown = backend().notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Download finished");
  // The body names the folder holding the chosen path.
  EXPECT_EQ(shown[0].body, "week.csv is in " + (dir_ / "saved").string());
  EXPECT_EQ(shown[0].action_label, "Open folder");
  EXPECT_TRUE(backend().opened().empty());
  const auto journal = backend().journal().size();
  // Clicking opens the folder rather than the file, and brings no "show _launcher" into the
  // journal.
  backend().click_notification(shown[0].id);
  // The folder, never the file; and the launcher does not come forward as for a reminder.
  EXPECT_EQ(backend().opened(), std::vector<std::string>{(dir_ / "saved").string()});
  const auto after = backend().journal();
  EXPECT_EQ(std::count(after.begin() + static_cast<std::ptrdiff_t>(journal), after.end(), "show _launcher"), 0);
}

TEST_F(AppDownloads, WithoutANotificationServiceTheWindowSaysTheDownloadFinished) {
  start_with_catalog();
  open("notes");
  // Notifications now fail, so the finished download is told through the window's notice, which
  // carries the Open folder action.
  backend().set_notify_error("no notification service");
  backend().queue_save_answer(dir_ / "week.csv");
  auto d = backend().start_download("notes", std::string(kNotes) + "/a.csv", "a.csv");
  backend().finish_download(d, Status{});
  auto notice = backend().window("notes")->notice;
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text, "Download finished: week.csv");
  EXPECT_EQ(notice->action_label, "Open folder");

  // No program opens folders here: the person is told in words.
  backend().set_opener_error("no handler");
  const auto before = backend().dialogs().size();
  // Pressing the action clears the notice. The folder it tries to open is the parent of the chosen
  // path, which is dir_ itself.
  ASSERT_TRUE(backend().press_notice_action("notes"));
  EXPECT_FALSE(backend().window("notes")->notice);
  const auto dialogs = dialogs_since(before);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].message.title, "The folder could not be opened");
  EXPECT_EQ(dialogs[0].message.text, "No program here opens the folder " + dir_.string() + ".");
}

TEST_F(AppDownloads, AFailedDownloadSaysSoInTheWindow) {
  start_with_catalog();
  open("notes");
  backend().queue_save_answer(dir_ / "week.csv");
  auto d = backend().start_download("notes", std::string(kNotes) + "/a.csv", "a.csv");
  backend().finish_download(d, fail("the network went away"));
  auto notice = backend().window("notes")->notice;
  ASSERT_TRUE(notice);
  // The notice includes the failure's own text, and no notification is shown for the failure.
  EXPECT_EQ(notice->text, "week.csv was not saved: the network went away");
  EXPECT_TRUE(backend().notifications().empty());
}

}  // namespace
}  // namespace plenfold
