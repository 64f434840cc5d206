/*
 * GoogleTest cases for the presentation parser: the icon list, colour validation and darkening
 * with worked brightness values, the in-app link rule, kind selection and defaults, record fields,
 * each presentation member's accept-or-ignore rule, and the tab and menu item filters. Most tests
 * are tables of inputs with their expected results. The helpers parsed, tab and ids_of build
 * entries and items and compare kept ids.
 */
#include "core/presentation.hpp"

#include <functional>
#include <set>

#include <gtest/gtest.h>

namespace plenfold {
namespace {

// Records a failure when the entry is rejected, but still returns an empty record so the caller's
// checks can run.
AppRecord parsed(std::string_view text) {
  auto r = parse_presentation(json::parse(text));
  EXPECT_TRUE(r) << text;
  return r.value_or(AppRecord{});
}

// A set of the same size as the list shows the 161 names have no duplicates. The rejected names
// show the match is exact: case, trailing spaces and prefixes all fail.
TEST(IconNames, CountAndMembership) {
  const auto names = icon_names();
  EXPECT_EQ(names.size(), 161u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 161u);
  for (auto n : {"book", "chevron-right", "list-ordered", "wind", "star-filled"}) EXPECT_TRUE(is_icon_name(n)) << n;
  for (auto n : {"", "Book", "book ", "chevron", "icon"}) EXPECT_FALSE(is_icon_name(n)) << n;
}

// For #ffffff, luma is 255000 and d is 255; 255 * 24 / 255 = 24, which is 0x18, so the result is
// #181818. Upper-case input darkens to lower case because the output is built from the lower-case
// digit table.
TEST(Colours, ValidAndDarkened) {
  struct Case {
    std::string in;
    bool valid;
    std::string dark;
  } cases[] = {
      {"#ffffff", true, "#181818"},
      {"#FFFFFF", true, "#181818"},
      {"#102030", true, "#102030"},  // L = 29040: dark enough already
      {"#292929", true, "#181818"},  // L = 41000 exactly: D = 41
      {"#282828", true, "#282828"},  // L = 40000
      {"#ff0000", true, "#500000"},  // L = 76245, D = 76: 255 * 24 / 76 = 80
      {"#1B1840", true, "#1B1840"},  // unchanged text keeps its case
      {"#fff", false, "#fff"},
      {"ffffff0", false, "ffffff0"},
      {"#gggggg", false, "#gggggg"},
      {"", false, ""},
  };
  // Each input is checked both ways; invalid text must pass through darken_splash unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_colour(c.in), c.valid) << c.in;
    EXPECT_EQ(darken_splash(c.in), c.dark) << c.in;
  }
}

// "/" plus 511 bytes is 512 bytes and passes, while one more byte fails. Non-ASCII text passes,
// but U+0085 and 0x7f are rejected as control characters.
TEST(InAppLink, Table) {
  struct Case {
    std::string href;
    bool ok;
  } cases[] = {
      {"/", true},
      {"/notes?x=1#top", true},
      {"/caf\u00e9", true},
      {"/" + std::string(511, 'a'), true},
      {"/" + std::string(512, 'a'), false},
      {"", false},
      {"notes", false},
      {"//x", false},
      {"/a\\b", false},
      {"/a\nb", false},
      {"/a\u0085", false},
      {"/a\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_in_app_link(c.href), c.ok) << c.href;
}

// Tools get four menu items from tool_sections. "installable":"web" together with a game category
// gives a tool that runs full screen but does not pause. A "Tool" kind in the wrong case and an
// array-valued presentation both fall back to the entry fields.
TEST(Presentation, KindAndDefaults) {
  struct Case {
    const char* entry;
    AppKind kind;
    WindowChrome chrome;
    BackBehaviour back;
    std::string splash, splash_dark;
    bool fullscreen, pause;
    std::size_t menu;
  } cases[] = {
      {R"({"name":"N"})", AppKind::kApp, WindowChrome::kRow, BackBehaviour::kHistory, "#1b1840", "#1b1840", false,
       false, 0},
      {R"({"name":"N","installable":"web"})", AppKind::kTool, WindowChrome::kBar, BackBehaviour::kClose, "#1b1840",
       "#1b1840", false, false, 4},
      {R"({"name":"N","category":"game","themeColor":"#FFFFFF"})", AppKind::kGame, WindowChrome::kRow,
       BackBehaviour::kHistory, "#ffffff", "#ffffff", true, true, 0},
      {R"({"name":"N","themeColor":"#FFFFFF"})", AppKind::kApp, WindowChrome::kRow, BackBehaviour::kHistory,
       "#ffffff", "#181818", false, false, 0},
      {R"({"name":"N","themeColor":"#ffff"})", AppKind::kApp, WindowChrome::kRow, BackBehaviour::kHistory, "#1b1840",
       "#1b1840", false, false, 0},
      {R"({"name":"N","installable":"web","category":"game"})", AppKind::kTool, WindowChrome::kBar,
       BackBehaviour::kClose, "#1b1840", "#1b1840", true, false, 4},
      // A named kind wins; a game category still makes a game's splash and full screen,
      // but pausing belongs to the kind.
      {R"({"name":"N","category":"game","themeColor":"#ffffff","presentation":{"kind":"app"}})", AppKind::kApp,
       WindowChrome::kRow, BackBehaviour::kHistory, "#ffffff", "#ffffff", true, false, 0},
      {R"({"name":"N","installable":"web","presentation":{"kind":"game"}})", AppKind::kGame, WindowChrome::kRow,
       BackBehaviour::kHistory, "#1b1840", "#1b1840", true, true, 0},
      {R"({"name":"N","installable":"web","presentation":{"kind":"Tool"}})", AppKind::kTool, WindowChrome::kBar,
       BackBehaviour::kClose, "#1b1840", "#1b1840", false, false, 4},
      {R"({"name":"N","installable":"web","presentation":[{"kind":"app"}]})", AppKind::kTool, WindowChrome::kBar,
       BackBehaviour::kClose, "#1b1840", "#1b1840", false, false, 4},
  };
  // Fields not in the table are expected to keep the same defaults for every kind.
  for (const auto& c : cases) {
    const AppRecord r = parsed(c.entry);
    const AppPresentation& p = r.presentation;
    EXPECT_EQ(p.kind, c.kind) << c.entry;
    EXPECT_EQ(p.chrome, c.chrome) << c.entry;
    EXPECT_EQ(p.back, c.back) << c.entry;
    EXPECT_EQ(p.splash, c.splash) << c.entry;
    EXPECT_EQ(p.splash_dark, c.splash_dark) << c.entry;
    EXPECT_EQ(p.fullscreen, c.fullscreen) << c.entry;
    EXPECT_EQ(p.pause, c.pause) << c.entry;
    EXPECT_EQ(p.menu.size(), c.menu) << c.entry;
    EXPECT_EQ(p.orientation, Orientation::kAny);
    EXPECT_EQ(p.title, TitleStyle::kIconName);
    EXPECT_TRUE(p.ad_banner);
    EXPECT_FALSE(p.secure);
    EXPECT_TRUE(p.tabs.empty());
    // Parsing with nothing to apply gives exactly the defaults.
    if (!json::parse(c.entry).contains("presentation")) {
      const json e = json::parse(c.entry);
      EXPECT_EQ(p, default_presentation(c.kind, e.value("themeColor", ""), e.value("category", "") == "game"));
    }
  }
  // An empty theme colour still gives a tool the full default menu.
  EXPECT_EQ(default_presentation(AppKind::kTool, "", false).menu, tool_sections());
}

// The name stays untrimmed. Non-string device elements are dropped, while order and duplicates are
// kept. A string-valued "device" is ignored, and any "installable" other than "web" is false.
TEST(Presentation, RecordFields) {
  const AppRecord r = parsed(R"({"name":" Notes ","installable":"web",
      "device":["device:notify.ask",5,null,"camera",{"x":1},"device:notify.ask"]})");
  EXPECT_EQ(r.name, " Notes ");
  EXPECT_EQ(r.declared, (std::vector<std::string>{"device:notify.ask", "camera", "device:notify.ask"}));
  EXPECT_TRUE(r.web_installable);
  EXPECT_FALSE(parsed(R"({"name":"N","installable":"browser","device":"device:badge"})").web_installable);
  EXPECT_TRUE(parsed(R"({"name":"N","device":"device:badge"})").declared.empty());

  // Each entry here lacks a string name or is not an object, so parsing yields nothing.
  for (const char* text : {R"({"slug":"a"})", R"({"name":5})", R"({"name":null})", R"(["name"])", R"("N")"}) {
    EXPECT_FALSE(parse_presentation(json::parse(text))) << text;
  }
}

// Each case pairs an entry with a check on its presentation. The cases show that "none" chrome
// needs a tool or some kind member, that unrecognised strings or types keep defaults, that a game
// ignores splashDark, that a non-boolean pause keeps a game's default of true, and that "menu":[]
// clears a tool's sections while "menu":{} keeps them.
TEST(Presentation, Members) {
  struct Case {
    const char* entry;
    std::function<void(const AppPresentation&)> check;
  } cases[] = {
      {R"({"name":"N","presentation":{"chrome":"none"}})",
       [](const AppPresentation& p) { EXPECT_EQ(p.chrome, WindowChrome::kRow); }},
      {R"({"name":"N","presentation":{"kind":"app","chrome":"none"}})",
       [](const AppPresentation& p) { EXPECT_EQ(p.chrome, WindowChrome::kNone); }},
      // Any kind member allows it, even one that is not a kind.
      {R"({"name":"N","presentation":{"kind":"x","chrome":"none"}})",
       [](const AppPresentation& p) { EXPECT_EQ(p.chrome, WindowChrome::kNone); }},
      {R"({"name":"N","installable":"web","presentation":{"chrome":"none"}})",
       [](const AppPresentation& p) { EXPECT_EQ(p.chrome, WindowChrome::kNone); }},
      {R"({"name":"N","installable":"web","presentation":{"chrome":"row","back":"history"}})",
       [](const AppPresentation& p) {
         EXPECT_EQ(p.chrome, WindowChrome::kRow);
         EXPECT_EQ(p.back, BackBehaviour::kHistory);
       }},
      {R"({"name":"N","presentation":{"chrome":"Bar","back":"back","orientation":1,"title":"icon"}})",
       [](const AppPresentation& p) {
         EXPECT_EQ(p.chrome, WindowChrome::kRow);
         EXPECT_EQ(p.back, BackBehaviour::kHistory);
         EXPECT_EQ(p.orientation, Orientation::kAny);
         EXPECT_EQ(p.title, TitleStyle::kIconName);
       }},
      {R"({"name":"N","presentation":{"back":"close","orientation":"landscape","title":"none"}})",
       [](const AppPresentation& p) {
         EXPECT_EQ(p.back, BackBehaviour::kClose);
         EXPECT_EQ(p.orientation, Orientation::kLandscape);
         EXPECT_EQ(p.title, TitleStyle::kNone);
       }},
      {R"({"name":"N","themeColor":"#ffffff","presentation":{"splash":"#ABCDEF"}})",
       [](const AppPresentation& p) {
         EXPECT_EQ(p.splash, "#abcdef");
         EXPECT_EQ(p.splash_dark, darken_splash("#abcdef"));
       }},
      {R"({"name":"N","presentation":{"splash":"#ffffff","splashDark":"#00AA00"}})",
       [](const AppPresentation& p) {
         EXPECT_EQ(p.splash, "#ffffff");
         EXPECT_EQ(p.splash_dark, "#00aa00");
       }},
      {R"({"name":"N","presentation":{"splash":"red","splashDark":"#00aa0"}})",
       [](const AppPresentation& p) {
         EXPECT_EQ(p.splash, "#1b1840");
         EXPECT_EQ(p.splash_dark, "#1b1840");
       }},
      {R"({"name":"N","category":"game","presentation":{"splash":"#FFFFFF","splashDark":"#000000"}})",
       [](const AppPresentation& p) {
         EXPECT_EQ(p.splash, "#ffffff");
         EXPECT_EQ(p.splash_dark, "#ffffff");
       }},
      {R"({"name":"N","presentation":{"pause":true}})", [](const AppPresentation& p) { EXPECT_FALSE(p.pause); }},
      {R"({"name":"N","category":"game","presentation":{"pause":false}})",
       [](const AppPresentation& p) { EXPECT_FALSE(p.pause); }},
      {R"({"name":"N","category":"game","presentation":{"pause":"no"}})",
       [](const AppPresentation& p) { EXPECT_TRUE(p.pause); }},
      {R"({"name":"N","presentation":{"adBanner":false,"fullscreen":true,"secure":true}})",
       [](const AppPresentation& p) {
         EXPECT_FALSE(p.ad_banner);
         EXPECT_TRUE(p.fullscreen);
         EXPECT_TRUE(p.secure);
       }},
      {R"({"name":"N","presentation":{"adBanner":0,"fullscreen":"true","secure":null}})",
       [](const AppPresentation& p) {
         EXPECT_TRUE(p.ad_banner);
         EXPECT_FALSE(p.fullscreen);
         EXPECT_FALSE(p.secure);
       }},
      {R"({"name":"N","installable":"web","presentation":{"menu":[]}})",
       [](const AppPresentation& p) { EXPECT_TRUE(p.menu.empty()); }},
      {R"({"name":"N","installable":"web","presentation":{"menu":{}}})",
       [](const AppPresentation& p) { EXPECT_EQ(p.menu, tool_sections()); }},
  };
  // SCOPED_TRACE attaches the entry text to any failure raised inside the check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    c.check(parsed(c.entry).presentation);
  }
}

// Builds a valid event tab with the given id; `extra` adds or overwrites members. A null value
// sets the member to null rather than removing it, which string_member treats as absent.
json tab(const std::string& id, json extra = json::object()) {
  json t = {{"id", id}, {"label", "Tab"}, {"icon", "home"}, {"kind", "event"}};
  for (auto& [k, v] : extra.items()) t[k] = v;
  return t;
}

// Works for both tab and menu vectors, since both item types have `id`.
std::vector<std::string> ids_of(const auto& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

// "A" fails the id rule, so the next five valid tabs fill the limit. Rejected ids are: empty, a
// leading digit or hyphen, an underscore, a capital letter, and 33 characters. Of the links, b has
// no href, c starts with "//" and d is 513 bytes.
TEST(Tabs, Rule) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    json tabs;
    V ids;
  } cases[] = {
      {"one valid tab makes none", json::array({tab("a")}), V{}},
      {"two", {tab("a"), tab("b")}, V{"a", "b"}},
      {"six: the first five", {tab("a"), tab("b"), tab("c"), tab("d"), tab("e"), tab("f")}, V{"a", "b", "c", "d", "e"}},
      {"dropped tabs do not count toward five",
       {tab("A"), tab("a"), tab("b"), tab("c"), tab("d"), tab("e"), tab("f")}, V{"a", "b", "c", "d", "e"}},
      {"repeated id", {tab("a"), tab("a", {{"label", "Other"}}), tab("b")}, V{"a", "b"}},
      {"not objects", {tab("a"), 5, "b", nullptr, tab("b")}, V{"a", "b"}},
      {"id rules",
       {tab("a"), tab(""), tab("1a"), tab("-a"), tab("a_b"), tab("Ab"), tab(std::string(32, 'x')),
        tab(std::string(33, 'y')), tab("a-1")},
       V{"a", std::string(32, 'x'), "a-1"}},
      {"label of 14 and 15 characters",
       {tab("a"), tab("b", {{"label", std::string(14, 'x')}}), tab("c", {{"label", std::string(15, 'x')}})}, V{"a", "b"}},
      {"label line feed", {tab("a"), tab("b", {{"label", "Ta\nb"}}), tab("c")}, V{"a", "c"}},
      {"label of spaces", {tab("a"), tab("b", {{"label", "   "}}), tab("c")}, V{"a", "c"}},
      {"label with C1", {tab("a"), tab("b", {{"label", "Ta\u0085b"}}), tab("c")}, V{"a", "c"}},
      {"unknown icon", {tab("a"), tab("b", {{"icon", "rocket"}}), tab("c")}, V{"a", "c"}},
      {"missing icon", {tab("a"), tab("b", {{"icon", nullptr}}), tab("c")}, V{"a", "c"}},
      {"event with href", {tab("a"), tab("b", {{"href", "/x"}}), tab("c")}, V{"a", "c"}},
      {"event with null href", {tab("a"), tab("b", {{"href", nullptr}}), tab("c")}, V{"a", "c"}},
      {"section is no tab kind", {tab("a"), tab("b", {{"kind", "section"}}), tab("c")}, V{"a", "c"}},
      {"links",
       {tab("a", {{"kind", "link"}, {"href", "/x"}}), tab("b", {{"kind", "link"}}),
        tab("c", {{"kind", "link"}, {"href", "//x"}}), tab("d", {{"kind", "link"}, {"href", "/" + std::string(512, 'x')}}),
        tab("e", {{"kind", "link"}, {"href", "/" + std::string(511, 'x')}})},
       V{"a", "e"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(parse_tabs(c.tabs)), c.ids) << c.what;

  // The label is trimmed to "Home", and the link's href is kept verbatim, including its query.
  const auto kept = parse_tabs({tab("a", {{"label", "  Home \t"}}), tab("b", {{"kind", "link"}, {"href", "/b?c"}})});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (PresentationTab{"a", "Home", "home", ItemKind::kEvent, std::nullopt}));
  EXPECT_EQ(kept[1], (PresentationTab{"b", "Tab", "home", ItemKind::kLink, "/b?c"}));
}

// Unlike tabs, a single menu item is kept and sections are allowed. A section that carries an href
// is dropped.
TEST(Menu, Rule) {
  using V = std::vector<std::string>;
  // Tab objects double as menu items; their "home" icon is simply kept.
  json eleven = json::array();
  for (char c = 'a'; c <= 'k'; ++c) eleven.push_back(tab(std::string(1, c)));
  struct Case {
    const char* what;
    json menu;
    V ids;
  } cases[] = {
      {"a single item", json::array({tab("a")}), V{"a"}},
      {"eleven: the first ten", eleven, V{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
      {"sections", {tab("a", {{"kind", "section"}}), tab("b", {{"kind", "section"}, {"href", "/x"}})}, V{"a"}},
      {"label of 28 and 29 characters",
       {tab("a", {{"label", std::string(28, 'x')}}), tab("b", {{"label", std::string(29, 'x')}})}, V{"a"}},
      {"repeated id", {tab("a"), tab("a")}, V{"a"}},
      {"unknown kind", {tab("a", {{"kind", "button"}}), tab("b")}, V{"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(parse_menu(c.menu)), c.ids) << c.what;

  // A missing, unknown or non-text icon leaves the item without one.
  json no_icon = tab("c");
  // Erasing the member makes the icon truly absent, unlike tab()'s null values.
  no_icon.erase("icon");
  // An unknown icon and a numeric icon both keep the item, just without an icon. The link item's
  // label is trimmed, and its valid icon is kept.
  const auto items = parse_menu({tab("a", {{"icon", "rocket"}}), tab("b", {{"icon", 5}}), no_icon,
                                 tab("d", {{"kind", "link"}, {"href", "/d"}, {"label", " Help me "}})});
  ASSERT_EQ(items.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i].icon, std::nullopt) << i;
  EXPECT_EQ(items[3], (PresentationMenuItem{"d", "Help me", ItemKind::kLink, "/d", "home"}));
}

// A whole entry sends tabs and menu through apply_members; the section item is accepted as a menu
// entry.
TEST(Presentation, TabsAndMenuFromEntry) {
  const json entry = {{"name", "N"},
                      {"presentation", {{"tabs", {tab("a"), tab("b")}}, {"menu", json::array({tab("m", {{"kind", "section"}})})}}}};
  const auto r = parse_presentation(entry);
  ASSERT_TRUE(r);
  EXPECT_EQ(ids_of(r->presentation.tabs), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids_of(r->presentation.menu), (std::vector<std::string>{"m"}));
}

}  // namespace
}  // namespace plenfold
