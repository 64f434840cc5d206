// The quick catalog reader against nlohmann's reading of the same text: the same verdict, the
// same cleaned bytes and the same file record wherever the two parsers could part ways
// (repeated keys, key order, escapes, numbers, depth, bytes that are not JSON).
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "core/catalog_cache.hpp"
#include "core/catalog_index.hpp"
#include "core/json.hpp"
#include "core/user_apps.hpp"

namespace plenfold {
namespace {

constexpr std::string_view kDomain = "apps.plenfold.example";

// The check as nlohmann's tree gives it, written out from the rules.
Result<CheckedCatalog, CatalogError> reference_check(const std::string& body) {
  // The size bound is tested first, so an oversized body is kTooLarge even when it is not JSON;
  // the last check in EntryCountBoundAndSize depends on this.
  if (body.size() > kMaxCatalogBodyBytes) return fail(CatalogError{CatalogErrorKind::kTooLarge});
  // Brackets are counted only outside strings, so the 200 '[' inside a string value add no depth.
  // A closer at depth 0 is ignored, which keeps the unsigned depth from wrapping on text such as
  // "]".
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : body) {
    if (in_string) {
      // The character after a backslash is skipped, so \" inside a string does not end it.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  // Too deep is reported as kNotJson before any parse. With the body wrapped in an object,
  // nested(kMaxCatalogDepth - 1) reaches exactly kMaxCatalogDepth and passes, while
  // nested(kMaxCatalogDepth) reaches one more and fails.
  if (deepest > kMaxCatalogDepth) return fail(CatalogError{CatalogErrorKind::kNotJson});
  auto doc = parse_catalog_body(body);
  if (!doc) return fail(CatalogError{CatalogErrorKind::kNotJson});
  // The shape needed is an object whose "entries" is an array of at most kMaxCatalogEntries
  // elements. Anything else, including "[]" or "entries" as an object, is kBadShape.
  if (!doc->is_object() || !doc->contains("entries") || !(*doc)["entries"].is_array() ||
      (*doc)["entries"].size() > kMaxCatalogEntries) {
    return fail(CatalogError{CatalogErrorKind::kBadShape});
  }
  json kept = json::array();
  std::unordered_set<std::string> seen;
  // The && short-circuits, so "slug" is read only from entries that passed check_catalog_entry.
  // The set keeps just the first entry with each slug, and later entries with that slug are
  // dropped.
  for (const auto& e : (*doc)["entries"]) {
    if (check_catalog_entry(e, kDomain) && seen.insert(e["slug"].get<std::string>()).second) kept.push_back(e);
  }
  CheckedCatalog out;
  // dropped counts every element not kept. Two copies of one passing entry plus five failing
  // elements would give 7 - 1 = 6.
  out.dropped = (*doc)["entries"].size() - kept.size();
  (*doc)["entries"] = kept;
  // Only the entries array is replaced; all other keys stay and are written compactly as nlohmann
  // writes them.
  out.body = to_compact(*doc);
  return out;
}

// kNotes has an icon under kDomain; kTasks gives its keys in another order and an empty icon, so
// key order and empty strings reach both readers.
const std::string kNotes =
    R"({"slug":"notes","name":"Notes","icon":"https://notes.apps.plenfold.example/i.png","themeColor":"#a0b0c0","installable":"standalone"})";
const std::string kTasks =
    R"({"installable":"web","themeColor":"#000000","slug":"tasks","name":"Tasks","icon":""})";

// The result is an empty array nested that many levels deep, e.g. nested(3) is "[[[]]]".
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Each body must get the same outcome from check_catalog_body as from reference_check: either the
// same error, or the same cleaned bytes and the same dropped count.
TEST(CatalogRead, SameVerdictAndBytesAsTheTreeReader) {
  const std::string bodies[] = {
      // Key order, white space and repeated keys (the last one counts, at every level).
      R"({"version":7,"entries":[)" + kNotes + "," + kTasks + "]}",
      " {\n\t\"entries\" : [ " + kNotes + " ] ,\r\n \"a\" : 1 } ",
      R"({"entries":"x","entries":[)" + kNotes + "]}",
      R"({"entries":[)" + kNotes + R"(],"entries":"x"})",
      R"({"entries":[{"slug":"bad slug","slug":"notes","name":"Notes","icon":"https://notes.apps.plenfold.example/i.png","themeColor":"#a0b0c0","installable":"standalone","z":{"b":1,"a":2,"b":3}}]})",
      R"({"entries":[{"slug":"notes","name":"Notes","icon":"https://notes.apps.plenfold.example/i.png","themeColor":"#a0b0c0","installable":"standalone","slug":5}]})",
      // Duplicate slugs, elements that are not objects, entries that fail the check.
      R"({"entries":[)" + kNotes + "," + kNotes + R"(,1,"x",null,[],{"slug":"a"}]})",
      // Escapes in and out: \u forms, \/, control characters, quotes, non-ASCII text.
      R"({"entries":[],"t":"\u00e9\/\"\\\b\f\n\r\t\u0001\u001f\u007f\u0080 é 😀 \ud83d\ude00"})",
      R"({"entries":[],"k\u0000":"a","\u00e9":1,"e":2,"~":3,"":4})",
      // Numbers as nlohmann writes them back.
      R"({"entries":[],"n":[0,-1,1.5,1e2,1E-7,0.1,123456789012345678,18446744073709551615,-9223372036854775808,2.5e308,1.7976931348623157e308,5e-324]})",
      R"({"entries":[],"n":-0})",
      R"({"entries":[],"n":-0.0})",
      R"({"entries":[],"n":[18446744073709551616,-9223372036854775809]})",
      R"({"entries":[],"n":1e400})",
      R"({"entries":[],"b":[true,false,null],"o":{},"a":[]})",
      // Depth at and past the limit.
      R"({"entries":[],"d":)" + nested(kMaxCatalogDepth - 1) + "}",
      R"({"entries":[],"d":)" + nested(kMaxCatalogDepth) + "}",
      "{\"entries\":[],\"d\":\"" + std::string(200, '[') + "\"}",
      // Not JSON, or not the right shape.
      "", " ", "{", "[]", "null", "\"entries\"", "{\"entries\":[]} x", "{\"entries\":[],}",
      "\xEF\xBB\xBF{\"entries\":[]}", std::string("{\"entries\":[]}\0", 15), "{\"entries\":[],\"s\":\"\xff\"}",
      "{\"entries\":[],\"s\":\"\\ud800\"}", "{\"entries\":[],\"s\":\"a\tb\"}", "{\"entries\":[],\"n\":01}",
      R"({"entries":{}})", R"({"entry":[]})",
  };
  for (const auto& body : bodies) {
    const auto want = reference_check(body);
    const auto got = check_catalog_body(body, kDomain);
    // ASSERT rather than EXPECT, so a differing outcome stops before error() or the body is read
    // from the wrong alternative.
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want)) << body;
    if (!want) {
      EXPECT_EQ(got.error(), want.error()) << body;
      continue;
    }
    EXPECT_EQ(got->body, want->body) << body;
    EXPECT_EQ(got->dropped, want->dropped) << body;
  }
}

TEST(CatalogRead, EntryCountBoundAndSize) {
  // The body holds n empty objects, once with n at the entry bound and once with n one past it,
  // where the shape check fails.
  for (const std::size_t n : {kMaxCatalogEntries, kMaxCatalogEntries + 1}) {
    std::string body = R"({"entries":[)";
    for (std::size_t i = 0; i < n; ++i) body += (i ? ",{}" : "{}");
    body += "]}";
    const auto want = reference_check(body);
    const auto got = check_catalog_body(body, kDomain);
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want)) << n;
    if (want) {
      EXPECT_EQ(got->dropped, want->dropped);
    } else {
      EXPECT_EQ(got.error(), want.error());
    }
  }
  // Exactly at the byte bound it is read; one more byte is too large.
  std::string body = R"({"entries":[],"p":")";
  // The prefix is 19 bytes, and 2 more are left for the closing quote and brace, so the filler is
  // kMaxCatalogBodyBytes - 21 bytes and the total lands exactly on the bound.
  body += std::string(kMaxCatalogBodyBytes - body.size() - 2, 'p') + "\"}";
  ASSERT_EQ(body.size(), kMaxCatalogBodyBytes);
  EXPECT_TRUE(check_catalog_body(body, kDomain));
  // A trailing space is still valid JSON, so only the byte bound can reject this body.
  EXPECT_EQ(check_catalog_body(body + " ", kDomain).error(), CatalogError{CatalogErrorKind::kTooLarge});
}

TEST(CatalogRead, FileFormsReadAsTheStrictReaderReadsThem) {
  // text is the file's contents; usable is whether parse_catalog_cache_file gives a record;
  // fetched is the fetched_at_ms expected when it does.
  struct Case {
    std::string text;
    bool usable;
    std::uint64_t fetched = 0;
  };
  // Both the object form and the five-element array form read, with or without a leading BOM, and
  // -0 reads as 0. A file is unusable for a repeated key at any depth, a fetched_at_ms that is
  // fractional, negative or past the uint64 range, a missing field, a wrongly typed body or etag,
  // truncated text, or a bare number.
  const Case cases[] = {
      {R"({"body":"b","etag":null,"fetched_at_ms":5,"max_age_s":1,"swr_s":2})", true, 5},
      {R"({"fetched_at_ms":5,"max_age_s":1,"swr_s":2,"other":{"x":[1,{}]}})", true, 5},
      {R"({"fetched_at_ms":-0,"max_age_s":1,"swr_s":2})", true, 0},
      {R"({"fetched_at_ms":18446744073709551615,"max_age_s":1,"swr_s":2})", true, 18446744073709551615ull},
      {R"(["b",null,7,1,2])", true, 7},
      {"\xEF\xBB\xBF{\"fetched_at_ms\":5,\"max_age_s\":1,\"swr_s\":2}", true, 5},
      {R"({"fetched_at_ms":5,"fetched_at_ms":5,"max_age_s":1,"swr_s":2})", false},
      {R"({"fetched_at_ms":5,"max_age_s":1,"swr_s":2,"other":{"x":1,"x":2}})", false},
      {R"({"fetched_at_ms":5.0,"max_age_s":1,"swr_s":2})", false},
      {R"({"fetched_at_ms":-1,"max_age_s":1,"swr_s":2})", false},
      {R"({"fetched_at_ms":18446744073709551616,"max_age_s":1,"swr_s":2})", false},
      {R"({"max_age_s":1,"swr_s":2})", false},
      {R"({"body":1,"fetched_at_ms":5,"max_age_s":1,"swr_s":2})", false},
      {R"({"etag":[],"fetched_at_ms":5,"max_age_s":1,"swr_s":2})", false},
      {"{\"fetched_at_ms\":5,\"max_age_s\":1,\"swr_s\":2", false},
      {"7", false},
  };
  for (const auto& c : cases) {
    const auto got = parse_catalog_cache_file(c.text);
    ASSERT_EQ(got.has_value(), c.usable) << c.text;
    if (c.usable) {
      EXPECT_EQ(got->fetched_at_ms, c.fetched) << c.text;
    }
  }
  // Escapes in body and etag are decoded, and the etag's own quotes are kept.
  const auto full = parse_catalog_cache_file(R"({"body":"a\u00e9\"","etag":"\"v\"","fetched_at_ms":5,"max_age_s":1,"swr_s":2})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->body, std::optional<std::string>("a\u00e9\""));
  EXPECT_EQ(full->etag, std::optional<std::string>("\"v\""));
}

TEST(CatalogRead, LoadedBodyIsHeldAsStoredAndIndexed) {
  // Stored out of order and with a repeated slug: held byte for byte, looked up as the tree
  // reader would.
  const std::string body = R"({"z":1,"entries":[)" + kTasks + "," + kNotes + ",{\"slug\":\"tasks\",\"name\":\"Other\"}]}";
  // The cache goes through catalog_cache_file_text and back through load_catalog_cache. The body
  // must come back as stored, not cleaned, and lookups through its index must match lookups by
  // parsing, for a repeated slug, a single one and an absent one.
  CatalogCache c;
  c.body = body;
  c.fetched_at_ms = 3;
  const CatalogCache loaded = load_catalog_cache(catalog_cache_file_text(c), kDomain);
  ASSERT_EQ(loaded.body, std::optional<std::string>(body));
  ASSERT_TRUE(loaded.index);
  for (const char* slug : {"tasks", "notes", "nope"}) {
    EXPECT_EQ(find_catalog_app(loaded, slug), find_catalog_app_by_parsing(loaded, slug)) << slug;
  }
}

}  // namespace
}  // namespace plenfold
