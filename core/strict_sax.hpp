#pragma once
// The SAX handler behind the strict JSON reader, for readers that feed it alongside their own
// handler in one pass over a text.

#include <string>
#include <vector>

#include "core/json.hpp"

namespace plenfold::json_sax {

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

}  // namespace plenfold::json_sax
