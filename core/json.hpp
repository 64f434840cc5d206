#pragma once
// JSON helpers: compact answers with keys in byte order (nlohmann::json objects are
// sorted maps), records with a fixed member order (nlohmann::ordered_json), and a strict
// reader built on the SAX interface that refuses repeated members and deep nesting.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace plenfold {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings is replaced rather than thrown.
std::string to_compact(const json& v);
std::string to_compact(const ordered_json& v);

// The error of a parse or decode that ran out of memory (short enough to need no allocation).
inline constexpr const char* kOutOfMemory = "out of memory";

struct StrictOptions {
  std::size_t max_depth = 128;
  bool allow_repeated_members = false;
  // Longer texts are refused before any parsing.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// Parses exactly one JSON value (white space around it allowed). Texts over max_bytes,
// repeated members in any object and nesting deeper than max_depth are refused. Never
// throws: running out of memory while parsing is the error "out of memory".
Result<json> parse_strict(std::string_view text, StrictOptions opts = {});
Result<ordered_json> parse_strict_ordered(std::string_view text, StrictOptions opts = {});

// Lenient parse (duplicates: last wins, as nlohmann does), never throws; nothing when the
// text is not JSON or memory runs out.
std::optional<json> parse_lenient(std::string_view text);

// Member checks for records read field by field.
// True when every member of the object is one of `allowed`.
bool only_members(const json& obj, std::initializer_list<std::string_view> allowed);
// The first member not in `allowed`, if any.
std::optional<std::string> unknown_member(const json& obj, std::initializer_list<std::string_view> allowed);

// An integer in [lo, hi]; floats, booleans and out-of-range numbers give nothing.
std::optional<std::int64_t> int_in_range(const json& v, std::int64_t lo, std::int64_t hi);
std::optional<std::uint64_t> uint_in_range(const json& v, std::uint64_t lo,
                                           std::uint64_t hi = std::numeric_limits<std::uint64_t>::max());

// Type name for decoder messages ("a string", "an integer", ...).
std::string json_type_name(const json& v);

}  // namespace plenfold
