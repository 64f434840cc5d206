#pragma once
// Tool sessions: the launcher's DPoP-bound account turned into a web session for the tool
// windows. The host checks what is sent and where, asks the service's tool-session endpoint,
// stores the session cookie in the webview profile every window shares and reloads the tool
// windows; signing out deletes the cookie before anything is sent.

#include <string>
#include <string_view>

#include "lib/context.hpp"

namespace plenfold::host {

// The texts a failed exchange with the endpoint is reported with: "the site did not answer in
// time", "the site could not be reached", "the site's answer was cut short", "the site's answer
// was too large", otherwise the HTTP client's own description.
std::string transport_failure_text(std::string_view client_error);

// Registers tool_sign_in, tool_sign_out and tool_session_state.
void register_tool_sessions(HostContext& ctx);

}  // namespace plenfold::host
