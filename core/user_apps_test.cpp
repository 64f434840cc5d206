/*
 * Tests decoding of the "apps" argument, entry normalisation, the presentation size limit, list
 * building, replacement under the lock, and lookup order. The FindApp fixture holds an own list
 * and a catalog cache. The cache is filled through apply_catalog_answer, so lookups run against a
 * body held the usual way.
 */
#include "core/user_apps.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace plenfold {
namespace {

constexpr std::string_view kDomain = "apps.plenfold.example";

// A valid element (category "app", a valid colour), so each case needs to change only the field it
// tests.
UserAppIn app(std::string slug, std::string name = "Mine") {
  UserAppIn a;
  a.slug = std::move(slug);
  a.name = std::move(name);
  a.category = "app";
  a.theme_color = "#a0b1c2";
  return a;
}

TEST(UserApps, Decode) {
  // The extra member is ignored, and the array presentation survives decoding; it is dropped only
  // when the entry is built.
  const auto ok = decode_user_apps(json::parse(R"([
      {"slug":"u-a","name":"A","category":"game","themeColor":"#fff","device":["x"],"presentation":[1],"extra":1},
      {"slug":"u-b","name":"B","category":"app","themeColor":""}])"));
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].device, std::vector<std::string>{"x"});
  EXPECT_EQ((*ok)[0].presentation, json::array({1}));
  EXPECT_TRUE((*ok)[1].device.empty());
  // Absent device and presentation keep their defaults.
  EXPECT_TRUE((*ok)[1].presentation.is_null());

  // Each case expects the first error, naming the path to the offending value.
  struct Case {
    const char* apps;
    const char* error;
  } cases[] = {
      {R"({"slug":"u-a"})", "apps: expected an array, found an object"},
      {R"([5])", "apps[0]: expected an object, found an integer"},
      {R"([{"name":"A","category":"app","themeColor":""}])", "apps[0]: missing member slug"},
      {R"([{"slug":"u-a","name":null,"category":"app","themeColor":""}])", "apps[0].name: expected a string, found null"},
      {R"([{"slug":"u-a","name":"A","category":"app"}])", "apps[0]: missing member themeColor"},
      {R"([{"slug":"u-a","name":"A","category":"app","themeColor":"","device":"x"}])",
       "apps[0].device: expected an array, found a string"},
      {R"([{"slug":"u-a","name":"A","category":"app","themeColor":"","device":["x",1]}])",
       "apps[0].device[1]: expected a string, found an integer"},
  };
  for (const auto& c : cases) {
    const auto r = decode_user_apps(json::parse(c.apps));
    ASSERT_FALSE(r) << c.apps;
    EXPECT_EQ(r.error(), c.error);
  }
  // A bad element after the first 200 still refuses the whole call.
  json many = json::array();
  for (int i = 0; i < 250; ++i) many.push_back({{"slug", "u-a"}, {"name", "A"}, {"category", "app"}, {"themeColor", ""}});
  // Element 240 lies past the 200 that building would keep, yet decoding still checks it.
  many[240]["name"] = 1;
  EXPECT_FALSE(decode_user_apps(many));
}

TEST(UserApps, EntryShape) {
  // Leading and trailing spaces, a zero-width space and a control byte must all vanish from the
  // name, leaving "My notes".
  UserAppIn a = app("u-notes", "  My\u200B notes\x01 ");
  a.category = "game";
  a.theme_color = "#A0B1C2";
  a.device = {"device:notify.ask", "device:badge"};
  a.presentation = {{"kind", "tool"}};
  // The expected text lists members in key order.
  EXPECT_EQ(to_compact(user_app_entry(a)),
            "{\"category\":\"game\",\"device\":[\"device:notify.ask\",\"device:badge\"],\"installable\":\"standalone\","
            "\"name\":\"My notes\",\"presentation\":{\"kind\":\"tool\"},\"slug\":\"u-notes\",\"themeColor\":\"#a0b1c2\"}");
}

// Each case changes one field of a valid element and checks one member of the entry.
TEST(UserApps, EntryFields) {
  struct Case {
    const char* what;
    std::function<void(UserAppIn&)> change;
    const char* member;
    json want;
  } cases[] = {
      {"colour lower-cased", [](UserAppIn& a) { a.theme_color = "#A0B1C2"; }, "themeColor", "#a0b1c2"},
      {"short colour", [](UserAppIn& a) { a.theme_color = "#abc"; }, "themeColor", ""},
      {"colour without #", [](UserAppIn& a) { a.theme_color = "A0B1C2F"; }, "themeColor", ""},
      {"non-hex colour", [](UserAppIn& a) { a.theme_color = "#a0b1cg"; }, "themeColor", ""},
      {"category Game", [](UserAppIn& a) { a.category = "Game"; }, "category", "app"},
      {"category game", [](UserAppIn& a) { a.category = "game"; }, "category", "game"},
      {"category other", [](UserAppIn& a) { a.category = "tool"; }, "category", "app"},
      {"61 letters", [](UserAppIn& a) { a.name = std::string(61, 'n'); }, "name", std::string(60, 'n')},
      {"only controls and marks", [](UserAppIn& a) { a.name = "\x01\u200B\u202E\u2066\x7f"; }, "name", ""},
      {"device list",
       [](UserAppIn& a) {
         // Only the first notify.ask survives; the repeat, the name without the prefix and the
         // other two are refused.
         a.device = {"device:notify.ask", "device:notify.ask", "device:appWindow", "notify.ask", "device:nope"};
       },
       "device", json::array({"device:notify.ask"})},
      {"presentation array", [](UserAppIn& a) { a.presentation = json::array({1}); }, "presentation", nullptr},
      {"presentation string", [](UserAppIn& a) { a.presentation = "x"; }, "presentation", nullptr},
      {"presentation number", [](UserAppIn& a) { a.presentation = 3; }, "presentation", nullptr},
      {"presentation object", [](UserAppIn& a) { a.presentation = {{"tabs", json::array()}}; }, "presentation",
       json{{"tabs", json::array()}}},
  };
  for (const auto& c : cases) {
    UserAppIn a = app("u-a");
    c.change(a);
    const json entry = user_app_entry(std::move(a));
    EXPECT_EQ(entry[c.member], c.want) << c.what;
    // Whatever the change, installable stays "standalone".
    EXPECT_EQ(entry["installable"], "standalone") << c.what;
  }

  // Only the first 64 strings are looked at.
  UserAppIn a = app("u-a");
  // 64 refused strings fill the window, so the badge at index 64 and the entries after it are
  // never looked at.
  a.device.assign(64, "device:nope");
  a.device.push_back("device:badge");
  a.device.resize(70, "device:popups");
  EXPECT_EQ(user_app_entry(a)["device"], json::array());
  // Moving the badge to index 63 brings it inside the window.
  a.device[63] = "device:badge";
  EXPECT_EQ(user_app_entry(a)["device"], json::array({"device:badge"}));
}

// An object whose compact text is exactly `size` bytes, with escapes, non-ASCII text,
// numbers and nesting, so the size is counted as the writer writes it.
json presentation_of_size(std::size_t size) {
  // Escapes, a non-ASCII letter, a control byte and nesting make the counted size differ from
  // naive string lengths.
  json p = {{"a\"b", {1, 2.5, -3, true, nullptr, "tab\there \u00e9 \x01 \\ /"}}, {"nested", {{"k", json::object()}}},
            {"pad", ""}};
  const std::size_t base = to_compact(p).size();
  // The pad is the size minus the length with an empty pad: with a base of 100 and a size of
  // 16384, it gets 16284 x's; this needs a size of at least the base.
  p["pad"] = std::string(size - base, 'x');
  EXPECT_EQ(to_compact(p).size(), size);
  return p;
}

TEST(UserApps, PresentationSizeLimit) {
  // One below, at and above the limit: the last gives null.
  for (std::size_t size : {kMaxUserPresentationBytes - 1, kMaxUserPresentationBytes, kMaxUserPresentationBytes + 1}) {
    UserAppIn a = app("u-a");
    a.presentation = presentation_of_size(size);
    EXPECT_EQ(user_app_entry(std::move(a))["presentation"].is_object(), size <= kMaxUserPresentationBytes) << size;
  }
  // Nesting far deeper than any writer's stack: refused by size without writing it out.
  const std::size_t depth = 200000;
  // 400000 brackets plus the wrapper, far past the limit, so the counter stops early.
  const std::string deep = "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  json element = {{"slug", "u-deep"}, {"name", "D"}, {"category", "app"}, {"themeColor", ""}};
  element["presentation"] = json::parse(deep);  // moved in: a copy would recurse as deep
  json apps = json::array();
  apps.push_back(std::move(element));
  // Moved through decode and build, so no step makes a deep copy.
  auto decoded = decode_user_apps(std::move(apps));
  ASSERT_TRUE(decoded);
  const UserApps built = build_user_apps(std::move(*decoded));
  ASSERT_EQ(built.size(), 1u);
  // The element is kept; only its presentation becomes null.
  EXPECT_TRUE(built.at("u-deep")["presentation"].is_null());
}

std::vector<std::string> slugs_of(const UserApps& m) {
  std::vector<std::string> out;
  // Slugs come out in the map's sorted order.
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST(UserApps, BuildList) {
  EXPECT_TRUE(build_user_apps({}).empty());

  std::vector<UserAppIn> many;
  for (int i = 0; i < 250; ++i) many.push_back(app("u-" + std::to_string(i)));
  const UserApps first200 = build_user_apps(many);
  EXPECT_EQ(first200.size(), kMaxUserApps);
  EXPECT_TRUE(first200.count("u-199"));
  EXPECT_FALSE(first200.count("u-200"));

  // Skipped elements count toward the 200.
  many[0].slug = "abc";
  // 250 elements, one invalid slug within the first 200, so 199 are kept.
  EXPECT_EQ(build_user_apps(many).size(), kMaxUserApps - 1);

  // "abc", "U-abc", "u-abc-" and "u-" are refused; "u-xn" and 61 letters after "u-" pass, and the
  // second "u-abc" replaces the first.
  const UserApps m = build_user_apps({app("abc"), app("U-abc"), app("u-abc-"), app("u-"), app("u-xn"),
                                      app("u-abc", "First"), app("u-abc", "Second"), app("u-" + std::string(61, 'a'))});
  // Sorted order puts the long run of a's before "abc".
  EXPECT_EQ(slugs_of(m), (std::vector<std::string>{"u-" + std::string(61, 'a'), "u-abc", "u-xn"}));
  EXPECT_EQ(m.at("u-abc")["name"], "Second");
  // 62 letters after "u-" are one too many.
  EXPECT_FALSE(build_user_apps({app("u-" + std::string(62, 'a'))}).count("u-" + std::string(62, 'a')));
}

TEST(UserApps, Replace) {
  Guarded<UserApps> held;
  // Three elements with two distinct slugs count 2.
  auto n = replace_user_apps(held, build_user_apps({app("u-a"), app("u-b"), app("u-a")}));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  n = replace_user_apps(held, build_user_apps({}));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(held.lock()->get().empty());

  // After poisoning, the exchange fails with "lock".
  held.poison();
  n = replace_user_apps(held, build_user_apps({app("u-c")}));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "lock");
}

class FindApp : public ::testing::Test {
 protected:
  // The own list holds "u-abc" named Mine; the catalog holds another "u-abc", a "u-" app of its
  // own, plain apps, the builder and a web tool.
  void SetUp() override {
    ASSERT_TRUE(replace_user_apps(own_, build_user_apps({app("u-abc", "Mine")})));
    keep(json::array({entry("u-abc", "Catalog copy"), entry("u-cat", "Catalog own app"), entry("notes", "Notes"),
                      entry("app-builder", "Builder"), entry("tool", "Tool", "web")}));
  }

  // Web entries get an empty icon; the others get an https icon address built from the slug.
  static json entry(const std::string& slug, const std::string& name, const std::string& installable = "standalone") {
    return {{"slug", slug},
            {"name", name},
            {"icon", installable == "web" ? "" : "https://" + slug + "." + std::string(kDomain) + "/i.png"},
            {"themeColor", "#ffffff"},
            {"installable", installable}};
  }

  void keep(const json& entries) {
    auto g = catalog_.lock();
    ASSERT_TRUE(g);
    // The body is {"entries": …}; the assertion fails the test if the cache refuses the answer.
    CatalogAnswer a{200, std::nullopt, std::nullopt, to_compact(json{{"entries", entries}})};
    ASSERT_TRUE(apply_catalog_answer(g->get(), a, 1, kDomain));
  }

  std::optional<std::string> name_of(std::string_view slug) {
    const auto r = find_app(slug, own_, catalog_);
    if (!r) return std::nullopt;
    return r->name;
  }

  Guarded<UserApps> own_;
  Guarded<CatalogCache> catalog_;
};

TEST_F(FindApp, Order) {
  struct Case {
    const char* slug;
    std::optional<std::string> name;
  } cases[] = {
      {"u-abc", "Mine"},              // own apps first
      {"u-cat", "Catalog own app"},   // then the catalog
      {"u-zzz", "u-zzz"},             // an own app no list knows yet
      {"notes", "Notes"},
      {"nope", std::nullopt},
      {"app-builder", std::nullopt},  // never on this build, even in the catalog
  };
  // Covers precedence, catalog fallback, the minimal record, a plain hit, a miss and the excluded
  // builder slug.
  for (const auto& c : cases) EXPECT_EQ(name_of(c.slug), c.name) << c.slug;

  const auto tool = find_app("tool", own_, catalog_);
  ASSERT_TRUE(tool);
  // The web entry gives a web-installable record of the tool kind.
  EXPECT_TRUE(tool->web_installable);
  EXPECT_EQ(tool->presentation.kind, AppKind::kTool);

  const auto mine = find_app("u-abc", own_, catalog_);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(mine->web_installable);
  // The splash carries the own entry's colour, not the catalog copy's "#ffffff", so the own list
  // answered.
  EXPECT_EQ(mine->presentation.splash, "#a0b1c2");

  const auto minimal = find_app("u-zzz", own_, catalog_);
  ASSERT_TRUE(minimal);
  // "u-zzz" is in neither list and the catalog has entries, so it gets the minimal record.
  EXPECT_EQ(*minimal, minimal_user_app_record("u-zzz"));
  EXPECT_TRUE(minimal->declared.empty());
  EXPECT_EQ(minimal->presentation, default_presentation(AppKind::kApp, "", false));
}

TEST_F(FindApp, WithoutACatalog) {
  // An empty cache has no body: own apps still answer, but an unknown "u-" slug gets nothing.
  catalog_.lock()->get() = CatalogCache{};
  EXPECT_EQ(name_of("u-abc"), "Mine");
  EXPECT_EQ(name_of("u-zzz"), std::nullopt);
  EXPECT_EQ(name_of("notes"), std::nullopt);
  // A held body without an "entries" array (a record set by hand) knows no own app either.
  catalog_.lock()->get().body = "{\"apps\":[]}";
  EXPECT_EQ(name_of("u-zzz"), std::nullopt);
}

TEST_F(FindApp, PoisonedLocks) {
  own_.poison();
  // With the own lock poisoned, "u-" slugs answer nothing even when the catalog lists them.
  EXPECT_EQ(name_of("u-abc"), std::nullopt);
  EXPECT_EQ(name_of("u-cat"), std::nullopt);
  EXPECT_EQ(name_of("notes"), "Notes");  // the own list is not consulted for other slugs

  // A healthy own list paired with the poisoned catalog: only own apps are found.
  Guarded<UserApps> own;
  ASSERT_TRUE(replace_user_apps(own, build_user_apps({app("u-abc", "Mine")})));
  catalog_.poison();
  EXPECT_EQ(find_app("u-abc", own, catalog_)->name, "Mine");
  // The minimal record needs the catalog, so an unknown "u-" slug gets nothing here.
  EXPECT_FALSE(find_app("u-zzz", own, catalog_));
  EXPECT_FALSE(find_app("notes", own, catalog_));
}

}  // namespace
}  // namespace plenfold
