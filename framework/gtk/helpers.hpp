#pragma once
// Pure rules of the GTK backend: no toolkit calls, so they are tested on their own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "plenfold/framework/addresses.hpp"
#include "plenfold/framework/paths.hpp"

namespace plenfold::fw::gtk {

// --- accelerators -------------------------------------------------------------------------

// Turns menu accelerator text ("CmdOrCtrl+Shift+H", "F11", "Alt+Left", "CmdOrCtrl+Plus")
// into GTK's accelerator syntax ("<Control><Shift>h", "F11", "<Alt>Left", "<Control>plus").
// "CmdOrCtrl" is Ctrl on this desktop; "Cmd", "Super" and "Meta" are the Super key.
Result<std::string> gtk_accelerator(std::string_view text);

// --- addresses ------------------------------------------------------------------------------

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

// Links of the program's own scheme among the process arguments, in order.
std::vector<std::string> links_in_args(const std::vector<std::string>& args, std::string_view scheme);

// --- desktop files -----------------------------------------------------------------------------

// One argument of a desktop entry's Exec key: "%" doubled, quoted when it holds a reserved
// character, then escaped for the key's string type.
std::string desktop_exec_argument(std::string_view arg);
// A desktop entry value of the string type (backslash, newline, tab, carriage return escaped).
std::string desktop_string(std::string_view text);

// The start-at-login entry: starts `executable` with "--background".
std::string autostart_entry(std::string_view name, std::string_view executable, std::string_view icon);
// Whether an autostart entry's text starts the program: present, not Hidden and not disabled.
bool autostart_entry_enabled(std::string_view text);

// --- directories -------------------------------------------------------------------------------

// Where the single-instance socket lives: under $XDG_RUNTIME_DIR (absolute only), named after
// the identifier and the data directory so that profiles with their own data directory are
// separate instances; otherwise "instance.sock" in the data directory.
std::optional<std::filesystem::path> instance_socket_path(std::string_view identifier,
                                                          const std::optional<std::filesystem::path>& data_dir,
                                                          const EnvLookup& env);

// --- single-instance messages -------------------------------------------------------------------

// A second launch hands its arguments over as one message: "PFSI", a version byte (1), the
// argument count as a 32-bit big-endian number, then each argument as a 32-bit big-endian
// length and its bytes. The answer is the single byte 'k'.
inline constexpr std::size_t kMaxHandoverArgs = 256;
inline constexpr std::size_t kMaxHandoverArgBytes = 64 * 1024;
inline constexpr std::size_t kMaxHandoverBytes = 1024 * 1024;

Result<std::string> encode_handover(const std::vector<std::string>& args);

struct HandoverDecode {
  enum class State { Incomplete, Complete, Invalid } state = State::Incomplete;
  std::vector<std::string> args;  // when Complete
  std::string error;              // when Invalid
};
// Reads one message from the bytes received so far.
HandoverDecode decode_handover(std::string_view bytes);

}  // namespace plenfold::fw::gtk
