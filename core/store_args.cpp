/*
 * Plain predicates for store and ads command arguments, each checking only length and character
 * set or comparing against fixed words. None of them trims, case-folds or parses numbers.
 */
#include "core/store_args.hpp"

#include <algorithm>

namespace plenfold {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_product_id(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '.'; });
}

bool is_store_item_kind(std::string_view s) { return s == "subs" || s == "inapp"; }

bool is_base_plan(std::string_view s) { return s == "month" || s == "year"; }

bool is_store_user_id(std::string_view s) {
  // Hyphen positions are not checked, so any 36-character mix of hex digits and "-" passes.
  return s.size() == 36 && std::all_of(s.begin(), s.end(), [](char c) { return is_hex(c) || c == '-'; });
}

bool is_transaction_id(std::string_view s) {
  // The value is checked as text only, so leading zeros pass and 20 nines are never converted.
  return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), is_digit);
}

}  // namespace plenfold
