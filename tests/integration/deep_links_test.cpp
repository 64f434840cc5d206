// Links handed to the running shell: which open an app window, which go to the system browser,
// which are parked for the launcher, and which do nothing.
#include "tests/integration/fixture.hpp"

namespace plenfold {
namespace {

class DeepLinks : public ShellFixture {
 protected:
  void start_with_catalog() {
    start();
    json entries = json::array();
    for (const auto& [slug, opens] : {std::pair{"notes", "app"}, std::pair{"star", "update"}, std::pair{"old", "unsupported"}}) {
      entries.push_back({{"slug", slug},
                         {"name", std::string(slug) + " app"},
                         {"icon", std::string("https://") + slug + ".apps.plenfold.example/icon.png"},
                         {"themeColor", "#a0b0c0"},
                         {"installable", "standalone"},
                         {"opens", opens}});
    }
    // An app installed from the web: a tool of the service.
    entries.push_back({{"slug", "paint"}, {"name", "Paint"}, {"icon", ""}, {"themeColor", "#a0b0c0"},
                       {"installable", "web"}, {"opens", "app"}});
    const json answer = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    ASSERT_EQ(line(to_compact(json{{"call", "catalog_keep"}, {"args", {{"answer", answer}}}}))["ok"]["changed"], true);
  }
  void set_handoff(const std::string& value) {
    ASSERT_EQ(line(to_compact(json{{"call", "set_handoff"}, {"args", {{"value", value}}}})), json({{"ok", nullptr}}));
  }
  void link(const std::string& url) { line(to_compact(json{{"event", "deep-link"}, {"urls", {url}}})); }
  std::optional<std::string> window_url(const std::string& label) {
    auto w = backend().window(label);
    if (!w) return std::nullopt;
    return w->url;
  }
  std::optional<std::string> missed() { return **driver_->shell().host().inboxes().missed_link.lock(); }
};

TEST_F(DeepLinks, LinksThatOpenAppWindows) {
  struct Case {
    const char* link;
    const char* label;
    const char* url;
  } cases[] = {
      {"plenfold://open/notes", "notes", "https://notes.apps.plenfold.example/?from=shell"},
      {"plenfold://open/notes?path=%2Fday%3Fd%3D2", "notes", "https://notes.apps.plenfold.example/day?from=shell&d=2"},
      {"https://plenfold.example/notes?q=1", "notes", "https://notes.apps.plenfold.example/?from=shell&q=1"},
      {"https://notes.apps.plenfold.example/list#top", "notes", "https://notes.apps.plenfold.example/list?from=shell"},
  };
  start_with_catalog();
  for (const auto& c : cases) {
    link(c.link);
    EXPECT_EQ(window_url(c.label), c.url) << c.link;
    EXPECT_TRUE(backend().opened().empty()) << c.link;
    line(R"({"call":"close_app","args":{"slug":"notes"}})");
  }
}

TEST_F(DeepLinks, AnOpenWindowWithoutAPathIsOnlyBroughtToTheFront) {
  start_with_catalog();
  link("plenfold://open/notes?path=/a");
  const auto from = backend().journal().size();
  link("plenfold://open/notes");
  EXPECT_EQ(window_url("notes"), "https://notes.apps.plenfold.example/a?from=shell");
  for (const auto& entry : journal_since(from)) EXPECT_EQ(entry.find("navigate"), std::string::npos) << entry;
}

TEST_F(DeepLinks, AppsThisBuildCannotOpenAreParkedOrSentToTheBrowser) {
  start_with_catalog();
  backend().minimize("_launcher");
  const auto scripts_before = backend().scripts().size();
  link("plenfold://open/star");
  EXPECT_EQ(missed(), "star");
  EXPECT_FALSE(backend().window("star"));
  auto launcher = backend().window("_launcher");
  EXPECT_TRUE(launcher->visible && launcher->focused && !launcher->minimized);
  auto scripts = backend().scripts();
  ASSERT_EQ(scripts.size(), scripts_before + 1);
  EXPECT_EQ(scripts.back().script, "window.dispatchEvent(new CustomEvent('plenfold:launcher-tab',{detail:'missed'}))");

  // The same app reached through its own address goes to the browser; the inbox keeps "star".
  link("https://old.apps.plenfold.example/x");
  EXPECT_EQ(backend().opened(), std::vector<std::string>{"https://old.apps.plenfold.example/x"});
  EXPECT_EQ(missed(), "star");
  link("plenfold://open/old");
  EXPECT_EQ(missed(), "old");
}

TEST_F(DeepLinks, LinksOfNoAppOrToSignInPages) {
  struct Case {
    const char* link;
    bool to_browser;
  } cases[] = {
      {"https://notes.apps.plenfold.example/auth/done", true},
      {"https://notes.apps.plenfold.example/?from=signin", true},
      {"https://plenfold.example/pricing/annual", true},   // not one slug: the service's page
      {"https://unknown.apps.plenfold.example/", true},     // no such app: its page in the browser
      {"plenfold://open/unknown", false},
      {"plenfold://open/notes?path=/a&path=/b", false},
      {"plenfold://auth/callback?code=1", false},
      {"https://elsewhere.example/notes", false},
      {"https://plenfold.example:8443/notes", false},
      {"not a link", false},
  };
  start_with_catalog();
  for (const auto& c : cases) {
    const auto before = backend().opened().size();
    link(c.link);
    EXPECT_EQ(backend().opened().size(), before + (c.to_browser ? 1 : 0)) << c.link;
    if (c.to_browser) {
      EXPECT_EQ(backend().opened().back(), c.link);
    }
  }
  EXPECT_EQ(backend().window_labels(), std::vector<std::string>{"_launcher"});
  EXPECT_EQ(missed(), std::nullopt);
}

TEST_F(DeepLinks, ASecondLaunchWithALinkOpensTheApp) {
  start_with_catalog();
  line(R"({"event":"second-launch","args":["plenfold://open/notes?path=/x"]})");
  EXPECT_EQ(window_url("notes"), "https://notes.apps.plenfold.example/x?from=shell");
}

TEST_F(DeepLinks, AStoredHandOffTakesTheLinksOwnHandOffPairsOut) {
  const std::string value = "v1.launcher1.session2.0";
  const std::string own = "&_pf=" + value;
  struct Case {
    bool stored;
    const char* link;
    const char* url;
  } cases[] = {
      {false, "https://notes.apps.plenfold.example/x?_pf=1&a=2", "https://notes.apps.plenfold.example/x?from=shell&_pf=1&a=2"},
      {true, "https://notes.apps.plenfold.example/x?_pf=1&a=2", "https://notes.apps.plenfold.example/x?from=shell&a=2"},
      {true, "plenfold://open/notes?path=%2Fx%3F%26_pf%3D1%26%26b%3D3", "https://notes.apps.plenfold.example/x?from=shell&b=3"},
      {true, "https://plenfold.example/notes?_pf=9", "https://notes.apps.plenfold.example/?from=shell"},
  };
  start_with_catalog();
  for (const auto& c : cases) {
    if (c.stored) set_handoff(value);
    link(c.link);
    // A newly made window gets the shell's own pair after the link's.
    EXPECT_EQ(window_url("notes"), std::string(c.url) + (c.stored ? own : "")) << c.link;
    line(R"({"call":"close_app","args":{"slug":"notes"}})");
    line(R"({"call":"set_handoff","args":{"value":null}})");
  }

  // A link whose path is only "/" once the pairs are gone brings an open window to the front
  // without loading anything.
  set_handoff(value);
  link("plenfold://open/notes?path=/a");
  const auto from = backend().journal().size();
  link("https://notes.apps.plenfold.example/?_pf=1&");
  EXPECT_EQ(window_url("notes"), "https://notes.apps.plenfold.example/a?from=shell" + own);
  for (const auto& entry : journal_since(from)) EXPECT_EQ(entry.find("navigate"), std::string::npos) << entry;
}

TEST_F(DeepLinks, LinksToAToolOpenItsToolWindow) {
  start_with_catalog();
  link("plenfold://open/paint?path=/x");
  auto w = backend().window("_tool-paint");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->url, "https://plenfold.example/paint");  // the path is not used
  EXPECT_EQ(w->title, "Paint");
  EXPECT_FALSE(backend().window("paint"));

  // The tool's window is only brought to the front by later links.
  backend().minimize("_tool-paint");
  for (const char* again : {"https://paint.apps.plenfold.example/y?z=1", "https://plenfold.example/paint"}) {
    link(again);
    w = backend().window("_tool-paint");
    EXPECT_EQ(w->url, "https://plenfold.example/paint") << again;
    EXPECT_FALSE(w->minimized) << again;
    EXPECT_TRUE(w->focused) << again;
  }
  EXPECT_TRUE(backend().opened().empty());
  EXPECT_EQ(backend().window_labels(), (std::vector<std::string>{"_launcher", "_tool-paint"}));

  // A new tool window gets the stored hand-off value like an app window.
  line(R"({"event":"close","label":"_tool-paint"})");
  set_handoff("v1.launcher1.session2.1");
  link("https://paint.apps.plenfold.example/");
  EXPECT_EQ(window_url("_tool-paint"), "https://plenfold.example/paint?_pf=v1.launcher1.session2.1");

  // A tool window that cannot be made sends a hosted link to the browser.
  line(R"({"event":"close","label":"_tool-paint"})");
  line(R"({"fail":"window","error":"no display"})");
  link("https://paint.apps.plenfold.example/");
  EXPECT_EQ(backend().opened(), std::vector<std::string>{"https://paint.apps.plenfold.example/"});
  EXPECT_FALSE(backend().window("_tool-paint"));
}

}  // namespace
}  // namespace plenfold
