/*
 * Wraps nlohmann::json with compact dumping that replaces bad UTF-8, a strict parse that drives a
 * StrictSax handler and turns every failure into a Result error, a lenient parse that answers
 * nothing on failure, and small member and integer-range checks. Both parses refuse text holding a
 * zero byte before parsing starts.
 */
#include "core/json.hpp"
#include "core/strict_sax.hpp"

#include <new>
#include <set>
#include <vector>

namespace plenfold {

std::string to_compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string to_compact(const ordered_json& v) {
  return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// Shared by the sorted and ordered variants; the byte limit and the zero-byte test run before the
// handler is built.
template <class J>
Result<J> parse_strict_impl(std::string_view text, StrictOptions opts) {
  if (text.size() > opts.max_bytes) return fail("longer than " + std::to_string(opts.max_bytes) + " bytes");
  // The parser takes a zero byte for the end of the text, so whatever follows one would go
  // unread; JSON text never holds one (a string escapes it).
  if (text.find('\0') != std::string_view::npos) return fail("a zero byte in the text");
  try {
    json_sax::StrictSax<J> sax(opts);
    // The final true asks for a strict parse, so text after the single value is an error rather
    // than ignored.
    if (!J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true)) {
      // Falls back to a generic message when the handler recorded none.
      return fail(sax.error().empty() ? std::string("not JSON") : sax.error());
    }
    return sax.take();
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace

Result<json> parse_strict(std::string_view text, StrictOptions opts) { return parse_strict_impl<json>(text, opts); }
Result<ordered_json> parse_strict_ordered(std::string_view text, StrictOptions opts) {
  return parse_strict_impl<ordered_json>(text, opts);
}

std::optional<json> parse_lenient(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;  // see parse_strict_impl
  try {
    // With exceptions off, a syntax error yields a discarded value instead of a throw.
    json v = json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Keys are visited in the object's order, which for json is byte order, so the answer is the
// smallest unknown key; a non-object, or an object whose keys are all allowed, gives nothing.
std::optional<std::string> unknown_member(const json& obj, std::initializer_list<std::string_view> allowed) {
  if (!obj.is_object()) return std::nullopt;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool found = false;
    for (auto a : allowed) found = found || it.key() == a;
    if (!found) return it.key();
  }
  return std::nullopt;
}

bool only_members(const json& obj, std::initializer_list<std::string_view> allowed) {
  // The object test is needed because unknown_member also answers nothing for non-objects.
  return obj.is_object() && !unknown_member(obj, allowed);
}

std::optional<std::int64_t> int_in_range(const json& v, std::int64_t lo, std::int64_t hi) {
  // The unsigned test must come first, since nlohmann's is_number_integer is also true for
  // unsigned values; 2^63 is refused even when hi is the int64 maximum.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    const auto i = static_cast<std::int64_t>(u);
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

// A negative integer is refused before the cast, so -1 never wraps to 2^64-1.
std::optional<std::uint64_t> uint_in_range(const json& v, std::uint64_t lo, std::uint64_t hi) {
  std::uint64_t u;
  if (v.is_number_unsigned()) {
    u = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) return std::nullopt;
    u = static_cast<std::uint64_t>(i);
  } else {
    return std::nullopt;
  }
  if (u < lo || u > hi) return std::nullopt;
  return u;
}

std::string json_type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a value";
  }
}

}  // namespace plenfold
