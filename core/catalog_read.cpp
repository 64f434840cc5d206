#include "core/json_escape.hpp"
#include "core/catalog_read.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plenfold::catalog_read {

namespace dom = simdjson::dom;

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A text simdjson finds too deep (whether or not it counts the document itself as a level) is
// settled by the tree reader, whose own depth rule gives the verdict.
constexpr std::size_t kReaderDepth = kMaxCatalogDepth;

// One parser for every reading: its buffers are sized for the largest body once and kept, so
// a reading costs no fresh pages. A second reading at the same moment makes its own.
struct SharedParser {
  std::mutex mutex;
  dom::parser parser;
};

SharedParser& shared_parser() {
  static SharedParser p;
  return p;
}

// Runs `f` with a parser: the shared one when it is free, a new one otherwise.
template <class F>
auto with_parser(F&& f) {
  SharedParser& shared = shared_parser();
  std::unique_lock lock(shared.mutex, std::try_to_lock);
  if (lock.owns_lock()) return f(shared.parser);
  dom::parser own;
  return f(own);
}

bool parse(dom::parser& parser, std::string_view text, dom::element& root) {
  if (parser.capacity() < text.size() || parser.max_depth() != kReaderDepth) {
    if (parser.allocate(std::max(text.size(), kMaxCatalogBodyBytes + 1024), kReaderDepth) != simdjson::SUCCESS) {
      return false;
    }
  }
  return parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS;
}

// nlohmann reads "-0" as the integer 0 and "-0.0" as a float; simdjson reads both as -0.0.
bool is_negative_zero(double d) { return d == 0 && std::signbit(d); }

// The members of an object as nlohmann keeps them: in byte order, the last of a repeated key.
using Members = std::vector<std::pair<std::string_view, dom::element>>;

void sorted_members(dom::object obj, Members& out) {
  out.clear();
  for (dom::key_value_pair kv : obj) out.emplace_back(kv.key, kv.value);
  const auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
  // A body from a sorting writer is in order already: one comparison per member tells.
  bool ordered = true;
  for (std::size_t i = 1; i < out.size() && ordered; ++i) ordered = out[i - 1].first < out[i].first;
  if (ordered) return;
  // Objects are small: an insertion sort, stable, with no buffer of its own.
  for (std::size_t i = 1; i < out.size(); ++i) {
    auto item = out[i];
    std::size_t j = i;
    for (; j > 0 && before(item, out[j - 1]); --j) out[j] = out[j - 1];
    out[j] = item;
  }
  // Of a run of equal keys the last one stays.
  std::size_t w = 0;
  for (std::size_t r = 0; r < out.size(); ++r) {
    if (r + 1 < out.size() && out[r + 1].first == out[r].first) continue;
    out[w++] = out[r];
  }
  out.resize(w);
}

// Eight bytes at a time: a mask whose lowest set bit (if any) is the high bit of the first byte
// below 0x20, quote or backslash. Bits above the lowest may be set for bytes that are none of
// these, so only the lowest one is read.
std::uint64_t escape_mask(std::uint64_t w) {
  static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return ((w - kOnes * 0x20) & ~w & kHighs) | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\'));
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The same exactly: the high bit of every byte below 0x20, quote or backslash, and no other.
std::uint64_t exact_escape_mask(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;
  const auto zero_byte = [](std::uint64_t v) { return ~(((v & kLows) + kLows) | v | kLows); };
  return zero_byte(w & (kOnes * 0xE0)) | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\'));
}

// Writes the escape of `c` at `dst` (room for six bytes), as append_json_escape writes it; the
// number of bytes written.
std::size_t put_json_escape(char* dst, unsigned char c) {
  char second = 0;
  switch (c) {
    case '"': second = '"'; break;
    case '\\': second = '\\'; break;
    case '\b': second = 'b'; break;
    case '\t': second = 't'; break;
    case '\n': second = 'n'; break;
    case '\f': second = 'f'; break;
    case '\r': second = 'r'; break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(dst, esc, sizeof esc);
      return sizeof esc;
    }
  }
  dst[0] = '\\';
  dst[1] = second;
  return 2;
}

// The last value of a member, as nlohmann's object keeps it.
std::optional<dom::element> last_member(dom::object obj, std::string_view key) {
  std::optional<dom::element> found;
  for (dom::key_value_pair kv : obj) {
    if (kv.key == key) found = kv.value;
  }
  return found;
}

// Writes a value as nlohmann's compact writer does; false when it meets a value the two
// parsers read differently.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  bool value(dom::element e) {
    switch (e.type()) {
      case dom::element_type::OBJECT: return object(dom::object(e));
      case dom::element_type::ARRAY: {
        out_.push_back('[');
        bool first = true;
        const dom::array arr(e);
        for (dom::element v : arr) {
          if (!first) out_.push_back(',');
          first = false;
          if (!value(v)) return false;
        }
        out_.push_back(']');
        return true;
      }
      case dom::element_type::STRING: string(e.get_string().value_unsafe()); return true;
      case dom::element_type::INT64: return integer(e.get_int64().value_unsafe());
      case dom::element_type::UINT64: return integer(e.get_uint64().value_unsafe());
      case dom::element_type::DOUBLE: {
        const double d = e.get_double().value_unsafe();
        if (is_negative_zero(d)) return false;
        out_ += json(d).dump();
        return true;
      }
      case dom::element_type::BOOL: out_ += e.get_bool().value_unsafe() ? "true" : "false"; return true;
      case dom::element_type::NULL_VALUE: out_ += "null"; return true;
    }
    return false;
  }

  // An object whose member `replaced_key` is written by `replacement` instead.
  template <class F>
  bool object(dom::object obj, std::string_view replaced_key = {}, F* replacement = nullptr) {
    // One list of members per level, kept from object to object.
    if (depth_ == members_.size()) members_.emplace_back();
    Members& members = members_[depth_];
    sorted_members(obj, members);
    ++depth_;
    const bool ok = write_members(members, replaced_key, replacement);
    --depth_;
    return ok;
  }
  bool object(dom::object obj) { return object<bool()>(obj, {}, nullptr); }

  template <class F>
  bool write_members(const Members& members, std::string_view replaced_key, F* replacement) {
    out_.push_back('{');
    bool first = true;
    for (const auto& [k, v] : members) {
      if (!first) out_.push_back(',');
      first = false;
      string(k);
      out_.push_back(':');
      if (replacement && k == replaced_key) {
        if (!(*replacement)()) return false;
      } else if (!value(v)) {
        return false;
      }
    }
    out_.push_back('}');
    return true;
  }

  void string(std::string_view s) {
    if (s.size() >= kLongString) return long_string(s);
    out_.push_back('"');
    const char* p = s.data();
    const char* run = p;
    const char* const end = p + s.size();
    while (p != end) {
      // Plain runs are passed over eight bytes at a time; the first byte to escape is found
      // from the word's mask.
      if (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t mask = escape_mask(w);
        if (mask == 0) {
          p += 8;
          continue;
        }
        p += std::countr_zero(mask) / 8;
      } else if (!needs_escape(static_cast<unsigned char>(*p))) {
        ++p;
        continue;
      }
      out_.append(run, static_cast<std::size_t>(p - run));
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\') {
        const char esc[] = {'\\', static_cast<char>(c)};
        out_.append(esc, 2);
      } else {
        append_json_escape(out_, c);
      }
      run = ++p;
    }
    out_.append(run, static_cast<std::size_t>(end - run));
    out_.push_back('"');
  }

 private:
  static constexpr std::size_t kLongString = 64;

  // A long string (a whole body, in the file form) is written into room made ahead in the
  // output rather than appended run by run.
  void long_string(std::string_view s) {
    std::size_t at = out_.size();
    out_.resize(at + s.size() + s.size() / 4 + 64);
    out_[at++] = '"';
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p != end) {
      // Room for one word whose every byte is written as six.
      if (out_.size() - at < 64) out_.resize(out_.size() * 2);
      char* dst = out_.data() + at;
      if (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t mask = exact_escape_mask(w);
        if (mask == 0) {
          std::memcpy(dst, p, 8);
          at += 8;
          p += 8;
          continue;
        }
        for (unsigned i = 0; i < 8; ++i) {
          const auto c = static_cast<unsigned char>(p[i]);
          if ((mask >> (8 * i + 7)) & 1u) {
            at += put_json_escape(out_.data() + at, c);
          } else {
            out_[at++] = static_cast<char>(c);
          }
        }
        p += 8;
        continue;
      }
      const auto c = static_cast<unsigned char>(*p++);
      if (needs_escape(c)) {
        at += put_json_escape(dst, c);
      } else {
        *dst = static_cast<char>(c);
        ++at;
      }
    }
    if (out_.size() - at < 1) out_.resize(out_.size() + 1);
    out_[at++] = '"';
    out_.resize(at);
  }

  template <class T>
  bool integer(T v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    return true;
  }
  std::string& out_;
  std::vector<Members> members_;
  std::size_t depth_ = 0;
};

// The value as nlohmann's parser gives it; false when the two parsers read it differently.
bool to_json(dom::element e, json& out) {
  switch (e.type()) {
    case dom::element_type::OBJECT: {
      out = json::object();
      const dom::object obj(e);
      for (dom::key_value_pair kv : obj) {
        json v;
        if (!to_json(kv.value, v)) return false;
        out[std::string(kv.key)] = std::move(v);  // a repeated key: the last one stays
      }
      return true;
    }
    case dom::element_type::ARRAY: {
      out = json::array();
      const dom::array arr(e);
      for (dom::element v : arr) {
        json item;
        if (!to_json(v, item)) return false;
        out.push_back(std::move(item));
      }
      return true;
    }
    case dom::element_type::STRING: out = std::string(e.get_string().value_unsafe()); return true;
    case dom::element_type::INT64: {
      // nlohmann keeps a number without a sign as unsigned.
      const std::int64_t i = e.get_int64().value_unsafe();
      out = i >= 0 ? json(static_cast<std::uint64_t>(i)) : json(i);
      return true;
    }
    case dom::element_type::UINT64: out = e.get_uint64().value_unsafe(); return true;
    case dom::element_type::DOUBLE: {
      const double d = e.get_double().value_unsafe();
      if (is_negative_zero(d)) return false;
      out = d;
      return true;
    }
    case dom::element_type::BOOL: out = e.get_bool().value_unsafe(); return true;
    case dom::element_type::NULL_VALUE: out = nullptr; return true;
  }
  return false;
}

// The members of an entry that an app record is made from.
constexpr std::string_view kRecordMembers[] = {"name", "device", "installable", "category", "themeColor",
                                               "presentation"};

// The app record of an entry, as parse_presentation gives it for the whole entry; false when
// the two parsers read it differently.
bool record_of(dom::object entry, std::optional<AppRecord>& out) {
  json partial = json::object();
  for (dom::key_value_pair kv : entry) {
    if (std::find(std::begin(kRecordMembers), std::end(kRecordMembers), kv.key) == std::end(kRecordMembers)) continue;
    json v;
    if (!to_json(kv.value, v)) return false;
    partial[std::string(kv.key)] = std::move(v);
  }
  out = parse_presentation(partial);
  return true;
}

// An entry's five checked fields, each the last of its key; nothing when one is missing or not
// a string.
std::optional<CatalogEntryFields> entry_fields(dom::object entry) {
  std::optional<dom::element> slug, name, icon, theme, installable;
  for (dom::key_value_pair kv : entry) {
    const std::string_view k = kv.key;
    if (k == "slug") {
      slug = kv.value;
    } else if (k == "name") {
      name = kv.value;
    } else if (k == "icon") {
      icon = kv.value;
    } else if (k == "themeColor") {
      theme = kv.value;
    } else if (k == "installable") {
      installable = kv.value;
    }
  }
  CatalogEntryFields f;
  for (auto [el, dst] : {std::pair{&slug, &f.slug}, std::pair{&name, &f.name}, std::pair{&icon, &f.icon},
                         std::pair{&theme, &f.theme_color}, std::pair{&installable, &f.installable}}) {
    if (!*el || (*el)->get_string().get(*dst) != simdjson::SUCCESS) return std::nullopt;
  }
  return f;
}

std::optional<std::string_view> string_slug(dom::object entry) {
  const auto slug = last_member(entry, "slug");
  std::string_view s;
  if (!slug || slug->get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
  return s;
}

// Where each element of an "entries" array lies in the text: offset and size (an element that
// is not an object: nothing).
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

namespace od = simdjson::ondemand;

struct SharedOnDemand {
  std::mutex mutex;
  od::parser parser;
  std::string buffer;  // the text with the padding the parser reads past its end
};

SharedOnDemand& shared_on_demand() {
  static SharedOnDemand p;
  return p;
}

// The places of the elements of the top-level object's last "entries" member, when that is an
// array; false when it cannot tell. Only for a text the tree parser has accepted.
bool entry_spans_with(od::parser& parser, std::string& buffer, std::string_view text, Spans& spans) {
  buffer.assign(text);
  buffer.append(simdjson::SIMDJSON_PADDING, ' ');
  od::document doc;
  if (parser.iterate(simdjson::padded_string_view(buffer.data(), text.size(), buffer.size())).get(doc) !=
      simdjson::SUCCESS) {
    return false;
  }
  od::object top;
  if (doc.get_object().get(top) != simdjson::SUCCESS) return false;
  bool found = false;
  for (auto field : top) {
    std::string_view key;
    if (field.error() != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    if (key != "entries") continue;
    spans.clear();
    found = false;
    od::value v = field.value();
    od::json_type type;
    if (v.type().get(type) != simdjson::SUCCESS) return false;
    if (type != od::json_type::array) continue;
    od::array arr;
    if (v.get_array().get(arr) != simdjson::SUCCESS) return false;
    found = true;
    for (auto item : arr) {
      od::value el;
      od::json_type el_type;
      if (item.get(el) != simdjson::SUCCESS || el.type().get(el_type) != simdjson::SUCCESS) return false;
      if (el_type != od::json_type::object) {
        spans.emplace_back(0, 0);
        continue;
      }
      od::object obj;
      std::string_view raw;
      if (el.get_object().get(obj) != simdjson::SUCCESS || obj.raw_json().get(raw) != simdjson::SUCCESS) return false;
      spans.emplace_back(static_cast<std::size_t>(raw.data() - buffer.data()), raw.size());
    }
  }
  return found;
}

bool entry_spans(std::string_view text, Spans& spans) {
  spans.clear();
  SharedOnDemand& shared = shared_on_demand();
  std::unique_lock lock(shared.mutex, std::try_to_lock);
  if (lock.owns_lock()) return entry_spans_with(shared.parser, shared.buffer, text, spans);
  od::parser own;
  std::string buffer;
  return entry_spans_with(own, buffer, text, spans);
}

// Index every entry that is an object with a string slug, the first of each slug, by its place
// in `text`; false when the places cannot be told.
bool index_entries(dom::array entries, std::string_view text, CatalogIndex& index) {
  index.has_entries = true;
  Spans spans;
  if (!entry_spans(text, spans) || spans.size() != entries.size()) return false;
  std::size_t i = 0;
  for (dom::element e : entries) {
    const auto [offset, size] = spans[i++];
    dom::object obj;
    if (e.get_object().get(obj) != simdjson::SUCCESS) continue;
    const auto slug = string_slug(obj);
    if (!slug || size == 0) continue;
    index.add(std::string(*slug), offset, size);
  }
  return true;
}

std::optional<BodyReading> read_parsed(dom::element root, std::string_view body, std::string_view apps_domain,
                                       BodyMode mode) {
  BodyReading out;
  dom::object top;
  if (root.get_object().get(top) != simdjson::SUCCESS) {
    out.error = CatalogError{CatalogErrorKind::kBadShape};
    return out;
  }
  dom::array entries;
  const auto entries_el = last_member(top, "entries");
  if (!entries_el || entries_el->get_array().get(entries) != simdjson::SUCCESS || entries.size() > kMaxCatalogEntries) {
    out.error = CatalogError{CatalogErrorKind::kBadShape};
    return out;
  }

  // The first of several entries with one slug stays; a slug is taken only by an entry that
  // passed the check.
  std::vector<dom::object> kept;
  kept.reserve(entries.size());
  std::unordered_set<std::string_view> seen;
  std::size_t count = 0;
  for (dom::element e : entries) {
    ++count;
    dom::object obj;
    if (e.get_object().get(obj) != simdjson::SUCCESS) continue;
    const auto fields = entry_fields(obj);
    if (fields && check_catalog_entry_fields(*fields, apps_domain) && seen.insert(fields->slug).second) {
      kept.push_back(obj);
    }
  }
  out.dropped = count - kept.size();
  if (mode == BodyMode::kIndexAsGiven) {
    auto index = std::make_shared<CatalogIndex>();
    index->body_bytes = body.size();
    if (!index_entries(entries, body, *index)) return std::nullopt;
    out.index = std::move(index);
    return out;
  }

  out.cleaned.reserve(body.size() + 64);
  Writer w(out.cleaned);
  // Where each kept entry lands in the cleaned body.
  Spans spans;
  spans.reserve(kept.size());
  auto write_kept = [&]() {
    out.cleaned.push_back('[');
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) out.cleaned.push_back(',');
      const std::size_t start = out.cleaned.size();
      if (!w.object(kept[i])) return false;
      spans.emplace_back(start, out.cleaned.size() - start);
    }
    out.cleaned.push_back(']');
    return true;
  };
  if (!w.object(top, "entries", &write_kept)) return std::nullopt;
  if (mode == BodyMode::kCleanAndIndex) {
    // The cleaned body's entries are the kept ones, each with its own slug.
    auto index = std::make_shared<CatalogIndex>();
    index->body_bytes = out.cleaned.size();
    index->has_entries = true;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      index->add(std::string(*string_slug(kept[i])), spans[i].first, spans[i].second);
    }
    out.index = std::move(index);
  }
  return out;
}

}  // namespace

std::optional<BodyReading> read_body(std::string_view body, std::string_view apps_domain, BodyMode mode) {
  if (body.size() > kMaxCatalogBodyBytes) return std::nullopt;
  // Both readers refuse these before parsing; the tree reader says so.
  if (body.substr(0, kUtf8Bom.size()) == kUtf8Bom || body.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    return with_parser([&](dom::parser& parser) -> std::optional<BodyReading> {
      dom::element root;
      if (!parse(parser, body, root)) return std::nullopt;
      return read_parsed(root, body, apps_domain, mode);
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::shared_ptr<const CatalogIndex>> index_body(std::string_view body) {
  if (body.size() > kMaxCatalogBodyBytes) return std::nullopt;
  if (body.substr(0, kUtf8Bom.size()) == kUtf8Bom || body.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    return with_parser([&](dom::parser& parser) -> std::optional<std::shared_ptr<const CatalogIndex>> {
      dom::element root;
      if (!parse(parser, body, root)) return std::nullopt;
      auto index = std::make_shared<CatalogIndex>();
      index->body_bytes = body.size();
      dom::object top;
      dom::array entries;
      if (root.get_object().get(top) == simdjson::SUCCESS) {
        const auto el = last_member(top, "entries");
        if (el && el->get_array().get(entries) == simdjson::SUCCESS && !index_entries(entries, body, *index)) {
          return std::nullopt;
        }
      }
      return std::shared_ptr<const CatalogIndex>(std::move(index));
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::optional<AppRecord>> entry_record(std::string_view entry_text) {
  if (entry_text.size() > kMaxCatalogBodyBytes || entry_text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    return with_parser([&](dom::parser& parser) -> std::optional<std::optional<AppRecord>> {
      dom::element root;
      dom::object obj;
      if (!parse(parser, entry_text, root) || root.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
      std::optional<AppRecord> rec;
      if (!record_of(obj, rec)) return std::nullopt;
      return rec;
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool append_json_string(std::string& out, std::string_view s) {
  if (!simdjson::validate_utf8(s.data(), s.size())) return false;
  Writer(out).string(s);
  return true;
}

namespace {

// A string or null; false for any other value.
bool optional_string(std::optional<dom::element> e, std::optional<std::string>& out) {
  if (!e || e->is_null()) {
    out.reset();
    return true;
  }
  std::string_view s;
  if (e->get_string().get(s) != simdjson::SUCCESS) return false;
  out = std::string(s);
  return true;
}

enum class Number : std::uint8_t { kGood, kBad, kUnsure };

Number whole_number(std::optional<dom::element> e, std::uint64_t& out) {
  if (!e) return Number::kBad;
  switch (e->type()) {
    case dom::element_type::INT64: {
      const std::int64_t i = e->get_int64().value_unsafe();
      if (i < 0) return Number::kBad;
      out = static_cast<std::uint64_t>(i);
      return Number::kGood;
    }
    case dom::element_type::UINT64: out = e->get_uint64().value_unsafe(); return Number::kGood;
    // "-0" is an integer to nlohmann; any other float is refused by both.
    case dom::element_type::DOUBLE:
      return is_negative_zero(e->get_double().value_unsafe()) ? Number::kUnsure : Number::kBad;
    default: return Number::kBad;
  }
}

}  // namespace

std::optional<std::optional<CatalogCache>> read_file_text(std::string_view text) {
  if (text.size() > kMaxCatalogCacheFileBytes || text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    return with_parser([&](dom::parser& parser) -> std::optional<std::optional<CatalogCache>> {
      dom::element root;
      if (!parse(parser, text, root)) return std::nullopt;
      dom::object obj;
      // The array form and any member holding a container (where the strict reader looks for
      // repeated members) are left to the tree reader.
      if (root.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
      std::optional<dom::element> body, etag, fetched, max_age, swr;
      std::vector<std::string_view> keys;
      for (dom::key_value_pair kv : obj) {
        if (kv.value.is<dom::object>() || kv.value.is<dom::array>()) return std::nullopt;
        if (std::find(keys.begin(), keys.end(), kv.key) != keys.end()) return std::nullopt;
        keys.push_back(kv.key);
        if (kv.key == "body") body = kv.value;
        if (kv.key == "etag") etag = kv.value;
        if (kv.key == "fetched_at_ms") fetched = kv.value;
        if (kv.key == "max_age_s") max_age = kv.value;
        if (kv.key == "swr_s") swr = kv.value;
      }
      CatalogCache c;
      if (!optional_string(body, c.body) || !optional_string(etag, c.etag)) return std::optional<CatalogCache>();
      for (auto [el, dst] : {std::pair{fetched, &c.fetched_at_ms}, std::pair{max_age, &c.max_age_s},
                             std::pair{swr, &c.swr_s}}) {
        switch (whole_number(el, *dst)) {
          case Number::kGood: break;
          case Number::kBad: return std::optional<CatalogCache>();
          case Number::kUnsure: return std::nullopt;
        }
      }
      return std::optional<CatalogCache>(std::move(c));
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace plenfold::catalog_read
