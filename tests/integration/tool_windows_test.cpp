// Tool windows, development windows, the appearance commands and the hand-off value, through
// the command channel of a whole shell on the headless backend.
#include "tests/integration/fixture.hpp"

#include "core/files.hpp"
#include "core/url.hpp"
#include "handoff/handoff.hpp"

namespace plenfold {
namespace {

// The service origin. Tool windows open its pages at /<slug>.
constexpr const char* kService = "https://plenfold.example";
// The origin where the catalog app "notes" opens, as the hand-off tests' addresses show.
constexpr const char* kNotes = "https://notes.apps.plenfold.example";
const std::string kToken1 = "firstTok-1";
const std::string kToken2 = "second_Tok2";
// A hand-off value: "v1", two tokens and a last part. The tests refuse "v2", a 7-character token
// and a last part of 2.
const std::string kHandoff = "v1." + kToken1 + "." + kToken2 + ".1";
// The same value with the second token emptied. New windows get this form once the value is more
// than 30 minutes old.
const std::string kStaleParam = "v1." + kToken1 + "..1";
constexpr std::int64_t kMinute = 60'000;

class Windows : public ShellFixture {
 protected:
  // Starts the shell and keeps a two-entry catalog. "paint" has a name padded with spaces and a
  // zero-width character, which must come out as "Paint".
  void start_with_catalog(DriverOptions o = {}) {
    start(std::move(o));
    json entries = json::array();
    entries.push_back({{"slug", "notes"}, {"name", "Notes"}, {"icon", std::string(kNotes) + "/icon.png"},
                       {"themeColor", "#a0b0c0"}, {"installable", "standalone"}});
    entries.push_back({{"slug", "paint"}, {"name", " Paint\u200b "}, {"icon", ""}, {"themeColor", "#a0b0c0"},
                       {"installable", "web"}});
    const json answer = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    // changed must be true, so the catalog is in place before any window opens.
    ASSERT_EQ(call("catalog_keep", {{"answer", answer}})["ok"]["changed"], true);
  }
  // The same command line as in the sign-in tests. "channel" is true only for the launcher, so
  // another label provokes the launcher-only refusal.
  json call(const std::string& name, const json& args, const std::string& from = "_launcher") {
    return line(to_compact(json{{"call", name}, {"args", args}, {"from", from}, {"channel", from == "_launcher"}}));
  }
  // A null name or path is sent as not given.
  json open_tool(const std::string& slug, const json& name = nullptr) {
    return call("open_tool", {{"slug", slug}, {"name", name}});
  }
  json open_app(const std::string& slug, const json& path = nullptr) {
    return call("open_app", {{"slug", slug}, {"path", path}});
  }
  // Sends a navigate event for a window and returns the shell's decision. The refused cases check
  // that the window stays on its page.
  bool navigate(const std::string& label, const std::string& url) {
    return line(to_compact(json{{"event", "navigate"}, {"label", label}, {"url", url}}))["ok"]["allowed"];
  }
  // Advances the backend's virtual clock by ms through an advance line, the same way the other
  // events arrive.
  void advance(std::int64_t ms) { line(to_compact(json{{"advance", ms}})); }
  std::string url_of(const std::string& label) {
    auto w = backend().window(label);
    return w ? w->url : std::string("(no window)");
  }
  static json error(const std::string& text) { return json{{"error", text}}; }
  static const json kNull;
};

// The answer of every command that succeeds without a value.
const json Windows::kNull = json({{"ok", nullptr}});

TEST_F(Windows, ToolWindowsShowTheServicesPage) {
  start_with_catalog();
  ASSERT_EQ(open_tool("paint", "Ignored"), kNull);
  auto w = backend().window("_tool-paint");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->url, std::string(kService) + "/paint");
  EXPECT_EQ(w->title, "Paint");  // the catalog's name wins over the one passed
  // The tool window size is fixed at 1100 by 780.
  EXPECT_EQ(w->params.size, (fw::Size{1100, 780}));
  ASSERT_TRUE(w->params.user_agent);
  EXPECT_NE(w->params.user_agent->find(" PlenfoldShell/"), std::string::npos);
  // No scripts, no command channel, no instance number, no bridge.
  EXPECT_TRUE(w->params.init_scripts.empty());
  EXPECT_TRUE(w->params.commands.empty());
  // Permission requests still get a handler.
  EXPECT_TRUE(w->params.on_permission);
  ASSERT_TRUE(w->params.navigation_policy);
  EXPECT_EQ(w->params.navigation_policy->kind, NavigationWindowKind::kTool);
  EXPECT_EQ(w->params.navigation_policy->service_host, "plenfold.example");
  {
    // Tool windows are not app windows. The open-app list stays empty, and list_apps agrees.
    auto open = driver_->shell().host().app_windows().open_apps().lock();
    ASSERT_TRUE(open);
    EXPECT_TRUE((*open)->apps.empty());
  }
  EXPECT_EQ(call("list_apps", json::object())["ok"], json::array());
}

TEST_F(Windows, AToolWindowsEndedWebProcessIsRecorded) {
  start_with_catalog();
  // "draw" is not in the catalog, yet it opens, and its failures are recorded too.
  ASSERT_EQ(open_tool("paint"), kNull);
  ASSERT_EQ(open_tool("draw"), kNull);
  // Each event is sent for the tool window's label and followed by 20 seconds. This keeps the
  // records apart, so no two are merged.
  auto event = [this](const std::string& label, json e) {
    e["label"] = "_tool-" + label;
    line(to_compact(e));
    advance(20'000);
  };
  // Focusing "paint" first is why its record is marked foreground and "draw"'s is not.
  event("paint", {{"event", "focus"}, {"focused", true}});
  event("paint", {{"event", "web-process"}, {"kind", "crashed"}});
  event("draw", {{"event", "web-process"}, {"kind", "other"}});  // not an ended process
  event("draw", {{"event", "web-process"}, {"kind", "memory"}});
  // Only the crashed and memory kinds become records. Each fingerprint holds the tool's slug
  // between an empty third field and an empty fifth field.
  const json got = call("crash_records", json::object())["ok"];
  ASSERT_EQ(got.size(), 2u) << got;
  for (const auto& r : got) EXPECT_EQ(r["kind"], "web_process") << r;
  EXPECT_EQ(got[0]["fingerprint"], "web_process|web||paint|");
  EXPECT_EQ(got[0]["foreground"], true);
  EXPECT_EQ(got[1]["fingerprint"], "web_process|web||draw|");
  EXPECT_EQ(got[1]["foreground"], false);
  EXPECT_EQ(got[1]["count"], 1);
}

TEST_F(Windows, ToolWindowTitles) {
  start_with_catalog();
  struct Case {
    std::string slug;
    json name;
    std::string title;
  } cases[] = {
      {"paint", nullptr, "Paint"},                     // from the catalog
      {"notes", "Other", "Notes"},                     // any catalog app's name counts
      {"draw", "  Draw\u200f it\u0007 ", "Draw it"},  // the name passed, cleaned
      {"sketch", " sketch ", ""},                      // only the slug again
      {"erase", nullptr, ""},
      {"u-mine", nullptr, "u-mine"},                   // own apps are known by their slug
  };
  // Each case opens its own tool window, so no title carries over from another case.
  for (const auto& c : cases) {
    ASSERT_EQ(open_tool(c.slug, c.name), kNull) << c.slug;
    EXPECT_EQ(backend().window("_tool-" + c.slug)->title, c.title) << c.slug;
  }
}

TEST_F(Windows, AnOpenToolComesToTheFrontWithoutReloading) {
  start_with_catalog();
  ASSERT_EQ(open_tool("paint"), kNull);
  // Moves the window to another service page first, so the reopening can be seen to keep that
  // page.
  ASSERT_TRUE(navigate("_tool-paint", std::string(kService) + "/paint/step-2"));
  const auto first = *backend().window("_tool-paint");
  // The window is both minimized and hidden, so the reopening has to undo both.
  backend().minimize("_tool-paint");
  ASSERT_TRUE(backend().hide("_tool-paint"));
  ASSERT_EQ(open_tool("paint", "Paint"), kNull);
  const auto w = *backend().window("_tool-paint");
  // Same window id and no new load: the existing window is brought forward as it is.
  EXPECT_EQ(w.id, first.id);
  EXPECT_EQ(w.loads, first.loads);
  EXPECT_EQ(w.url, std::string(kService) + "/paint/step-2");
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);
}

TEST_F(Windows, RefusedToolOpenings) {
  start_with_catalog();
  struct Case {
    json slug;
    std::string error;
  } cases[] = {
      {"Paint", "not an app slug"},
      {"_tool-paint", "not an app slug"},
      {"xn--paint", "not an app slug"},
      {"app-builder", "unknown app"},
  };
  // Capital letters, the window-label form and an "xn--" prefix are not slugs. "app-builder" is a
  // slug but unknown in this build.
  for (const auto& c : cases) EXPECT_EQ(open_tool(c.slug), error(c.error)) << c.slug;
  EXPECT_EQ(call("open_tool", {{"slug", "paint"}, {"name", nullptr}}, "notes"), error("only the launcher may do this"));
  // A poisoned opening lock makes the open fail with the short text "lock".
  driver_->shell().host().app_windows().opening_lock().poison();
  EXPECT_EQ(open_tool("paint"), error("lock"));
  // None of the refusals left a window behind.
  EXPECT_EQ(backend().window_labels(), std::vector<std::string>{"_launcher"});
}

TEST_F(Windows, TheBuilderToolOpensOnlyInThePlayBuildForAndroid) {
  DriverOptions o;
  o.store = host::StoreKind::kPlay;
  o.platform = host::Platform::kAndroid;
  start_with_catalog(o);
  // In the Play build for Android the builder tool opens. It is not in the catalog, so the name
  // passed becomes its title.
  ASSERT_EQ(open_tool("app-builder", "App Builder"), kNull);
  EXPECT_EQ(backend().window("_tool-app-builder")->title, "App Builder");
}

TEST_F(Windows, ToolWindowsKeepToTheServicesPages) {
  start_with_catalog();
  ASSERT_EQ(open_tool("paint"), kNull);
  struct Case {
    std::string url;
    bool allowed;
    bool opened;  // handed to the system browser
  } cases[] = {
      {std::string(kService) + "/paint/help", true, false},
      {std::string(kService) + "/pricing", true, false},  // a direct build shows purchase pages
      {"https://example.org/a", false, true},
      {"https://notes.apps.plenfold.example/", false, true},
      {"https://plenfold.example:8443/", false, true},
      {"http://plenfold.example/", false, false},       // not https: nowhere
      {"http://localhost:3000/paint", false, false},    // development servers are not service pages
      {"mailto:a@example.org", false, false},
  };
  for (const auto& c : cases) {
    // Counted before each case, so only this navigation's hand-off to the browser is measured.
    const auto before = backend().opened().size();
    const auto page = url_of("_tool-paint");
    EXPECT_EQ(navigate("_tool-paint", c.url), c.allowed) << c.url;
    const auto opened = backend().opened();
    ASSERT_EQ(opened.size(), before + (c.opened ? 1 : 0)) << c.url;
    if (c.opened) {
      // The browser gets the address as parse_url normalizes it, not the raw text.
      EXPECT_EQ(opened.back(), parse_url(c.url)->href()) << c.url;
    }
    if (!c.allowed) {
      // A refused navigation leaves the window on the page it had.
      EXPECT_EQ(url_of("_tool-paint"), page) << c.url;
    }
  }
  // New windows are never made; every address goes to the browser, the service's too.
  const auto labels = backend().window_labels();
  // A foreign address and a service page are both handed over unchanged.
  for (const std::string& url : std::vector<std::string>{"https://example.org/b", std::string(kService) + "/paint/other"}) {
    line(to_compact(json{{"event", "new-window"}, {"label", "_tool-paint"}, {"url", url}}));
    EXPECT_EQ(backend().opened().back(), url);
  }
  const auto before = backend().opened().size();
  // A plain http address is not handed to the browser either.
  line(to_compact(json{{"event", "new-window"}, {"label", "_tool-paint"}, {"url", "http://example.org/c"}}));
  EXPECT_EQ(backend().opened().size(), before);
  // No new-window event created a window.
  EXPECT_EQ(backend().window_labels(), labels);
}

TEST_F(Windows, StoreBuildsRefuseToolPurchasePagesWithoutOpeningThem) {
  DriverOptions o;
  o.store = host::StoreKind::kPlay;
  start_with_catalog(o);
  ASSERT_EQ(open_tool("paint"), kNull);
  // A locale-prefixed pricing path and a #topup fragment both count as purchase pages in a store
  // build. Neither navigation nor new-window hands them to the browser.
  for (const std::string& url : std::vector<std::string>{std::string(kService) + "/en-us/pricing", std::string(kService) + "/paint#topup"}) {
    EXPECT_FALSE(navigate("_tool-paint", url)) << url;
    line(to_compact(json{{"event", "new-window"}, {"label", "_tool-paint"}, {"url", url}}));
  }
  EXPECT_TRUE(backend().opened().empty());
  // Other service pages stay allowed in the store build.
  EXPECT_TRUE(navigate("_tool-paint", std::string(kService) + "/paint/help"));
}

TEST_F(Windows, DevelopmentWindowsAreNeverOpened) {
  start_with_catalog();
  const json args = {{"slug", "notes"}, {"url", "http://localhost:3000/notes"}};
  // Even a well-formed slug with a localhost address is refused, with the same text as an
  // unqualified sign-in.
  EXPECT_EQ(call("open_dev_app", args), error("not a page the launcher opens outside itself"));
  EXPECT_EQ(call("open_dev_app", {{"slug", "Not a slug"}, {"url", ""}}),
            error("not a page the launcher opens outside itself"));
  // From another window the launcher-only text comes first.
  EXPECT_EQ(call("open_dev_app", args, "notes"), error("only the launcher may do this"));
  EXPECT_EQ(backend().window_labels(), std::vector<std::string>{"_launcher"});
}

TEST_F(Windows, Appearance) {
  start_with_catalog();
  struct Case {
    std::string mode;
    std::optional<fw::Theme> theme;  // nothing: refused
  } cases[] = {
      {"dark", fw::Theme::kDark},   {"Dark", std::nullopt},  {"light", fw::Theme::kLight},
      {"", std::nullopt},          {"system", fw::Theme::kSystem}, {"light ", std::nullopt},
  };
  // now tracks the expected theme. A refused mode leaves it unchanged, so each case also checks
  // that refusals change nothing.
  fw::Theme now = backend().theme();
  // Only the exact lower-case words are taken. Capitals, a trailing space and the empty string are
  // refused.
  for (const auto& c : cases) {
    const auto got = call("set_appearance", {{"mode", c.mode}});
    if (c.theme) {
      EXPECT_EQ(got, kNull) << c.mode;
      now = *c.theme;
    } else {
      // The refusal quotes the mode as passed, e.g. "unknown appearance: Dark".
      EXPECT_EQ(got, error("unknown appearance: " + c.mode)) << c.mode;
    }
    EXPECT_EQ(backend().theme(), now) << c.mode;
  }
}

TEST_F(Windows, ThemeColours) {
  start_with_catalog();
  // Hex digits may be upper or lower case.
  const json good = {{"accentLight", "#a0b1c2"}, {"accentDark", "#A0B1C2"}, {"barLight", "#000000"},
                     {"barDark", "#ffffff"}};
  const auto journal = backend().journal().size();
  EXPECT_EQ(call("set_theme_colors", good), kNull);
  EXPECT_EQ(backend().journal().size(), journal);  // nothing visible changes
  for (const char* member : {"accentLight", "accentDark", "barLight", "barDark"}) {
    // Each bad value replaces one member at a time: a non-hex digit, three digits, no '#', a
    // trailing space, the empty string and seven digits are all refused.
    for (const char* bad : {"#a0b1cg", "#abc", "a0b1c2f", "#a0b1c2 ", "", "#a0b1c20"}) {
      json args = good;
      args[member] = bad;
      EXPECT_EQ(call("set_theme_colors", args), error("theme colours must be #rrggbb")) << member << " " << bad;
    }
  }
}

// --- the hand-off value ----------------------------------------------------------------------

class Handoff : public Windows {
 protected:
  // The value is sent under "value". Anything that does not qualify clears it, as the tests below
  // show.
  json set(const json& value) { return call("set_handoff", {{"value", value}}); }
  // Returns nullopt when the file cannot be read, which is how a removed file shows.
  std::optional<std::string> file() {
    auto text = read_file(dir_ / "handoff");
    if (!text) return std::nullopt;
    return *text;
  }
  // close_app must succeed, so the next open makes a new window.
  void close(const std::string& slug) { ASSERT_EQ(call("close_app", {{"slug", slug}}), kNull); }
};

TEST_F(Handoff, NewWindowsGetItFreshFor30Minutes) {
  start_with_catalog();
  const auto set_at = backend().now_unix_ms();
  ASSERT_EQ(set(kHandoff), kNull);
  // The file holds the value, a space, and the set time in milliseconds.
  EXPECT_EQ(file(), kHandoff + " " + std::to_string(set_at));
  EXPECT_TRUE(driver_->shell().host().handoff().stored());

  // 29 minutes is still within 30, so new windows get the whole value.
  advance(29 * kMinute);
  ASSERT_EQ(open_app("notes"), kNull);
  // An app window gets "from=shell" before the hand-off parameter; a tool window gets only the
  // parameter.
  EXPECT_EQ(url_of("notes"), std::string(kNotes) + "/?from=shell&_pf=" + kHandoff);
  ASSERT_EQ(open_tool("paint"), kNull);
  EXPECT_EQ(url_of("_tool-paint"), std::string(kService) + "/paint?_pf=" + kHandoff);

  // A window that exists is navigated without it.
  ASSERT_EQ(open_app("notes", "/list?a=1"), kNull);
  // The path's own query follows "from=shell".
  EXPECT_EQ(url_of("notes"), std::string(kNotes) + "/list?from=shell&a=1");

  // Two more minutes make 31 since the value was set. Windows opened now get the value with the
  // second token emptied.
  advance(2 * kMinute);
  close("notes");
  ASSERT_EQ(open_app("notes", "/list#top"), kNull);
  // The fragment stays at the end, after the added parameters.
  EXPECT_EQ(url_of("notes"), std::string(kNotes) + "/list?from=shell&_pf=" + kStaleParam + "#top");
  backend().person_closes("_tool-paint");
  ASSERT_EQ(open_tool("paint"), kNull);
  EXPECT_EQ(url_of("_tool-paint"), std::string(kService) + "/paint?_pf=" + kStaleParam);
}

TEST_F(Handoff, OwnAppsAndAddressesWithTheirOwnPairKeepWhatTheyHave) {
  start_with_catalog();
  ASSERT_EQ(set(kHandoff), kNull);
  const json mine = {{"slug", "u-mine"}, {"name", "Mine"}, {"category", "app"}, {"themeColor", "#000000"}};
  ASSERT_EQ(call("set_user_apps", {{"apps", {mine}}}), json({{"ok", 1}}));
  ASSERT_EQ(open_app("u-mine"), kNull);
  // An own app gets no hand-off parameter.
  EXPECT_EQ(url_of("u-mine"), "https://u-mine.apps.plenfold.example/?from=shell");
  // A path that already carries its own _pf keeps it, and no second one is added.
  ASSERT_EQ(open_app("notes", "/?_pf=theirs&x=1"), kNull);
  EXPECT_EQ(url_of("notes"), std::string(kNotes) + "/?from=shell&_pf=theirs&x=1");
}

TEST_F(Handoff, AnythingButAValueClearsItAndItsFile) {
  start_with_catalog();
  // Each case spoils one part: a null, another version prefix, a short first token, another last
  // part, and the empty string.
  const json bad[] = {
      nullptr,
      "v2." + kToken1 + "." + kToken2 + ".1",
      "v1.abcdefg." + kToken2 + ".1",  // 7 characters
      "v1." + kToken1 + "." + kToken2 + ".2",
      "",
  };
  for (const auto& value : bad) {
    // The value is set again before each case, so every case starts with the file present.
    ASSERT_EQ(set(kHandoff), kNull);
    ASSERT_TRUE(file());
    EXPECT_EQ(set(value), kNull) << value;
    EXPECT_FALSE(file()) << value;
    EXPECT_FALSE(driver_->shell().host().handoff().stored()) << value;
  }
  // Clearing without a file is fine too.
  EXPECT_EQ(set(nullptr), kNull);
  ASSERT_EQ(open_app("notes"), kNull);
  // With the value cleared, the app gets only "from=shell".
  EXPECT_EQ(url_of("notes"), std::string(kNotes) + "/?from=shell");
}

TEST_F(Handoff, TheValueSurvivesARestartWithItsSetTime) {
  start_with_catalog();  // the catalog is kept on disk
  // Set 31 minutes before the next run's clock starts: the second token is no longer passed.
  const auto start = backend().options().start_unix_ms;
  // The time is written with a leading '+' and is still read as a time. After the restart the
  // value is stored and already more than 30 minutes old.
  ASSERT_TRUE(write_atomically(dir_ / "handoff", kHandoff + " +" + std::to_string(start - 31 * kMinute)));
  restart();
  ASSERT_EQ(open_app("notes"), kNull);
  EXPECT_EQ(url_of("notes"), std::string(kNotes) + "/?from=shell&_pf=" + kStaleParam);

  // A file that does not hold a value and a time is no value.
  for (const std::string& text : std::vector<std::string>{kHandoff, kHandoff + " 12x", "v1.short.short.1 5", kHandoff + " 5\n"}) {
    // None of these is taken after the restart: no time, a time with a letter, short tokens, and a
    // trailing newline.
    ASSERT_TRUE(write_atomically(dir_ / "handoff", text));
    restart();
    EXPECT_FALSE(driver_->shell().host().handoff().stored()) << text;
  }
}

TEST_F(Handoff, AFailedWriteKeepsTheEarlierValue) {
  start_with_catalog();
  ASSERT_EQ(set(kHandoff), kNull);
  // A directory where the file goes: the rename over it fails.
  fs::remove(dir_ / "handoff");
  // A directory in the file's place makes the write fail.
  fs::create_directory(dir_ / "handoff");
  const std::string other = "v1.otherTok." + kToken2 + ".0";
  // The new value cannot be written, so the command answers an error with some text.
  const auto got = set(other);
  ASSERT_TRUE(got.contains("error")) << got;
  EXPECT_FALSE(got["error"].get<std::string>().empty());
  ASSERT_EQ(open_app("notes"), kNull);
  // The earlier value is still the one new windows get.
  EXPECT_EQ(url_of("notes"), std::string(kNotes) + "/?from=shell&_pf=" + kHandoff);

  // Poisoning the value lock makes set_handoff answer "lock".
  driver_->shell().host().handoff().value().poison();
  EXPECT_EQ(set(kHandoff), error("lock"));
  // From another window the launcher-only text comes instead.
  EXPECT_EQ(call("set_handoff", {{"value", kHandoff}}, "notes"), error("only the launcher may do this"));
}

}  // namespace
}  // namespace plenfold
