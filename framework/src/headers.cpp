// Header lookup: names are matched without regard to ASCII case.
#include <string_view>

#include "core/text.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::fw {

std::optional<std::string> header(const Headers& headers, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const auto& [k, v] : headers) {
    if (ascii_lower(k) == wanted) return v;
  }
  return std::nullopt;
}

}  // namespace plenfold::fw
