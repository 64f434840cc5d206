#include "core/service_address.hpp"

#include <algorithm>

#include "core/url.hpp"

namespace plenfold {

bool is_service_address(std::string_view url, const std::vector<std::string>& origins) {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  const std::string origin = parsed->origin();
  if (origin == "null") return false;
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

}  // namespace plenfold
