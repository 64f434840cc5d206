#pragma once
#include <string_view>

namespace plenfold {

// An app slug: 1 to 63 bytes of a-z, 0-9 and "-", the first a letter or digit, the last
// not "-", never beginning with "xn--" (punycode labels would alias other names).
bool is_app_slug(std::string_view s);

// Slugs of the person's own apps begin with "u-".
inline bool is_user_app_slug(std::string_view s) { return s.substr(0, 2) == "u-" && is_app_slug(s); }

}  // namespace plenfold
