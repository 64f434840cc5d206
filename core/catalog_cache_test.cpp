/*
 * gtest cases for the catalog cache, most of them tables of inputs and expected verdicts. They
 * cover Cache-Control parsing, tag acceptance, the entry and slug rules, body refusals and size
 * limits, dropping duplicate entries with key ordering, error texts, writing and reading the file
 * form, load rules, answer decoding, and applying 200, 304 and refused answers. One fixture
 * round-trips a record through a real file. Entries are built by valid_entry, which passes the
 * entry check, and each case changes one field.
 */
#include "core/catalog_cache.hpp"

#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/files.hpp"

namespace plenfold {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDomain = "apps.plenfold.example";

std::string origin(const std::string& slug) { return "https://" + slug + "." + std::string(kDomain); }

// Passes every entry rule: icon at the slug's own origin, lower-case colour, "standalone", and a
// short name.
json valid_entry(const std::string& slug) {
  return {{"slug", slug},
          {"name", "Notes"},
          {"icon", origin(slug) + "/icon.png"},
          {"themeColor", "#a0b0c0"},
          {"installable", "standalone"}};
}

// Wraps entries in the top-level object, written compact.
std::string body_of(const json& entries) { return to_compact(json{{"entries", entries}}); }

TEST(CacheControl, Table) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t max_age, swr;
  } cases[] = {
      {std::nullopt, 60, 0},
      {"", 60, 0},
      {"max-age=0", 0, 0},
      {"public, max-age=300, stale-while-revalidate=86400", 300, 86400},
      {"max-age=999999", 86400, 0},
      {"stale-while-revalidate=9999999", 60, 604800},
      {"Max-Age=120", 120, 0},
      {"  max-age=120\t", 120, 0},
      {"max-age=+30", 30, 0},
      {"max-age=-1", 60, 0},
      {"max-age=", 60, 0},
      {"max-age=+", 60, 0},
      {"max-age=++1", 60, 0},
      {"max-age=1 2", 60, 0},
      {"max-age = 5", 60, 0},
      {"max-age=18446744073709551615", 86400, 0},
      {"max-age=18446744073709551616", 60, 0},
      {"max-age=120, max-age=x", 60, 0},
      {"max-age=x, max-age=120", 120, 0},
      {"max-age=600, no-cache", 0, 0},
      {"no-store, max-age=600, stale-while-revalidate=60", 0, 0},
      {"NO-CACHE", 0, 0},
      {"no-cache=\"set-cookie\", max-age=5", 5, 0},
      {"s-maxage=5, private", 60, 0},
      {"stale-while-revalidate=30", 60, 30},
  };
  for (const auto& c : cases) {
    // Empty strings in the table become real headers; only std::nullopt means no header.
    const auto got = parse_cache_control(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt);
    EXPECT_EQ(got, (CacheLifetimes{c.max_age, c.swr})) << (c.header ? *c.header : "<none>");
  }
}

TEST(Etag, Table) {
  struct Case {
    std::string tag;
    bool ok;
  } cases[] = {
      {"\"abc\"", true},
      {"W/\"abc\"", true},
      {"\"\"", true},
      {"W/\"\"", true},
      {"abc", false},
      {"W/abc", false},
      {"\"", false},
      {"W/\"", false},
      {"\"abc", false},
      {"abc\"", false},
      {"w/\"abc\"", false},
      {"\"" + std::string(254, 'a') + "\"", true},
      {"\"" + std::string(255, 'a') + "\"", false},
      {"\"a\tb\"", false},
      {"\"a\x7f\"", false},
      {"\"caf\xC3\xA9\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_etag(c.tag), c.ok) << c.tag;
}

TEST(EntryCheck, Table) {
  // Own origin of the "notes" entry, captured by the icon cases below.
  const std::string p = origin("notes");
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    bool ok;
  } cases[] = {
      {"valid", [](json&) {}, true},
      {"not an object", [](json& e) { e = json::array({e}); }, false},
      {"missing name", [](json& e) { e.erase("name"); }, false},
      {"missing icon", [](json& e) { e.erase("icon"); }, false},
      {"missing installable", [](json& e) { e.erase("installable"); }, false},
      {"theme colour not a string", [](json& e) { e["themeColor"] = 5; }, false},
      {"slug null", [](json& e) { e["slug"] = nullptr; }, false},
      {"upper-case colour", [](json& e) { e["themeColor"] = "#A0B0C0"; }, false},
      {"short colour", [](json& e) { e["themeColor"] = "#a0b0c"; }, false},
      {"colour without #", [](json& e) { e["themeColor"] = "a0b0c0f"; }, false},
      {"non-hex colour", [](json& e) { e["themeColor"] = "#a0b0cg"; }, false},
      {"installable browser", [](json& e) { e["installable"] = "browser"; }, true},
      {"installable Web", [](json& e) { e["installable"] = "Web"; }, false},
      {"web with empty icon", [](json& e) { e["installable"] = "web", e["icon"] = ""; }, true},
      {"web with an icon", [](json& e) { e["installable"] = "web"; }, false},
      {"standalone with empty icon", [](json& e) { e["icon"] = ""; }, false},
      {"icon at origin only", [&](json& e) { e["icon"] = p; }, false},
      {"icon at origin root", [&](json& e) { e["icon"] = p + "/"; }, true},
      {"icon with query", [&](json& e) { e["icon"] = p + "/a?b"; }, false},
      {"icon with fragment", [&](json& e) { e["icon"] = p + "/a#b"; }, false},
      {"icon with backslash", [&](json& e) { e["icon"] = p + "/a\\b"; }, false},
      {"icon with control", [&](json& e) { e["icon"] = p + "/a\x01"; }, false},
      {"icon with C1 control", [&](json& e) { e["icon"] = p + "/a\u0085"; }, false},
      {"icon with non-ASCII", [&](json& e) { e["icon"] = p + "/caf\u00e9.png"; }, true},
      {"icon on a longer host", [&](json& e) { e["icon"] = p + ".evil.example/icon.png"; }, false},
      {"icon with port", [&](json& e) { e["icon"] = p + ":8443/icon.png"; }, false},
      {"icon on another app", [](json& e) { e["icon"] = origin("other") + "/icon.png"; }, false},
      {"icon over http", [](json& e) { e["icon"] = "http://notes." + std::string(kDomain) + "/icon.png"; }, false},
      {"name of 80 characters", [](json& e) {
         // Eighty é characters are 160 bytes, yet the name passes: the limit counts characters,
         // not bytes.
         std::string n;
         for (int i = 0; i < 80; ++i) n += "\u00e9";
         e["name"] = n;
       }, true},
      {"name of 81 characters", [](json& e) { e["name"] = std::string(81, 'a'); }, false},
      {"name of 80 with spaces around", [](json& e) { e["name"] = " " + std::string(78, 'a') + " "; }, true},
      {"name of 81 with spaces around", [](json& e) { e["name"] = " " + std::string(79, 'a') + " "; }, false},
      {"name of spaces", [](json& e) { e["name"] = "   "; }, false},
      {"name of unicode spaces", [](json& e) { e["name"] = "\u3000\u00a0"; }, false},
      {"empty name", [](json& e) { e["name"] = ""; }, false},
      {"name with line feed", [](json& e) { e["name"] = "No\ntes"; }, false},
      {"name with DEL", [](json& e) { e["name"] = "Notes\x7f"; }, false},
      {"name with C1", [](json& e) { e["name"] = "Notes\u009f"; }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid entry, so only its own change can fail it.
    json e = valid_entry("notes");
    c.change(e);
    EXPECT_EQ(check_catalog_entry(e, kDomain), c.ok) << c.what;
  }
}

TEST(EntryCheck, SlugRule) {
  struct Case {
    std::string slug;
    bool ok;
  } cases[] = {
      {"a", true},          {"0-x", true}, {std::string(63, 'a'), true}, {"", false}, {"-a", false},
      {"a-", false},        {"A", false},  {"xn--a", false},             {std::string(64, 'a'), false},
      {"a.b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_catalog_entry(valid_entry(c.slug), kDomain), c.ok) << c.slug;
}

TEST(CatalogBody, Refusals) {
  const std::string bom = "\xEF\xBB\xBF";
  json thousand = json::array();
  // A thousand numbers: the shape is acceptable and every element is dropped, which is not an
  // error.
  for (int i = 0; i < 1000; ++i) thousand.push_back(1);
  json too_many = thousand;
  too_many.push_back(1);
  const auto nested = [](std::size_t arrays) {
    // The outer object adds one level, so n arrays nest n + 1 deep.
    return "{\"entries\":[],\"x\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // Two hundred brackets inside a string must not count toward the depth.
  std::string deep_in_string = "{\"entries\":[],\"x\":\"" + std::string(200, '[') + "\"}";

  struct Case {
    const char* what;
    std::string body;
    std::optional<CatalogErrorKind> error;
  } cases[] = {
      {"empty entries", "{\"entries\":[]}", std::nullopt},
      {"empty text", "", CatalogErrorKind::kNotJson},
      {"unfinished", "{\"entries\":[", CatalogErrorKind::kNotJson},
      {"trailing text", "{\"entries\":[]} x", CatalogErrorKind::kNotJson},
      {"byte order mark", bom + "{\"entries\":[]}", CatalogErrorKind::kNotJson},
      {"invalid UTF-8", "{\"entries\":[],\"x\":\"\xff\"}", CatalogErrorKind::kNotJson},
      {"number out of range", "{\"entries\":[],\"x\":1e400}", CatalogErrorKind::kNotJson},
      {"nested to the limit", nested(kMaxCatalogDepth - 1), std::nullopt},
      {"nested one deeper", nested(kMaxCatalogDepth), CatalogErrorKind::kNotJson},
      {"nested as deep as the size allows", nested(1000000), CatalogErrorKind::kNotJson},
      {"brackets inside a string", deep_in_string, std::nullopt},
      {"top-level array", "[{\"entries\":[]}]", CatalogErrorKind::kBadShape},
      {"no entries", "{\"apps\":[]}", CatalogErrorKind::kBadShape},
      {"entries an object", "{\"entries\":{}}", CatalogErrorKind::kBadShape},
      {"entries null", "{\"entries\":null}", CatalogErrorKind::kBadShape},
      {"1000 entries", body_of(thousand), std::nullopt},
      {"1001 entries", body_of(too_many), CatalogErrorKind::kBadShape},
  };
  for (const auto& c : cases) {
    const auto r = check_catalog_body(c.body, kDomain);
    if (c.error) {
      EXPECT_FALSE(r) << c.what;
      if (!r) {
        EXPECT_EQ(r.error().kind, *c.error) << c.what;
      }
    } else {
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().text());
    }
  }
}

TEST(CatalogBody, SizeBoundary) {
  const std::string head = "{\"entries\":[],\"pad\":\"";
  const std::string tail = "\"}";
  // Padding brings the text to exactly kMaxCatalogBodyBytes, the largest size accepted.
  const std::string exact = head + std::string(kMaxCatalogBodyBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), kMaxCatalogBodyBytes);
  EXPECT_TRUE(check_catalog_body(exact, kDomain));
  const auto over = check_catalog_body(exact + " ", kDomain);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, CatalogErrorKind::kTooLarge);
  // Size comes first: an oversized text that is not even JSON is still TooLarge.
  EXPECT_EQ(check_catalog_body(std::string(kMaxCatalogBodyBytes + 1, '{'), kDomain).error().kind,
            CatalogErrorKind::kTooLarge);
}

TEST(CatalogBody, KeepsFirstValidEntryPerSlugAndWritesKeysInByteOrder) {
  // The first "a" fails only on its colour; the second, good "a" must still be kept.
  json bad_a = valid_entry("a");
  bad_a["themeColor"] = "#FFFFFF";
  json a = valid_entry("a");
  // Extra members are kept and sorted at every depth: "B" sorts before "a" and "b".
  a["zeta"] = {{"b", 1}, {"B", 2}, {"a", {{"y", true}, {"x", nullptr}}}};
  a["device"] = {"device:notify.ask"};
  json a_again = valid_entry("a");
  a_again["name"] = "Second";
  const std::string body = std::string("{ \"version\" : 3, \"entries\": [") + bad_a.dump() + ", 7, " + a.dump() +
                           ", " + a_again.dump() + ", " + valid_entry("b").dump() +
                           ", \"x\"], \"Z\": {\"k\": [1, 2.5, \"\\u00e9\"], \"K\": \"\\/\"}}";
  const auto r = check_catalog_body(body, kDomain);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->dropped, 4u);  // the bad "a", 7, the second good "a", "x"
  const std::string pa = origin("a"), pb = origin("b");
  // "Z" sorts before "entries", which sorts before "version", because keys are ordered by byte
  // value.
  EXPECT_EQ(r->body,
            "{\"Z\":{\"K\":\"/\",\"k\":[1,2.5,\"\u00e9\"]},\"entries\":["
            "{\"device\":[\"device:notify.ask\"],\"icon\":\"" + pa + "/icon.png\",\"installable\":\"standalone\","
            "\"name\":\"Notes\",\"slug\":\"a\",\"themeColor\":\"#a0b0c0\","
            "\"zeta\":{\"B\":2,\"a\":{\"x\":null,\"y\":true},\"b\":1}},"
            "{\"icon\":\"" + pb + "/icon.png\",\"installable\":\"standalone\",\"name\":\"Notes\",\"slug\":\"b\","
            "\"themeColor\":\"#a0b0c0\"}],\"version\":3}");
  // The cleaned body passes again, unchanged and with nothing to drop.
  const auto again = check_catalog_body(r->body, kDomain);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, r->body);
  EXPECT_EQ(again->dropped, 0u);
}

TEST(CatalogError, DebugForm) {
  EXPECT_EQ((CatalogError{CatalogErrorKind::kTooLarge}).text(), "TooLarge");
  EXPECT_EQ((CatalogError{CatalogErrorKind::kNotJson}).text(), "NotJson");
  EXPECT_EQ((CatalogError{CatalogErrorKind::kBadShape}).text(), "BadShape");
  EXPECT_EQ((CatalogError{CatalogErrorKind::kNothingCached}).text(), "NothingCached");
  EXPECT_EQ((CatalogError{CatalogErrorKind::kStatus, 404}).text(), "Status(404)");
  // The status number is printed as is, from 0 up to 65535.
  EXPECT_EQ((CatalogError{CatalogErrorKind::kStatus, 0}).text(), "Status(0)");
  EXPECT_EQ((CatalogError{CatalogErrorKind::kStatus, 65535}).text(), "Status(65535)");
}

TEST(CatalogFile, WrittenForm) {
  CatalogCache empty;
  // The empty record writes null for body and tag and 0 for each number.
  EXPECT_EQ(catalog_cache_file_text(empty),
            "{\"body\":null,\"etag\":null,\"fetched_at_ms\":0,\"max_age_s\":0,\"swr_s\":0}");
  CatalogCache c;
  c.body = "{\"entries\":[{\"name\":\"Caf\u00e9 \\\"x\\\"\"}]}";
  c.etag = "W/\"v1\"";
  // The largest 64-bit time must come out in full, with no floating-point rounding.
  c.fetched_at_ms = 18446744073709551615u;
  c.max_age_s = 300;
  c.swr_s = 86400;
  EXPECT_EQ(catalog_cache_file_text(c),
            "{\"body\":\"{\\\"entries\\\":[{\\\"name\\\":\\\"Caf\u00e9 \\\\\\\"x\\\\\\\"\\\"}]}\","
            "\"etag\":\"W/\\\"v1\\\"\",\"fetched_at_ms\":18446744073709551615,\"max_age_s\":300,\"swr_s\":86400}");
  // Reading back what was written gives an equal record; the comparison ignores the index.
  EXPECT_EQ(parse_catalog_cache_file(catalog_cache_file_text(c)), c);
  EXPECT_EQ(parse_catalog_cache_file(catalog_cache_file_text(empty)), empty);
}

// The file is written by hand: byte for byte what the tree writer gives, for every kind of
// character a body or tag can hold, and text that is not UTF-8 replaced as that writer does.
TEST(CatalogFile, WrittenAsTheTreeWriterWritesIt) {
  const std::string texts[] = {
      "",
      "plain text longer than one word of eight bytes",
      "\"\\\"\\\\/\b\f\n\r\t\x01\x1f\x7f end",
      std::string("zero \0 byte", 11),
      "caf\u00e9 \u200b \U0001F600 \"quoted\" runs\"\"\"\"\"\"\"\"\"\"of quotes",
      "bad \xff utf-8 \xc3",
      std::string(20, '"') + std::string(7, '\\'),
      // Long texts take another path: escapes at every place in a word, and a tail.
      std::string(70, '"') + std::string(9, '\\') + std::string(33, '\x01'),
      "a\"bc\\defg\n\x7f" + std::string(3, '\t') + "\x1fzz\xc3\xa9\"" + std::string(64, 'x') + "\"\r\x02",
      "bad \xff utf-8 in a text long enough to take the path of long texts, ending in a cut \xc3",
  };
  for (const auto& body : texts) {
    // Each text is used both as a body with no tag and as a body whose tag is the same text, so
    // tags go through every escape path too.
    for (const auto& etag : {std::optional<std::string>(), std::optional<std::string>(body)}) {
      CatalogCache c;
      c.body = body;
      c.etag = etag;
      c.fetched_at_ms = 7;
      c.max_age_s = 60;
      c.swr_s = 0;
      ordered_json o = ordered_json::object();
      o["body"] = body;
      o["etag"] = etag ? ordered_json(*etag) : ordered_json(nullptr);
      o["fetched_at_ms"] = 7;
      o["max_age_s"] = 60;
      o["swr_s"] = 0;
      // The reference is the tree writer's compact output of the same members in file order.
      EXPECT_EQ(catalog_cache_file_text(c), to_compact(o)) << body;
    }
  }
}

TEST(CatalogFile, ReadForms) {
  CatalogCache full;
  full.body = "B";
  full.etag = "\"e\"";
  full.fetched_at_ms = 5;
  full.max_age_s = 6;
  full.swr_s = 7;
  CatalogCache no_tag = full;
  no_tag.etag.reset();
  CatalogCache nothing;
  // Both optional strings missing, but the three numbers present, is still a record.
  nothing.fetched_at_ms = 5, nothing.max_age_s = 6, nothing.swr_s = 7;

  struct Case {
    const char* what;
    std::string text;
    std::optional<CatalogCache> want;
  } cases[] = {
      {"in order", R"({"body":"B","etag":"\"e\"","fetched_at_ms":5,"max_age_s":6,"swr_s":7})", full},
      {"other order, white space, extra member",
       R"( { "swr_s":7, "extra":[1,{}], "max_age_s":6, "etag":"\"e\"", "fetched_at_ms":5, "body":"B" } )", full},
      {"etag null", R"({"body":"B","etag":null,"fetched_at_ms":5,"max_age_s":6,"swr_s":7})", no_tag},
      {"etag missing", R"({"body":"B","fetched_at_ms":5,"max_age_s":6,"swr_s":7})", no_tag},
      {"both missing", R"({"fetched_at_ms":5,"max_age_s":6,"swr_s":7})", nothing},
      {"array", R"(["B","\"e\"",5,6,7])", full},
      {"array with nulls", R"([null,null,5,6,7])", nothing},
      {"array of four", R"(["B","\"e\"",5,6])", std::nullopt},
      {"array of six", R"(["B","\"e\"",5,6,7,8])", std::nullopt},
      {"missing number", R"({"body":"B","fetched_at_ms":5,"max_age_s":6})", std::nullopt},
      {"negative number", R"({"body":"B","fetched_at_ms":-5,"max_age_s":6,"swr_s":7})", std::nullopt},
      {"fractional number", R"({"body":"B","fetched_at_ms":5.5,"max_age_s":6,"swr_s":7})", std::nullopt},
      {"number as text", R"({"body":"B","fetched_at_ms":"5","max_age_s":6,"swr_s":7})", std::nullopt},
      {"body not a string", R"({"body":{"entries":[]},"fetched_at_ms":5,"max_age_s":6,"swr_s":7})", std::nullopt},
      {"etag not a string", R"({"body":"B","etag":1,"fetched_at_ms":5,"max_age_s":6,"swr_s":7})", std::nullopt},
      {"repeated member", R"({"body":"B","body":"C","fetched_at_ms":5,"max_age_s":6,"swr_s":7})", std::nullopt},
      {"not JSON", "{\"body\":", std::nullopt},
      {"a string", "\"B\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_catalog_cache_file(c.text), c.want) << c.what;
}

TEST(CatalogFile, LoadRules) {
  // Held exactly as stored: white space and an entry the check would drop stay.
  const std::string stored_body = "{ \"entries\": [ 1, " + valid_entry("notes").dump() + " ] }";
  // Builds a file text with fetched_at_ms 42 and the given body, tag and lifetimes.
  const auto file = [&](const json& body, const json& etag, std::uint64_t max_age, std::uint64_t swr) {
    return to_compact(ordered_json{{"body", body}, {"etag", etag}, {"fetched_at_ms", 42},
                                   {"max_age_s", max_age}, {"swr_s", swr}});
  };
  // Lifetimes above the caps in the file come back capped: 999999 becomes 86400 and 99999999
  // becomes 604800.
  CatalogCache loaded = load_catalog_cache(file(stored_body, "\"t\"", 999999, 99999999), kDomain);
  EXPECT_EQ(loaded.body, stored_body);
  EXPECT_EQ(loaded.etag, "\"t\"");
  EXPECT_EQ(loaded.fetched_at_ms, 42u);
  EXPECT_EQ(loaded.max_age_s, kMaxMaxAgeS);
  EXPECT_EQ(loaded.swr_s, kMaxSwrS);

  const CatalogCache empty;
  struct Case {
    const char* what;
    std::string text;
  } refused[] = {
      {"bad etag", file(stored_body, "t", 1, 1)},
      {"no body", file(nullptr, "\"t\"", 1, 1)},
      {"body without entries", file("{\"apps\":[]}", nullptr, 1, 1)},
      {"body not JSON", file("{", nullptr, 1, 1)},
      {"body too large", file("{\"entries\":[],\"p\":\"" + std::string(kMaxCatalogBodyBytes, 'x') + "\"}", nullptr, 1, 1)},
      {"not a record", "[]"},
      {"empty file", ""},
  };
  for (const auto& c : refused) EXPECT_EQ(load_catalog_cache(c.text, kDomain), empty) << c.what;
  // Only the verdict counts: entries that this host's apps' domain would drop stay held.
  const std::string notes_body = body_of(json::array({valid_entry("notes")}));
  // Under "other.example", the notes icon fails the entry check, but the body is still held,
  // because only body-level errors discard a stored record.
  EXPECT_EQ(load_catalog_cache(file(notes_body, nullptr, 1, 1), "other.example").body, notes_body);
}

TEST(CatalogAnswer, Decode) {
  struct Case {
    const char* what;
    json in;
    bool ok;
  } cases[] = {
      {"minimal", {{"status", 200}, {"body", "{}"}}, true},
      {"all members and an extra", {{"status", 304}, {"etag", "\"e\""}, {"cacheControl", "max-age=5"}, {"body", ""}, {"x", 1}}, true},
      {"nulls", {{"status", 200}, {"etag", nullptr}, {"cacheControl", nullptr}, {"body", ""}}, true},
      {"status 65535", {{"status", 65535}, {"body", ""}}, true},
      {"status 65536", {{"status", 65536}, {"body", ""}}, false},
      {"status negative", {{"status", -1}, {"body", ""}}, false},
      {"status fractional", {{"status", 200.5}, {"body", ""}}, false},
      {"status text", {{"status", "200"}, {"body", ""}}, false},
      {"no status", {{"body", ""}}, false},
      {"no body", {{"status", 200}}, false},
      {"body null", {{"status", 200}, {"body", nullptr}}, false},
      {"etag number", {{"status", 200}, {"etag", 1}, {"body", ""}}, false},
      {"cacheControl array", {{"status", 200}, {"cacheControl", json::array()}, {"body", ""}}, false},
      {"not an object", json::array({200, ""}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_catalog_answer(c.in).ok(), c.ok) << c.what;
  const auto a = decode_catalog_answer({{"status", 304}, {"etag", "\"e\""}, {"cacheControl", nullptr}, {"body", "B"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 304);
  EXPECT_EQ(a->etag, "\"e\"");
  EXPECT_EQ(a->cache_control, std::nullopt);
  EXPECT_EQ(a->body, "B");
}

// Parameters run status, body, tag, header for short calls, while the struct holds the body last.
CatalogAnswer answer(std::uint16_t status, std::string body = "", std::optional<std::string> etag = std::nullopt,
                     std::optional<std::string> cache_control = std::nullopt) {
  return CatalogAnswer{status, std::move(etag), std::move(cache_control), std::move(body)};
}

TEST(CatalogKeep, NewBodyThenConfirmation) {
  CatalogCache held;
  // Two entries share slug "a", so the kept body has one fewer entry and dropped is 1.
  const std::string body = body_of(json::array({valid_entry("a"), valid_entry("a"), valid_entry("b")}));
  auto r = apply_catalog_answer(held, answer(200, body, "\"v1\"", "max-age=300, stale-while-revalidate=600"),
                                1000, kDomain);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (CatalogKept{true, 1}));
  EXPECT_EQ(r->to_json().dump(), "{\"changed\":true,\"dropped\":1}");
  // The held body is the cleaned text, not the answer as sent.
  EXPECT_EQ(held.body, check_catalog_body(body, kDomain)->body);
  EXPECT_EQ(held.etag, "\"v1\"");
  EXPECT_EQ(held.fetched_at_ms, 1000u);
  EXPECT_EQ(held.max_age_s, 300u);
  EXPECT_EQ(held.swr_s, 600u);

  // 304: body and tag stay, time and lifetimes are replaced (no header: the defaults).
  const CatalogCache before = held;
  // The 304 carries "\"v2\"" and a body, and both are ignored.
  r = apply_catalog_answer(held, answer(304, "ignored", "\"v2\""), 2000, kDomain);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (CatalogKept{false, 0}));
  EXPECT_EQ(held.body, before.body);
  EXPECT_EQ(held.etag, "\"v1\"");
  EXPECT_EQ(held.fetched_at_ms, 2000u);
  EXPECT_EQ(held.max_age_s, 60u);
  EXPECT_EQ(held.swr_s, 0u);

  // A new body whose tag is not acceptable is kept without a tag; a clock before the epoch
  // counts as 0.
  r = apply_catalog_answer(held, answer(200, body_of(json::array()), "unquoted", "no-store"), -5, kDomain);
  ASSERT_TRUE(r);
  EXPECT_EQ(held.body, "{\"entries\":[]}");
  EXPECT_EQ(held.etag, std::nullopt);
  EXPECT_EQ(held.fetched_at_ms, 0u);
  EXPECT_EQ(held.max_age_s, 0u);
}

TEST(CatalogKeep, RefusalsChangeNothing) {
  CatalogCache kept;
  kept.body = "{\"entries\":[]}";
  kept.etag = "\"v1\"";
  kept.fetched_at_ms = 7;
  kept.max_age_s = 8;
  kept.swr_s = 9;
  struct Case {
    const char* what;
    CatalogCache held;
    CatalogAnswer in;
    std::string error;
  } cases[] = {
      {"304 with nothing held", CatalogCache{}, answer(304), "NothingCached"},
      {"404", kept, answer(404, "{\"entries\":[]}"), "Status(404)"},
      {"0", kept, answer(0), "Status(0)"},
      {"201", kept, answer(201, "{\"entries\":[]}"), "Status(201)"},
      {"not JSON", kept, answer(200, "<html>"), "NotJson"},
      {"bad shape", kept, answer(200, "[]"), "BadShape"},
      {"too large", kept, answer(200, std::string(kMaxCatalogBodyBytes + 1, ' ')), "TooLarge"},
  };
  for (auto& c : cases) {
    const CatalogCache before = c.held;
    const auto r = apply_catalog_answer(c.held, c.in, 99, kDomain);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.error) << c.what;
    // The record compares equal to its copy from before, so a refusal changed no held value.
    EXPECT_EQ(c.held, before) << c.what;
  }
}

class CatalogFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is unique per process and test, and is removed before and after each test so
    // leftovers from an earlier run cannot affect it.
    dir_ = fs::temp_directory_path() / ("pf-catalog-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CatalogFileOnDisk, KeptRecordComesBackAfterARestart) {
  const fs::path path = dir_ / std::string(kCatalogCacheFileName);
  // A missing file loads as the empty record.
  EXPECT_EQ(load_catalog_cache_file(path, kDomain), CatalogCache{});  // missing file

  CatalogCache held;
  json e = valid_entry("notes");
  // A name with non-ASCII text, quotes and a backslash exercises escaping in the file.
  e["name"] = "Caf\u00e9 \"quoted\" \\ name";
  ASSERT_TRUE(apply_catalog_answer(held, answer(200, body_of(json::array({e})), "W/\"x\"", "max-age=5"), 123, kDomain));
  ASSERT_TRUE(write_atomically(path, catalog_cache_file_text(held)));
  // The atomic write leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(dir_ / "catalog-cache.tmp"));

  const CatalogCache restarted = load_catalog_cache_file(path, kDomain);
  // The reloaded record equals the held one in body, tag, time and lifetimes.
  EXPECT_EQ(restarted, held);
  EXPECT_EQ(catalog_cached_value(restarted), json(*held.body));
  EXPECT_EQ(catalog_cached_value(CatalogCache{}), json(nullptr));
}

TEST(CatalogLookup, FirstObjectWithTheSlug) {
  json first = valid_entry("notes");
  first["n"] = 1;
  json second = valid_entry("notes");
  second["n"] = 2;
  const std::string body = to_compact(json{
      {"entries", {7, {{"slug", 5}}, {{"name", "no slug"}}, valid_entry("other"), first, second}}});
  const auto hit = lookup_catalog_entry(body, "notes");
  EXPECT_TRUE(hit.has_entries);
  ASSERT_TRUE(hit.entry);
  // Of the two "notes" entries, the first one wins.
  EXPECT_EQ((*hit.entry)["n"], 1);

  struct Case {
    const char* what;
    std::string body;
    std::string slug;
    bool has_entries;
    bool found;
  } cases[] = {
      {"absent slug", body, "missing", true, false},
      {"byte-wise", body, "Notes", true, false},
      {"empty slug", body, "", true, false},
      {"not JSON", "{", "notes", false, false},
      {"not an object", "[]", "notes", false, false},
      {"entries not an array", "{\"entries\":{\"notes\":{}}}", "notes", false, false},
      {"empty entries", "{\"entries\":[]}", "notes", true, false},
  };
  for (const auto& c : cases) {
    const auto r = lookup_catalog_entry(c.body, c.slug);
    EXPECT_EQ(r.has_entries, c.has_entries) << c.what;
    EXPECT_EQ(r.entry.has_value(), c.found) << c.what;
  }

  CatalogCache held;
  EXPECT_FALSE(catalog_entry(held, "notes"));
  // A body set directly has no index, so catalog_entry finds the entry by parsing the body.
  held.body = body;
  ASSERT_TRUE(catalog_entry(held, "other"));
  EXPECT_EQ((*catalog_entry(held, "other"))["slug"], "other");
}

}  // namespace
}  // namespace plenfold
