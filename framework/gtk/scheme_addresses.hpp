#pragma once
// Addresses of the framework's schemes: who may reach the command channel and the launcher's
// assets, command names from channel addresses, asset paths, and the program's own links among
// its arguments. Pure rules, no toolkit calls, so they are tested on their own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenfold::fw::gtk {

// A request to one of the framework's schemes is taken only when the page that sent it is
// the page the window shows: the Origin header must be present and name the origin of the
// webview's current address. Custom schemes get no CORS preflight, so this is the check.
bool origin_matches_page(std::optional<std::string_view> origin_header, std::string_view page_url);

// The launcher's assets are served only to a window that shows the asset origin; a request
// that names an Origin must name that origin too.
bool asset_request_allowed(std::optional<std::string_view> origin_header, std::string_view page_url,
                           std::string_view asset_origin);

// Decodes %XX escapes; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

// The command named by an address of the command channel, "ipc://localhost/<escaped name>"
// (a query or fragment is ignored). Nothing when the address is not of that form or the name
// is empty, longer than 256 bytes or not printable ASCII without spaces.
std::optional<std::string> ipc_command_of(std::string_view uri);

// The command client injected at document start into windows that may send commands:
// window.__PLENFOLD_IPC__.invoke(name, args) posts to the channel and answers a Promise that
// resolves with the parsed answer or rejects with the error text.
const std::string& ipc_client_script();

// The asset path to serve for a request path: "" and "/" mean "/index.html".
std::string asset_path(std::string_view request_path);

}  // namespace plenfold::fw::gtk
