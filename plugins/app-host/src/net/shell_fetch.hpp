#pragma once
// The launcher's one way onto the network: shell_fetch sends one HTTP request to one of the
// service's own origins and hands back status, headers and body. The rules it applies
// (which origins, which headers a page may not set, how long each kind of request may take)
// live here beside it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/service_address.hpp"
#include "lib/config.hpp"
#include "lib/context.hpp"
#include "plenfold/framework/http.hpp"

namespace plenfold::host {

// The most body a fetch hands back.
inline constexpr std::size_t kFetchMaxBody = 8388608;

// The four serialised origins a fetch may go to: web, API and their development servers.
std::vector<std::string> service_origins(const HostConfig& config);

// An HTTP method token: one or more token characters.
bool is_method_token(std::string_view method);

// The time limit of one fetch: 12 s for a refresh-token request, 120 s for deleting the
// account, 30 s for everything else.
std::int64_t fetch_time_limit_ms(std::string_view url, const std::string* body);

// Headers a page may not set (compared in lower case): host, origin, cookie, referer,
// content-length.
bool is_dropped_request_header(std::string_view name);

// A response header value made only of tab and visible ASCII (0x20 to 0x7E).
bool is_plain_header_value(std::string_view value);

// Registers shell_fetch.
void register_shell_fetch(HostContext& ctx);

}  // namespace plenfold::host
