/*
 * Checks an address's origin against an allowed list and returns it re-serialised from that same
 * parse, so the text sent is exactly the one checked.
 */
#include "core/service_address.hpp"

#include <algorithm>

#include "core/url.hpp"

namespace plenfold {

std::optional<std::string> checked_service_address(std::string_view url, const std::vector<std::string>& origins) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  const std::string origin = parsed->origin();
  if (origin == "null" || std::find(origins.begin(), origins.end(), origin) == origins.end()) return std::nullopt;
  return parsed->href();
}

bool is_service_address(std::string_view url, const std::vector<std::string>& origins) {
  return checked_service_address(url, origins).has_value();
}

}  // namespace plenfold
