#pragma once
// Address rules both backends apply alike, on the WHATWG parser of core/url.

#include <optional>
#include <string>
#include <string_view>

namespace plenfold::fw {

// The origin of an address with a host ("scheme://host[:port]" in lower case, a scheme's
// default port left out), also for the framework's own schemes, whose origin WebKit sends in
// Origin headers. Nothing for addresses without one: about:, data:, file:, blob:,
// javascript:, anything without a host, anything the parser refuses.
std::optional<std::string> origin_of(std::string_view url);

// The host of such an address in lower case (IPv6 with brackets); empty when there is none.
std::string host_of(std::string_view url);

// Whether a cookie stored for `cookie_domain` (a leading "." for a domain cookie) is sent to
// `host`. Both compare without regard to ASCII case.
bool cookie_domain_matches(std::string_view cookie_domain, std::string_view host);

}  // namespace plenfold::fw
