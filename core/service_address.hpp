#pragma once
// Whether an address is on one of the service's own origins (the launcher's fetches and its
// sign-in page go only there).

#include <string>
#include <string_view>
#include <vector>

namespace plenfold {

// Whether the serialised origin of `url` is one of `origins`. An address that does not parse,
// or whose origin is opaque ("null"), never is.
bool is_service_address(std::string_view url, const std::vector<std::string>& origins);

}  // namespace plenfold
