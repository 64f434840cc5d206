#pragma once
// Whether an address is on one of the service's own origins (the launcher's fetches and its
// sign-in page go only there).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenfold {

// Whether the serialised origin of `url` is one of `origins`. An address that does not parse,
// or whose origin is opaque ("null"), never is.
bool is_service_address(std::string_view url, const std::vector<std::string>& origins);

// The address as it is to be sent: parsed once, its origin checked against `origins`, and
// serialised, so that whatever reads it next reaches the host that was checked. Nothing when
// it is not a service address.
std::optional<std::string> checked_service_address(std::string_view url, const std::vector<std::string>& origins);

}  // namespace plenfold
