// App windows through the command channel: opening, reusing, closing, and what the window
// does with the addresses its page tries to load.
#include "tests/integration/fixture.hpp"

#include "app_windows/app_windows.hpp"

namespace plenfold {
namespace {

constexpr const char* kNotes = "https://notes.apps.plenfold.example";

class AppWindows : public ShellFixture {
 protected:
  // Starts the shell, then feeds the catalog a 200 answer holding two entries, notes and tasks.
  // The assertion that "changed" is true shows the catalog took them, so later open_app calls can
  // find both slugs.
  void start_with_catalog(DriverOptions o = {}) {
    start(std::move(o));
    json entries = json::array();
    // The notes name carries a zero-width space and a trailing space. The opening test expects the
    // window title "Notes", so the shell strips both.
    for (const auto& [slug, name] : {std::pair{"notes", "Notes\u200b "}, std::pair{"tasks", "Tasks"}}) {
      entries.push_back({{"slug", slug},
                         {"name", name},
                         {"icon", std::string("https://") + slug + ".apps.plenfold.example/icon.png"},
                         {"themeColor", "#a0b0c0"},
                         {"installable", "standalone"}});
    }
    // The body is the catalog JSON serialized to a string, the way an HTTP answer body arrives.
    const json answer = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    ASSERT_EQ(line(to_compact(json{{"call", "catalog_keep"}, {"args", {{"answer", answer}}}}))["ok"]["changed"], true);
  }
  // A null path is sent as JSON null, which opens the app without a path.
  json open(const std::string& slug, const json& path = nullptr) {
    return line(to_compact(json{{"call", "open_app"}, {"args", {{"slug", slug}, {"path", path}}}}));
  }
  json call(const std::string& name, const json& args) {
    return line(to_compact(json{{"call", name}, {"args", args}}));
  }
  // Sends a navigate event for the notes window and returns whether the window let the load go
  // ahead.
  bool navigate(const std::string& url) {
    return line(to_compact(json{{"event", "navigate"}, {"label", "notes"}, {"url", url}}))["ok"]["allowed"];
  }
  // The answer to a new-window event is not read. Its effect is checked through the backend's
  // opened list and the window's URL instead.
  void new_window(const std::string& url) {
    line(to_compact(json{{"event", "new-window"}, {"label", "notes"}, {"url", url}}));
  }
  // Reads the app windows' record for a slug straight from the host instead of through the command
  // channel. A failed lock and a missing slug both give nullopt, so a caller cannot tell the two
  // apart.
  std::optional<host::OpenApp> record(const std::string& slug) {
    auto open = driver_->shell().host().app_windows().open_apps().lock();
    if (!open) return std::nullopt;
    auto it = (*open)->apps.find(slug);
    if (it == (*open)->apps.end()) return std::nullopt;
    // The optional holds its own OpenApp value, so later changes in the host do not alter what a
    // test kept.
    return it->second;
  }
  // The answer of a successful call whose result is null.
  static const json kNull;
};

const json AppWindows::kNull = json({{"ok", nullptr}});

TEST_F(AppWindows, OpeningCreatesTheAppWindowWithItsPolicy) {
  start_with_catalog();
  ASSERT_EQ(open("notes"), kNull);
  auto w = backend().window("notes");
  ASSERT_TRUE(w);
  // Opening without a path loads the app root with from=shell added to the query.
  EXPECT_EQ(w->url, std::string(kNotes) + "/?from=shell");
  EXPECT_EQ(w->title, "Notes");
  EXPECT_EQ(w->params.size, (fw::Size{1100, 780}));
  ASSERT_TRUE(w->params.user_agent);
  EXPECT_NE(w->params.user_agent->find(" PlenfoldShell/"), std::string::npos);
  // One document-start script: the shell info object, then the bridge channel.
  ASSERT_EQ(w->params.init_scripts.size(), 1u);
  const auto& script = w->params.init_scripts.front();
  const auto shell = script.find("__PLENFOLD_SHELL__");
  const auto bridge = script.find("__PLENFOLD_BRIDGE__");
  ASSERT_NE(shell, std::string::npos);
  ASSERT_NE(bridge, std::string::npos);
  EXPECT_LT(shell, bridge);
  // The permission hook and the navigation policy must both be set. The navigate tests below
  // depend on the policy's slug and domains.
  EXPECT_TRUE(w->params.on_permission);
  ASSERT_TRUE(w->params.navigation_policy);
  const auto& p = *w->params.navigation_policy;
  EXPECT_EQ(p.kind, NavigationWindowKind::kApp);
  EXPECT_EQ(p.slug, "notes");
  EXPECT_EQ(p.apps_domain, "apps.plenfold.example");
  EXPECT_EQ(p.service_host, "plenfold.example");
  EXPECT_FALSE(p.store_build);
  auto r = record("notes");
  ASSERT_TRUE(r);
  // The record keeps the raw value of the window id it opened.
  EXPECT_EQ(r->window, w->id.value);
  // list_apps names only apps with an open window. Tasks is in the catalog but has no window, so
  // it is not listed.
  EXPECT_EQ(line(R"({"call":"list_apps"})")["ok"], json::array({"notes"}));
}

TEST_F(AppWindows, RefusedArgumentsCreateNoWindow) {
  start_with_catalog();
  // Each case pairs a slug and a path with the error expected. The slugs are upper-case,
  // underscore-led and not in the catalog. The paths are protocol-relative, hide an encoded
  // dot-dot, or run to 1025 characters.
  struct Case {
    json slug, path;
    std::string error;
  } cases[] = {
      {"Notes", nullptr, "not an app slug"},
      {"_launcher", nullptr, "not an app slug"},
      {"paint", nullptr, "unknown app"},
      {"notes", "//evil.example/", "not a path inside the app"},
      {"notes", "/a/%2e%2e/b", "not a path inside the app"},
      {"notes", "/" + std::string(1024, 'a'), "not a path inside the app"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open(c.slug, c.path), json({{"error", c.error}})) << c.slug << " " << c.path;
  }
  // After every refusal there is still no window and no record.
  EXPECT_FALSE(backend().has_window("notes"));
  EXPECT_FALSE(record("notes"));
  // With no open window, commands on a slug that is in the catalog still answer "unknown app".
  for (const char* name : {"show_app", "hide_app"}) {
    EXPECT_EQ(call(name, {{"slug", "notes"}}), json({{"error", "unknown app"}})) << name;
  }
  EXPECT_EQ(call("set_app_title", {{"slug", "notes"}, {"title", "x"}}), json({{"error", "unknown app"}}));
  // close_app checks the slug's form before anything else, so "No" fails as not a slug.
  EXPECT_EQ(call("close_app", {{"slug", "No"}}), json({{"error", "not an app slug"}}));
}

TEST_F(AppWindows, ASecondOpeningReusesTheWindow) {
  start_with_catalog();
  ASSERT_EQ(open("notes"), kNull);
  const auto first = backend().window("notes");
  // The window is minimized and hidden first, so the second opening must undo both.
  backend().minimize("notes");
  ASSERT_EQ(call("hide_app", {{"slug", "notes"}}), kNull);
  ASSERT_FALSE(backend().window("notes")->visible);

  // Without a path the page stays; the window comes to the front.
  ASSERT_EQ(open("notes"), kNull);
  auto w = backend().window("notes");
  EXPECT_EQ(w->id, first->id);
  // An unchanged load count shows the page was not reloaded.
  EXPECT_EQ(w->loads, first->loads);
  EXPECT_EQ(w->url, first->url);
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);

  // With a path it is navigated to the app address.
  ASSERT_EQ(open("notes", "/a?from=x&b=1#c"), kNull);
  w = backend().window("notes");
  EXPECT_EQ(w->id, first->id);
  EXPECT_EQ(w->url, std::string(kNotes) + "/a?from=shell&b=1#c");
  // Reusing the window does not advance the instance number; it stays 1.
  EXPECT_EQ(record("notes")->instance, 1u);

  // The title is trimmed of spaces, the left-to-right mark and the control character, leaving "My
  // list".
  ASSERT_EQ(call("set_app_title", {{"slug", "notes"}, {"title", "  \u200eMy list\u0007  "}}), kNull);
  EXPECT_EQ(backend().window("notes")->title, "My list");
}

TEST_F(AppWindows, ClosingForgetsAndAReopenedAppGetsANewInstance) {
  start_with_catalog();
  ASSERT_EQ(open("notes"), kNull);
  // The record is copied before closing, because closing removes it.
  const auto first = *record("notes");
  ASSERT_EQ(call("close_app", {{"slug", "notes"}}), kNull);
  EXPECT_FALSE(backend().has_window("notes"));
  EXPECT_FALSE(record("notes"));
  // Closing an app without a window answers null too.
  EXPECT_EQ(call("close_app", {{"slug", "notes"}}), kNull);

  ASSERT_EQ(open("notes"), kNull);
  const auto second = *record("notes");
  // Each new opening gets a larger instance number and a different window.
  EXPECT_GT(second.instance, first.instance);
  EXPECT_NE(second.window, first.window);

  // A late destruction report of the first window leaves the newer window's record alone.
  driver_->shell().host().app_windows().window_destroyed("notes", first.window);
  ASSERT_TRUE(record("notes"));
  EXPECT_EQ(record("notes")->instance, second.instance);
  // So does forgetting with the old instance number.
  driver_->shell().host().app_windows().forget_app("notes", first.instance);
  EXPECT_TRUE(record("notes"));

  // The person's close control destroys the window: the app is forgotten.
  backend().person_closes("notes");
  EXPECT_FALSE(backend().has_window("notes"));
  EXPECT_FALSE(record("notes"));
}

TEST_F(AppWindows, TheWindowDecidesEveryAddressItsPageTriesToLoad) {
  start_with_catalog();
  ASSERT_EQ(open("notes"), kNull);
  // For each address: whether the window lets it load, and whether it goes to the system browser
  // instead.
  struct Case {
    std::string url;
    bool allowed;
    bool opened;  // handed to the system browser
  } cases[] = {
      {std::string(kNotes) + "/list?x=1", true, false},
      {"https://example.org/a", false, true},
      {"https://example.org:8443/a", false, true},
      {"https://tasks.apps.plenfold.example/", false, true},
      {"https://plenfold.example/help", false, true},
      {"https://plenfold.example/en-us/pricing", false, true},
      {"https://plenfold.example/api/auth/oauth2/authorize?client_id=notes", false, false},  // sign-in
      {"http://notes.apps.plenfold.example/", false, false},
      {"https://Notes.apps.plenfold.example/", false, false},
      {"https://notes.apps.plenfold.example:443/", false, false},
      {"https://user@notes.apps.plenfold.example/", false, false},
      {"mailto:a@example.org", false, false},
      {"javascript:alert(1)", false, false},
      {"https://example.org/a b", false, false},
  };
  for (const auto& c : cases) {
    // The opened list is measured before each case, so the check can tell whether this case added
    // exactly one entry.
    const auto before = backend().opened().size();
    EXPECT_EQ(navigate(c.url), c.allowed) << c.url;
    const auto opened = backend().opened();
    ASSERT_EQ(opened.size(), before + (c.opened ? 1 : 0)) << c.url;
    if (c.opened) {
      // Both sides are compared as parsed hrefs, so differences in normalization do not matter.
      EXPECT_EQ(parse_url(opened.back())->href(), parse_url(c.url)->href()) << c.url;
    }
    if (!c.allowed) {
      // A refused load never becomes the window's URL.
      EXPECT_NE(backend().window("notes")->url, c.url) << c.url;
    }
  }
  // New windows are never made: an own address loads in the same window, the rest as above.
  const auto before = backend().window_labels().size();
  new_window("https://example.org/b");
  EXPECT_EQ(backend().opened().back(), "https://example.org/b");
  // A plain-http address is not handed out: the last opened entry stays the previous one.
  new_window("http://example.org/c");
  EXPECT_EQ(backend().opened().back(), "https://example.org/b");
  // The app's own address loads in the existing notes window.
  new_window(std::string(kNotes) + "/other");
  EXPECT_EQ(backend().window("notes")->url, std::string(kNotes) + "/other");
  EXPECT_EQ(backend().window_labels().size(), before);
}

TEST_F(AppWindows, StoreBuildsNeverOpenPurchasePages) {
  DriverOptions o;
  // A Play store build marks the navigation policy and adds a store marker to the user agent.
  o.store = host::StoreKind::kPlay;
  start_with_catalog(o);
  ASSERT_EQ(open("notes"), kNull);
  EXPECT_TRUE(backend().window("notes")->params.navigation_policy->store_build);
  EXPECT_NE(backend().window("notes")->params.user_agent->find(" PlenfoldStore/play"), std::string::npos);
  // Pricing and top-up pages are refused and not passed to the browser, while the help page still
  // is.
  for (const char* url : {"https://plenfold.example/en-us/pricing", "https://plenfold.example/x#topup"}) {
    EXPECT_FALSE(navigate(url)) << url;
  }
  EXPECT_TRUE(backend().opened().empty());
  EXPECT_FALSE(navigate("https://plenfold.example/help"));
  EXPECT_EQ(backend().opened(), std::vector<std::string>{"https://plenfold.example/help"});
}

TEST_F(AppWindows, ABrokenWindowOpeningLockRefusesOpenings) {
  start_with_catalog();
  // With the opening lock poisoned, both open_app and close_app answer "lock", and no window
  // appears.
  driver_->shell().host().app_windows().opening_lock().poison();
  EXPECT_EQ(open("notes"), json({{"error", "lock"}}));
  EXPECT_EQ(call("close_app", {{"slug", "notes"}}), json({{"error", "lock"}}));
  EXPECT_FALSE(backend().has_window("notes"));
}

}  // namespace
}  // namespace plenfold
