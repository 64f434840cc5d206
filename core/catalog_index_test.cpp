// The catalog index against the lookup that parses the whole body: the same answer for every
// slug, on bodies made by hand to hit each branch and on many generated ones.
#include "core/catalog_index.hpp"

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/catalog_cache.hpp"
#include "core/user_apps.hpp"

namespace plenfold {
namespace {

constexpr std::string_view kDomain = "apps.plenfold.example";

CatalogCache indexed(std::string body) {
  CatalogCache c;
  c.index = index_catalog_body(body);
  c.body = std::move(body);
  return c;
}

// Every slug the body names (as a string "slug" anywhere in "entries"), and some it does not.
std::set<std::string> slugs_to_ask(const std::string& body) {
  std::set<std::string> out{"", "nope", "u-", "u-zzz", "u-abc", "app-builder", "notes", "NOTES"};
  if (auto doc = parse_catalog_body(body); doc && doc->is_object()) {
    if (auto e = doc->find("entries"); e != doc->end() && e->is_array()) {
      for (const auto& x : *e) {
        if (x.is_object() && x.contains("slug") && x["slug"].is_string()) out.insert(x["slug"].get<std::string>());
      }
    }
  }
  return out;
}

void expect_same_answers(const CatalogCache& c) {
  ASSERT_TRUE(c.body);
  for (const auto& slug : slugs_to_ask(*c.body)) {
    EXPECT_EQ(find_catalog_app(c, slug), find_catalog_app_by_parsing(c, slug)) << slug << " in " << *c.body;
  }
}

json entry(const std::string& slug, const json& name = "Notes") {
  return {{"slug", slug}, {"name", name}, {"themeColor", "#a0b0c0"}, {"installable", "standalone"}};
}

TEST(CatalogIndex, HandMadeBodies) {
  const json tool = {{"slug", "tool"}, {"name", "Tool"}, {"installable", "web"}, {"device", {"device:notify.ask"}}};
  const std::string bodies[] = {
      // Shapes that hold no entries.
      "", "not json", "[]", "{}", R"({"entries":{}})", R"({"entries":null})", "\xEF\xBB\xBF{\"entries\":[]}",
      R"({"entries":[]})",
      // Elements that are not entries, and slugs that are not strings.
      to_compact(json{{"entries", {1, "notes", nullptr, json::array({entry("notes")}), entry("tasks")}}}),
      to_compact(json{{"entries", {{{"slug", 7}, {"name", "Seven"}}, {{"name", "No slug"}}, entry("notes")}}}),
      // The first entry of a slug answers, also when it gives no record (no name).
      to_compact(json{{"entries", {entry("notes", nullptr), entry("notes", "Second")}}}),
      to_compact(json{{"entries", {entry("notes", "First"), entry("notes", "Second")}}}),
      // Own-app slugs in the catalog, kinds, presentations.
      to_compact(json{{"entries", {entry("u-abc", "Catalog own app"), tool,
                                   {{"slug", "game"}, {"name", "Game"}, {"category", "game"},
                                    {"presentation", {{"pause", true}, {"chrome", "none"}}}}}}}),
      // Slugs that differ only in case or by a trailing byte.
      to_compact(json{{"entries", {entry("notes"), entry("Notes", "Upper"), entry("notes-", "Dash")}}}),
  };
  for (const auto& body : bodies) expect_same_answers(indexed(body));
}

// Entries drawn from small vocabularies of valid and invalid values for every member the
// record reads, with slugs repeated on purpose.
json random_entry(std::mt19937& rng) {
  auto pick = [&rng](std::initializer_list<json> xs) {
    std::uniform_int_distribution<std::size_t> d(0, xs.size() - 1);
    return *(xs.begin() + static_cast<std::ptrdiff_t>(d(rng)));
  };
  auto maybe = [&rng](json& obj, const char* key, const json& value) {
    if (std::uniform_int_distribution<int>(0, 3)(rng) != 0) obj[key] = value;
  };
  json e = json::object();
  maybe(e, "slug", pick({"a", "b", "c", "notes", "u-abc", "u-x", "app-builder", 3, nullptr}));
  maybe(e, "name", pick({"Notes", "  Padded  ", "", "Caf\u00e9 \u200b", 1, nullptr}));
  maybe(e, "category", pick({"game", "Game", "app", 2}));
  maybe(e, "themeColor", pick({"#a0b0c0", "#A0B0C0", "#abc", "", nullptr}));
  maybe(e, "installable", pick({"web", "browser", "standalone", "Web", false}));
  maybe(e, "device", pick({json::array({"device:notify.ask", "device:notify.ask"}), json::array({"camera", 4}),
                           json::array(), "device:notify.ask"}));
  json tab = {{"id", pick({"home", "", "x"})}, {"label", pick({"Home", " Home ", ""})},
              {"icon", pick({"home", "nope"})}, {"kind", pick({"link", "event", "section"})},
              {"href", pick({"/a", "//x", "a"})}};
  json item = {{"id", pick({"help", ""})}, {"label", pick({"Help", ""})}, {"kind", pick({"link", "event", "section"})},
               {"href", pick({"/h", "https://x"})}, {"icon", pick({"info", "nope", nullptr})}};
  json pres = json::object();
  maybe(pres, "kind", pick({"app", "tool", "game", "other", 1}));
  maybe(pres, "chrome", pick({"bar", "row", "none", "x"}));
  maybe(pres, "back", pick({"history", "close", "x"}));
  maybe(pres, "orientation", pick({"landscape", "portrait", "any", "x"}));
  maybe(pres, "splash", pick({"#ffffff", "#FFF", "red"}));
  maybe(pres, "splashDark", pick({"#101010", "x"}));
  maybe(pres, "title", pick({"name", "none", "icon-name", "x"}));
  maybe(pres, "pause", pick({true, false, "yes"}));
  maybe(pres, "fullscreen", pick({true, false, 0}));
  maybe(pres, "secure", pick({true, false}));
  maybe(pres, "tabs", pick({json::array({tab, tab}), json::array({tab}), "tabs"}));
  maybe(pres, "menu", pick({json::array({item}), json::array({item, item, 5})}));
  maybe(e, "presentation", pick({pres, nullptr, "presentation", json::array()}));
  return e;
}

TEST(CatalogIndex, GeneratedBodiesAgreeWithParsing) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 400; ++round) {
    json entries = json::array();
    const int n = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < n; ++i) entries.push_back(random_entry(rng));
    expect_same_answers(indexed(to_compact(json{{"entries", entries}})));
  }
}

TEST(CatalogIndex, KeptAndLoadedBodiesCarryTheirIndex) {
  auto icon = [](const std::string& slug) { return "https://" + slug + "." + std::string(kDomain) + "/i.png"; };
  json entries = json::array();
  for (const char* slug : {"notes", "tasks", "u-cat"}) {
    entries.push_back({{"slug", slug}, {"name", std::string("N ") + slug}, {"icon", icon(slug)},
                       {"themeColor", "#a0b0c0"}, {"installable", "standalone"}});
  }
  CatalogCache held;
  ASSERT_TRUE(apply_catalog_answer(held, {200, std::nullopt, std::nullopt, to_compact(json{{"entries", entries}})}, 1,
                                   kDomain));
  ASSERT_TRUE(held.index);
  EXPECT_EQ(held.index->body_bytes, held.body->size());
  expect_same_answers(held);

  // A confirmation keeps the body and its index.
  const auto before = held.index;
  ASSERT_TRUE(apply_catalog_answer(held, {304, std::nullopt, std::nullopt, ""}, 2, kDomain));
  EXPECT_EQ(held.index, before);

  const CatalogCache loaded = load_catalog_cache(catalog_cache_file_text(held), kDomain);
  ASSERT_TRUE(loaded.index);
  EXPECT_EQ(loaded, held);
  expect_same_answers(loaded);

  // A body changed by hand is not the one indexed: the lookup parses it.
  held.body = to_compact(json{{"entries", {entries[1]}}});
  EXPECT_FALSE(find_catalog_app(held, "notes"));
  EXPECT_EQ(find_catalog_app(held, "tasks")->name, "N tasks");
  expect_same_answers(held);
}

// A stored body is held as written, which need not be the cleaned form: its entries are found
// where they lie in it.
TEST(CatalogIndex, LoadedBodiesInAnyFormAgreeWithParsing) {
  const std::string icon = "https://notes." + std::string(kDomain) + "/i.png";
  const std::string notes = R"({"slug":"notes","name":"Notes","icon":")" + icon +
                            R"(","themeColor":"#a0b0c0","installable":"standalone","device":["device:notify.ask"]})";
  const std::string tool = R"({ "installable" : "web", "name" : "Tool \u00e9", "icon":"", "themeColor":"#000000",
                              "slug" : "tool", "presentation" : {"kind":"tool","tabs":[{"id":"h","label":"H"}]} })";
  const std::string bodies[] = {
      "{\"entries\":[" + notes + "," + tool + "]}",
      // White space, members in any order, the last of repeated "entries" members, escaped keys.
      "\n{ \"version\" : 1 ,\n  \"entries\" : [ " + tool + " ,\n " + notes + " ] }\n",
      "{\"entries\":[" + tool + "],\"entries\":[" + notes + ",1,[]," + tool + "]}",
      "{\"entr\\u0069es\":[" + notes + "],\"x\":{\"entries\":[" + tool + "]}}",
      // An entry that gives no record answers for its slug all the same.
      "{\"entries\":[" + notes + ",{\"slug\":\"notes\",\"name\":\"Second\"}]}",
  };
  for (const auto& body : bodies) {
    CatalogCache stored;
    stored.body = body;
    const CatalogCache loaded = load_catalog_cache(catalog_cache_file_text(stored), kDomain);
    ASSERT_TRUE(loaded.body) << body;
    ASSERT_TRUE(loaded.index) << body;
    EXPECT_EQ(*loaded.body, body);
    expect_same_answers(loaded);
    // The record made at the first lookup is the one every later lookup gets.
    EXPECT_EQ(find_catalog_app(loaded, "notes"), find_catalog_app(loaded, "notes"));
    EXPECT_EQ(find_catalog_app(loaded, "notes")->name, "Notes") << body;
  }
}

}  // namespace
}  // namespace plenfold
