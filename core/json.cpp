#include "core/json.hpp"

#include <new>
#include <set>
#include <vector>

namespace plenfold {

std::string to_compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string to_compact(const ordered_json& v) {
  return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// Builds a DOM like nlohmann's own SAX DOM parser, refusing repeated members and nesting
// deeper than the limit.
template <class J>
class StrictSax {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit StrictSax(StrictOptions opts) : opts_(opts) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(std::move(v))); }
  bool binary(binary_t&) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) {
    if (!open()) return false;
    stack_.push_back(Frame{J::object(), {}, true});
    return true;
  }
  bool key(string_t& k) {
    auto& f = stack_.back();
    // The members read so far are already in the object being built.
    if (!opts_.allow_repeated_members && f.value.contains(k)) {
      return fail_with("repeated member \"" + k + "\"");
    }
    f.pending_key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (!open()) return false;
    stack_.push_back(Frame{J::array(), {}, false});
    return true;
  }
  bool end_array() { return close(); }

  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = std::string(ex.what()) + " (at byte " + std::to_string(pos) + ")";
    return false;
  }

  J take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    J value;
    string_t pending_key;
    bool is_object;
  };

  bool open() {
    if (stack_.size() >= opts_.max_depth) return fail_with("nesting deeper than " + std::to_string(opts_.max_depth));
    return true;
  }
  bool put(J v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    auto& f = stack_.back();
    if (f.is_object) {
      f.value[f.pending_key] = std::move(v);
    } else {
      f.value.push_back(std::move(v));
    }
    return true;
  }
  bool close() {
    J v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }
  bool fail_with(std::string e) {
    if (error_.empty()) error_ = std::move(e);
    return false;
  }

  StrictOptions opts_;
  std::vector<Frame> stack_;
  J root_;
  std::string error_;
};

template <class J>
Result<J> parse_strict_impl(std::string_view text, StrictOptions opts) {
  if (text.size() > opts.max_bytes) return fail("longer than " + std::to_string(opts.max_bytes) + " bytes");
  // The parser takes a zero byte for the end of the text, so whatever follows one would go
  // unread; JSON text never holds one (a string escapes it).
  if (text.find('\0') != std::string_view::npos) return fail("a zero byte in the text");
  try {
    StrictSax<J> sax(opts);
    if (!J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true)) {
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
    json v = json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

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
  return obj.is_object() && !unknown_member(obj, allowed);
}

std::optional<std::int64_t> int_in_range(const json& v, std::int64_t lo, std::int64_t hi) {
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
