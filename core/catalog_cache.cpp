/*
 * Checks, keeps and reloads the catalog answer, and finds entries in the kept body. An answer from
 * decode_catalog_answer goes to apply_catalog_answer. A 200 runs check_and_index, which bounds the
 * size and tries catalog_read::read_body first, falling back to check_body_as_tree when that
 * reader gives no verdict; the cleaned body, its index and an acceptable tag then replace the held
 * ones. A 304 only refreshes the time and lifetimes. catalog_cache_file_text writes the record,
 * and load_catalog_cache reads it back through parse_catalog_cache_file, rechecking the stored
 * body without changing it.
 */
#include "core/catalog_cache.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "core/catalog_index.hpp"
#include "core/catalog_read.hpp"
#include "core/files.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"

namespace plenfold {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// substr clamps to the string's length, so a string shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// An unsigned decimal number that fits 64 bits, with at most one leading "+".
std::optional<std::uint64_t> directive_number(std::string_view s) {
  // Only one "+" is removed, so "++1" still fails the digit loop below, as do "-1", "1 2" and an
  // empty value.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports out of range above 2^64-1: "18446744073709551615" parses,
  // "18446744073709551616" gives nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Whether containers nest deeper than `limit` (brackets inside strings do not count).
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  // Only brackets outside strings count. A closing bracket at depth 0 is ignored, so unbalanced
  // text never wraps the counter.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Open brackets are counted as they come, so the scan stops early. With a limit of 128, an
      // object holding 127 nested arrays reaches depth 128 and passes, while 128 arrays reach 129
      // and are refused.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// One JSON text, nothing else: the parser on its own would also skip a byte order mark.
std::optional<json> parse_body(std::string_view text) {
  if (starts_with(text, kUtf8Bom)) return std::nullopt;
  // The parser would stop at a zero byte and never read what follows it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    // With allow_exceptions false, a syntax error gives a discarded value rather than a throw. The
    // catch covers any exception the parser still raises.
    json v = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The pointer points into `obj` and is valid only while `obj` lives. It is null when the key is
// missing or holds another type.
const std::string* string_member(const json& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// A character below U+0020 or from U+007F to U+009F, in text a JSON parser has checked to be
// UTF-8: the byte itself, or 0xC2 followed by 0x80 to 0x9F.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080 to U+009F are encoded as 0xC2 0x80 to 0xC2 0x9F. For example, U+0085 arrives as the
    // bytes C2 85.
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_lower_hex_colour(std::string_view s) {
  // Exactly "#" and six lower-case hex digits, so "#a0b0c0" passes and "#A0B0C0" fails.
  if (s.size() != 7 || s[0] != '#') return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool icon_on_own_origin(std::string_view icon, std::string_view slug, std::string_view apps_domain) {
  std::string prefix = "https://";
  prefix.append(slug).append(".").append(apps_domain);
  if (icon.size() <= prefix.size() || !starts_with(icon, prefix) || icon[prefix.size()] != '/') return false;
  const std::string_view rest = icon.substr(prefix.size());
  // After the host, a backslash, query or fragment is refused, but non-ASCII path text is allowed.
  if (rest.find_first_of("\\?#") != std::string_view::npos) return false;
  return !has_control(rest);
}

// A string, or null / missing (nothing); any other type is an error.
bool optional_string(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_fields(const json* body, const json* etag, const json* fetched, const json* max_age, const json* swr,
                 CatalogCache& out) {
  // A missing body or etag is read as this null, so absence and null give the same empty optional.
  static const json kNull;
  // body and etag are written to `out` before the numbers are checked. On a false return `out` may
  // be half filled, and the callers discard it.
  if (!optional_string(body ? *body : kNull, out.body)) return false;
  if (!optional_string(etag ? *etag : kNull, out.etag)) return false;
  if (!fetched || !max_age || !swr) return false;
  // Each number must be an integer of at least 0 (test cases show -5, 5.5 and "5" refused).
  const auto f = uint_in_range(*fetched, 0);
  const auto m = uint_in_range(*max_age, 0);
  const auto s = uint_in_range(*swr, 0);
  if (!f || !m || !s) return false;
  out.fetched_at_ms = *f;
  out.max_age_s = *m;
  out.swr_s = *s;
  return true;
}

}  // namespace

CacheLifetimes parse_cache_control(std::optional<std::string_view> header) {
  // No header gives 60 s fresh and no stale window. An empty header also ends with these defaults,
  // since it matches no directive.
  if (!header) return {kDefaultMaxAgeS, 0};
  std::optional<std::uint64_t> max_age;
  std::optional<std::uint64_t> swr;
  constexpr std::string_view kMaxAge = "max-age=";
  constexpr std::string_view kSwr = "stale-while-revalidate=";
  for (std::string_view raw : split(*header, ',')) {
    // Each directive is trimmed and lower-cased before matching, so "Max-Age=120" and surrounding
    // tabs work, but "max-age = 5" does not.
    const std::string piece = ascii_lower(trim_space(raw));
    // A bare no-store or no-cache zeroes both lifetimes wherever it appears. "no-cache=..." with a
    // value does not match.
    if (piece == "no-store" || piece == "no-cache") return {0, 0};
    const std::string_view p = piece;
    if (starts_with(p, kMaxAge)) {
      // A later directive of the same name replaces an earlier one, even when it fails to parse.
      // So "max-age=120, max-age=x" ends with the default.
      max_age = directive_number(p.substr(kMaxAge.size()));
    } else if (starts_with(p, kSwr)) {
      swr = directive_number(p.substr(kSwr.size()));
    }
  }
  // Values are capped, so max-age=999999 gives 86400 and stale-while-revalidate=9999999 gives
  // 604800.
  return {max_age ? std::min(*max_age, kMaxMaxAgeS) : kDefaultMaxAgeS, swr ? std::min(*swr, kMaxSwrS) : 0};
}

bool check_etag(std::string_view tag) {
  // The bounds cover the whole tag, "W/" included: a quoted run of 254 bytes is 256 long and
  // passes.
  if (tag.size() < 2 || tag.size() > 256) return false;
  for (char c : tag) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) return false;
  }
  const std::string_view opaque = starts_with(tag, "W/") ? tag.substr(2) : tag;
  // The opaque part must be at least two bytes and start with a quote, and the tag must end with
  // one. So "W/\"" fails and "\"\"" passes. Only upper-case "W/" is removed.
  return opaque.size() >= 2 && opaque.front() == '"' && tag.back() == '"';
}

bool check_catalog_entry(const json& entry, std::string_view apps_domain) {
  if (!entry.is_object()) return false;
  const auto* slug = string_member(entry, "slug");
  const auto* name = string_member(entry, "name");
  const auto* icon = string_member(entry, "icon");
  const auto* theme = string_member(entry, "themeColor");
  const auto* installable = string_member(entry, "installable");
  // All five members must be strings; other members are allowed and kept.
  if (!slug || !name || !icon || !theme || !installable) return false;
  return check_catalog_entry_fields({*slug, *name, *icon, *theme, *installable}, apps_domain);
}

bool check_catalog_entry_fields(const CatalogEntryFields& f, std::string_view apps_domain) {
  // The slug is checked first, so icon_on_own_origin below builds its prefix only from an accepted
  // slug.
  if (!is_app_slug(f.slug) || !is_lower_hex_colour(f.theme_color)) return false;
  if (f.installable != "web" && f.installable != "browser" && f.installable != "standalone") return false;
  // "web" requires an empty icon; "browser" and "standalone" require an icon on the app's own
  // origin.
  if (f.installable == "web" ? !f.icon.empty() : !icon_on_own_origin(f.icon, f.slug, apps_domain)) return false;
  // The length limit is measured on the untrimmed name, so surrounding spaces count toward the 80.
  return !trim_space(f.name).empty() && utf8_length(f.name) <= 80 && !has_control(f.name);
}

std::string CatalogError::text() const {
  switch (kind) {
    case CatalogErrorKind::kTooLarge: return "TooLarge";
    case CatalogErrorKind::kNotJson: return "NotJson";
    case CatalogErrorKind::kBadShape: return "BadShape";
    case CatalogErrorKind::kNothingCached: return "NothingCached";
    case CatalogErrorKind::kStatus: return "Status(" + std::to_string(status) + ")";
  }
  // Reached only for a value outside the named kinds.
  return {};
}

namespace {

// The tree-building check, for whatever the quick reader leaves to it.
Result<CheckedCatalog, CatalogError> check_body_as_tree(std::string_view body, std::string_view apps_domain) {
  // The depth scan runs before parsing and is reported as NotJson, just like a parse failure.
  if (nests_deeper_than(body, kMaxCatalogDepth)) return fail(CatalogError{CatalogErrorKind::kNotJson});
  auto doc = parse_body(body);
  if (!doc) return fail(CatalogError{CatalogErrorKind::kNotJson});
  if (!doc->is_object()) return fail(CatalogError{CatalogErrorKind::kBadShape});
  const auto it = doc->find("entries");
  // More than kMaxCatalogEntries elements is a shape error, even when every element would be
  // dropped.
  if (it == doc->end() || !it->is_array() || it->size() > kMaxCatalogEntries) {
    return fail(CatalogError{CatalogErrorKind::kBadShape});
  }

  json kept = json::array();
  std::unordered_set<std::string> seen;
  for (auto& e : *it) {
    // The first of several entries with one slug stays; a slug is taken only by an entry
    // that passed the check.
    if (check_catalog_entry(e, apps_domain) && seen.insert(e["slug"].get<std::string>()).second) {
      kept.push_back(std::move(e));
    }
  }
  CheckedCatalog out;
  // Counted before the array is replaced, while it->size() is still the original count. For
  // example, 6 elements with 2 kept gives 4.
  out.dropped = it->size() - kept.size();
  *it = std::move(kept);
  out.body = to_compact(*doc);
  return out;
}

struct CheckedAndIndexed {
  CheckedCatalog checked;
  std::shared_ptr<const CatalogIndex> index;
};

Result<CheckedAndIndexed, CatalogError> check_and_index(std::string_view body, std::string_view apps_domain,
                                                        catalog_read::BodyMode mode) {
  // Size comes first, so oversized text is TooLarge even when it is not JSON.
  if (body.size() > kMaxCatalogBodyBytes) return fail(CatalogError{CatalogErrorKind::kTooLarge});
  if (auto quick = catalog_read::read_body(body, apps_domain, mode)) {
    // When the quick reader answers, its verdict is final, whether success or error.
    if (quick->error) return fail(*quick->error);
    return CheckedAndIndexed{{std::move(quick->cleaned), quick->dropped}, std::move(quick->index)};
  }
  auto checked = check_body_as_tree(body, apps_domain);
  if (!checked) return fail(checked.error());
  CheckedAndIndexed out{std::move(*checked), nullptr};
  // kCleanOnly builds no index. kCleanAndIndex indexes the cleaned text, and kIndexAsGiven indexes
  // the text as given, for a body kept unchanged.
  if (mode == catalog_read::BodyMode::kCleanAndIndex) out.index = index_catalog_body(out.checked.body);
  if (mode == catalog_read::BodyMode::kIndexAsGiven) out.index = index_catalog_body(body);
  return out;
}

}  // namespace

Result<CheckedCatalog, CatalogError> check_catalog_body(std::string_view body, std::string_view apps_domain) {
  auto r = check_and_index(body, apps_domain, catalog_read::BodyMode::kCleanOnly);
  if (!r) return fail(r.error());
  return std::move(r->checked);
}

std::string catalog_cache_file_text(const CatalogCache& c) {
  // Written by hand: a 2 MiB body is escaped straight into the text, not copied into a tree
  // first. Text that is not UTF-8 is left to the tree writer, which replaces it.
  std::string out;
  // The reserve is the body plus an eighth for escapes, and 128 bytes for the member names, tag
  // and numbers.
  out.reserve((c.body ? c.body->size() + c.body->size() / 8 : 0) + 128);
  const auto string_or_null = [&out](const std::optional<std::string>& s) {
    if (!s) {
      out += "null";
      return true;
    }
    // A false return (text the hand writer leaves to the tree writer) abandons the hand-built
    // text, and the tree below is written instead.
    return catalog_read::append_json_string(out, *s);
  };
  out += "{\"body\":";
  if (string_or_null(c.body)) {
    out += ",\"etag\":";
    if (string_or_null(c.etag)) {
      for (const auto& [key, value] : {std::pair{",\"fetched_at_ms\":", c.fetched_at_ms},
                                      std::pair{",\"max_age_s\":", c.max_age_s}, std::pair{",\"swr_s\":", c.swr_s}}) {
        out += key;
        out += std::to_string(value);
      }
      out += '}';
      return out;
    }
  }
  // ordered_json keeps insertion order, so this path writes the members in the same order as the
  // hand-written one.
  ordered_json o = ordered_json::object();
  o["body"] = c.body ? ordered_json(*c.body) : ordered_json(nullptr);
  o["etag"] = c.etag ? ordered_json(*c.etag) : ordered_json(nullptr);
  o["fetched_at_ms"] = c.fetched_at_ms;
  o["max_age_s"] = c.max_age_s;
  o["swr_s"] = c.swr_s;
  return to_compact(o);
}

std::optional<CatalogCache> parse_catalog_cache_file(std::string_view text) {
  // The quick reader is tried first. parse_strict is the fallback, and per the tests it refuses
  // repeated members.
  if (auto quick = catalog_read::read_file_text(text)) return std::move(*quick);
  auto parsed = parse_strict(text);
  if (!parsed) return std::nullopt;
  const json& v = *parsed;
  CatalogCache c;
  if (v.is_object()) {
    const auto member = [&](const char* key) -> const json* {
      const auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    if (!read_fields(member("body"), member("etag"), member("fetched_at_ms"), member("max_age_s"), member("swr_s"), c)) {
      return std::nullopt;
    }
    return c;
  }
  // The array form needs exactly five values in file order.
  if (v.is_array() && v.size() == 5) {
    if (!read_fields(&v[0], &v[1], &v[2], &v[3], &v[4], c)) return std::nullopt;
    return c;
  }
  return std::nullopt;
}

CatalogCache load_catalog_cache(std::string_view file_text, std::string_view apps_domain) {
  auto c = parse_catalog_cache_file(file_text);
  // A record without a body gives the empty record.
  if (!c || !c->body) return {};
  // A stored tag that is no longer acceptable discards the whole file, not just the tag.
  if (c->etag && !check_etag(*c->etag)) return {};
  // Only the verdict counts: the body is held exactly as stored.
  auto checked = check_and_index(*c->body, apps_domain, catalog_read::BodyMode::kIndexAsGiven);
  if (!checked) return {};
  // The file may hold lifetimes above the caps; they are cut down here, while fetched_at_ms is
  // kept as stored.
  c->max_age_s = std::min(c->max_age_s, kMaxMaxAgeS);
  c->swr_s = std::min(c->swr_s, kMaxSwrS);
  c->index = std::move(checked->index);
  return std::move(*c);
}

CatalogCache load_catalog_cache_file(const std::filesystem::path& path, std::string_view apps_domain) {
  // Reads at most kMaxCatalogCacheFileBytes; a failed read gives the empty record.
  auto text = read_file(path, kMaxCatalogCacheFileBytes);
  if (!text) return {};
  return load_catalog_cache(*text, apps_domain);
}

Result<CatalogAnswer> decode_catalog_answer(const json& answer) {
  if (!answer.is_object()) return fail("answer: expected an object, found " + json_type_name(answer));
  CatalogAnswer out;
  const auto status = answer.find("status");
  if (status == answer.end()) return fail("answer: missing member status");
  const auto code = uint_in_range(*status, 0, 65535);
  if (!code) return fail("answer.status: expected an integer from 0 to 65535");
  out.status = static_cast<std::uint16_t>(*code);
  // A missing member leaves the field empty, the same as null.
  for (const auto& [key, field] : {std::pair{"etag", &out.etag}, std::pair{"cacheControl", &out.cache_control}}) {
    const auto it = answer.find(key);
    if (it != answer.end() && !optional_string(*it, *field)) {
      return fail(std::string("answer.") + key + ": expected a string or null, found " + json_type_name(*it));
    }
  }
  const auto body = answer.find("body");
  if (body == answer.end()) return fail("answer: missing member body");
  if (!body->is_string()) return fail("answer.body: expected a string, found " + json_type_name(*body));
  out.body = body->get<std::string>();
  return out;
}

Result<CatalogKept, CatalogError> apply_catalog_answer(CatalogCache& held, const CatalogAnswer& answer,
                                                       std::int64_t now_ms, std::string_view apps_domain) {
  // Milliseconds before the epoch become 0, so the unsigned time never wraps.
  const std::uint64_t now = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms);
  CatalogKept kept;
  if (answer.status == 200) {
    // Nothing in `held` is assigned before this check, so a refusal leaves the record untouched.
    auto checked = check_and_index(answer.body, apps_domain, catalog_read::BodyMode::kCleanAndIndex);
    if (!checked) return fail(checked.error());
    held.index = std::move(checked->index);
    held.body = std::move(checked->checked.body);
    // An unacceptable tag clears the held tag instead of keeping the previous one.
    held.etag = answer.etag && check_etag(*answer.etag) ? answer.etag : std::nullopt;
    kept = {true, checked->checked.dropped};
  } else if (answer.status == 304) {
    // A 304 confirms the held body and tag; the answer's own tag and body are ignored.
    if (!held.body) return fail(CatalogError{CatalogErrorKind::kNothingCached});
    kept = {false, 0};
  } else {
    // Every other status is refused, 201 included.
    return fail(CatalogError{CatalogErrorKind::kStatus, answer.status});
  }
  // Both accepted statuses replace the time and lifetimes. With no Cache-Control header, the
  // lifetimes fall back to 60 and 0.
  held.fetched_at_ms = now;
  const auto lifetimes = parse_cache_control(answer.cache_control ? std::optional<std::string_view>(*answer.cache_control)
                                                                  : std::nullopt);
  held.max_age_s = lifetimes.max_age_s;
  held.swr_s = lifetimes.swr_s;
  return kept;
}

std::optional<json> parse_catalog_body(std::string_view text) { return parse_body(text); }

// has_entries is set even when the array is empty or nothing matches. The slug comparison is byte
// for byte, and non-object elements are skipped.
CatalogEntryLookup lookup_catalog_entry(std::string_view body, std::string_view slug) {
  CatalogEntryLookup out;
  auto doc = parse_body(body);
  if (!doc || !doc->is_object()) return out;
  const auto entries = doc->find("entries");
  if (entries == doc->end() || !entries->is_array()) return out;
  out.has_entries = true;
  for (auto& e : *entries) {
    if (!e.is_object()) continue;
    const auto* s = string_member(e, "slug");
    if (s && *s == slug) {
      // The entry is moved out of the local parse tree, which is dropped on return.
      out.entry = std::move(e);
      break;
    }
  }
  return out;
}

std::optional<json> catalog_entry(const CatalogCache& c, std::string_view slug) {
  if (!c.body) return std::nullopt;
  // The held index is not used here; the body is parsed on every call.
  return lookup_catalog_entry(*c.body, slug).entry;
}

}  // namespace plenfold
