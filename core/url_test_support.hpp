#pragma once
// Shared by the URL tests: a readable name for a case in failure messages.

#include <cstdio>
#include <string>

namespace plenfold::url_testing {

// Control characters are escaped; bytes above 0x7f too when `escape_non_ascii` (generated
// inputs may be invalid UTF-8, which would garble the test log).
inline std::string printable(const std::string& s, bool escape_non_ascii) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || (escape_non_ascii && c >= 0x80)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace plenfold::url_testing
