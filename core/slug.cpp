/*
 * Checks whether a text is an app slug by its length, its allowed characters, its hyphen ends and
 * the punycode prefix.
 */
#include "core/slug.hpp"

namespace plenfold {

bool is_app_slug(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  if (s.front() == '-' || s.back() == '-') return false;
  return s.substr(0, 4) != "xn--";
}

}  // namespace plenfold
