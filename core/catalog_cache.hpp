#pragma once
// The kept catalog answer: the last good catalog body with its entity tag and freshness,
// the checks a body passes before it is kept, its file "catalog-cache.json", and the
// lookup of an entry by slug.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace plenfold {

struct CatalogIndex;

inline constexpr std::size_t kMaxCatalogBodyBytes = 2097152;  // 2 MiB
inline constexpr std::size_t kMaxCatalogEntries = 1000;
// Nesting deeper than this is refused before the body is written out again: the writer
// recurses once per level.
inline constexpr std::size_t kMaxCatalogDepth = 128;
inline constexpr std::uint64_t kDefaultMaxAgeS = 60;
inline constexpr std::uint64_t kMaxMaxAgeS = 86400;
inline constexpr std::uint64_t kMaxSwrS = 604800;
// A stored body is at most 2 MiB; even fully \u-escaped its file stays below this.
inline constexpr std::size_t kMaxCatalogCacheFileBytes = 16u << 20;
inline constexpr std::string_view kCatalogCacheFileName = "catalog-cache.json";

struct CacheLifetimes {
  std::uint64_t max_age_s = kDefaultMaxAgeS;
  std::uint64_t swr_s = 0;
  bool operator==(const CacheLifetimes&) const = default;
};

// Freshness from a Cache-Control header value (nothing: no header).
CacheLifetimes parse_cache_control(std::optional<std::string_view> header);

// An entity tag worth keeping: 2 to 256 printable ASCII bytes, quoted, optionally "W/".
bool check_etag(std::string_view tag);

// The per-entry check: slug, theme colour, icon on the app's own origin, name, installable.
bool check_catalog_entry(const json& entry, std::string_view apps_domain);
// The same on the five fields, once read as strings.
struct CatalogEntryFields {
  std::string_view slug, name, icon, theme_color, installable;
};
bool check_catalog_entry_fields(const CatalogEntryFields& fields, std::string_view apps_domain);

// Why an answer is refused, in this order of checks.
enum class CatalogErrorKind : std::uint8_t { kTooLarge, kNotJson, kBadShape, kNothingCached, kStatus };

struct CatalogError {
  CatalogErrorKind kind;
  std::uint16_t status = 0;  // kStatus only

  // "TooLarge", "NotJson", "BadShape", "NothingCached", or "Status(503)".
  std::string text() const;
  bool operator==(const CatalogError&) const = default;
};

struct CheckedCatalog {
  std::string body;           // compact, keys in byte order at every level
  std::uint64_t dropped = 0;  // entries removed by the check
};

// Bounds, parses and shapes a catalog body; keeps the first of each slug among the entries
// that pass the entry check, and writes the result out again.
Result<CheckedCatalog, CatalogError> check_catalog_body(std::string_view body, std::string_view apps_domain);

// The held record. Empty: no body, no tag, zeros.
struct CatalogCache {
  std::optional<std::string> body;
  std::optional<std::string> etag;
  std::uint64_t fetched_at_ms = 0;
  std::uint64_t max_age_s = 0;
  std::uint64_t swr_s = 0;
  // The app records of `body`, made by apply_catalog_answer and load_catalog_cache whenever
  // they set it. A body set any other way has no index (or one of another length) and is
  // looked up by parsing it.
  std::shared_ptr<const CatalogIndex> index;
  // The held values; the index only follows the body.
  bool operator==(const CatalogCache& o) const {
    return body == o.body && etag == o.etag && fetched_at_ms == o.fetched_at_ms && max_age_s == o.max_age_s &&
           swr_s == o.swr_s;
  }
};

// The file form: one compact object, members body, etag, fetched_at_ms, max_age_s, swr_s.
std::string catalog_cache_file_text(const CatalogCache& c);

// Reads the file form as written, or the same five values as an array; "body" and "etag"
// may be missing, other members are ignored. Nothing when the text has another shape.
std::optional<CatalogCache> parse_catalog_cache_file(std::string_view text);

// Start-up: the record a file's text gives, or the empty record. A body is held as stored
// when it passes the catalog check; a bad tag or body discards the whole file.
CatalogCache load_catalog_cache(std::string_view file_text, std::string_view apps_domain);
// The same from the file itself; a missing or unreadable file gives the empty record.
CatalogCache load_catalog_cache_file(const std::filesystem::path& path, std::string_view apps_domain);

// The argument of catalog_keep.
struct CatalogAnswer {
  std::uint16_t status = 0;
  std::optional<std::string> etag;
  std::optional<std::string> cache_control;
  std::string body;
};

// Decodes {"status": 0..65535, "etag"?: string|null, "cacheControl"?: string|null,
// "body": string}; other members are ignored. The error names the first bad member.
Result<CatalogAnswer> decode_catalog_answer(const json& answer);

struct CatalogKept {
  bool changed = false;       // a new body was kept (200), not confirmed (304)
  std::uint64_t dropped = 0;  // entries the check removed (0 for 304)
  json to_json() const { return json{{"changed", changed}, {"dropped", dropped}}; }
  bool operator==(const CatalogKept&) const = default;
};

// catalog_keep without the lock and the file: applies an answer to the held record at
// `now_ms` (Unix ms; before the epoch counts as 0). On success `held` is the new record;
// on error it is untouched.
Result<CatalogKept, CatalogError> apply_catalog_answer(CatalogCache& held, const CatalogAnswer& answer,
                                                       std::int64_t now_ms, std::string_view apps_domain);

// The answer of catalog_cached: the body as a JSON string, or null.
inline json catalog_cached_value(const CatalogCache& c) { return c.body ? json(*c.body) : json(nullptr); }

struct CatalogEntryLookup {
  bool has_entries = false;   // the body parsed to an object with an "entries" array
  std::optional<json> entry;  // the first element that is an object with that "slug"
};

// One JSON text and nothing else (a byte order mark is refused); nothing when it does not parse.
std::optional<json> parse_catalog_body(std::string_view text);

// Parses the body and finds the first entry whose "slug" is a string equal to `slug`.
CatalogEntryLookup lookup_catalog_entry(std::string_view body, std::string_view slug);
std::optional<json> catalog_entry(const CatalogCache& c, std::string_view slug);

}  // namespace plenfold
