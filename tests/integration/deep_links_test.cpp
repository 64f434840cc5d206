// Links handed to the running shell: which open an app window, which go to the system browser,
// which are parked for the launcher, and which do nothing.
#include "tests/integration/fixture.hpp"

namespace plenfold {
namespace {

class DeepLinks : public ShellFixture {
 protected:
  // Keeps a catalog of three apps that open as "app", "update" and "unsupported". changed must be
  // true, confirming it was stored.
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
    const json answer = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    ASSERT_EQ(line(to_compact(json{{"call", "catalog_keep"}, {"args", {{"answer", answer}}}}))["ok"]["changed"], true);
  }
  // Hands the shell a deep-link event holding one URL.
  void link(const std::string& url) { line(to_compact(json{{"event", "deep-link"}, {"urls", {url}}})); }
  std::optional<std::string> window_url(const std::string& label) {
    auto w = backend().window(label);
    if (!w) return std::nullopt;
    return w->url;
  }
  // Reads the missed-link inbox under its lock.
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
    // Closed after each case, so every link opens a fresh window.
    line(R"({"call":"close_app","args":{"slug":"notes"}})");
  }
}

TEST_F(DeepLinks, AnOpenWindowWithoutAPathIsOnlyBroughtToTheFront) {
  start_with_catalog();
  link("plenfold://open/notes?path=/a");
  const auto from = backend().journal().size();
  // With the window open and no path, it is only raised: the URL stays at /a and no navigate
  // appears in the journal.
  link("plenfold://open/notes");
  EXPECT_EQ(window_url("notes"), "https://notes.apps.plenfold.example/a?from=shell");
  for (const auto& entry : journal_since(from)) EXPECT_EQ(entry.find("navigate"), std::string::npos) << entry;
}

TEST_F(DeepLinks, AppsThisBuildCannotOpenAreParkedOrSentToTheBrowser) {
  start_with_catalog();
  backend().minimize("_launcher");
  const auto scripts_before = backend().scripts().size();
  link("plenfold://open/star");
  // An app marked "update" gets no window; its slug is parked and the launcher is restored and
  // focused.
  EXPECT_EQ(missed(), "star");
  EXPECT_FALSE(backend().window("star"));
  auto launcher = backend().window("_launcher");
  EXPECT_TRUE(launcher->visible && launcher->focused && !launcher->minimized);
  auto scripts = backend().scripts();
  ASSERT_EQ(scripts.size(), scripts_before + 1);
  // Exactly one script is run, switching the launcher to its missed tab.
  EXPECT_EQ(scripts.back().script, "window.dispatchEvent(new CustomEvent('plenfold:launcher-tab',{detail:'missed'}))");

  // The same app reached through its own address goes to the browser; the inbox keeps "star".
  link("https://old.apps.plenfold.example/x");
  // The "unsupported" app's own address goes to the browser and leaves the inbox unchanged.
  EXPECT_EQ(backend().opened(), std::vector<std::string>{"https://old.apps.plenfold.example/x"});
  EXPECT_EQ(missed(), "star");
  link("plenfold://open/old");
  // The inbox holds one slug, and a later parked link replaces it.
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
  // No case opened an app window or parked a slug.
  EXPECT_EQ(backend().window_labels(), std::vector<std::string>{"_launcher"});
  EXPECT_EQ(missed(), std::nullopt);
}

TEST_F(DeepLinks, ASecondLaunchWithALinkOpensTheApp) {
  start_with_catalog();
  // A second launch's arguments are handled like a deep link.
  line(R"({"event":"second-launch","args":["plenfold://open/notes?path=/x"]})");
  EXPECT_EQ(window_url("notes"), "https://notes.apps.plenfold.example/x?from=shell");
}

TEST_F(DeepLinks, AStoredHandOffTakesTheLinksOwnHandOffPairsOut) {
  start_with_catalog();
  **driver_->shell().host().state().handoff.lock() = std::string("t0k");
  // With a hand-off stored, the link's own _pf pair is removed while a=2 is kept.
  link("https://notes.apps.plenfold.example/x?_pf=1&a=2");
  const auto url = window_url("notes");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->find("_pf=1"), std::string::npos) << *url;
  EXPECT_NE(url->find("a=2"), std::string::npos) << *url;
}

}  // namespace
}  // namespace plenfold
