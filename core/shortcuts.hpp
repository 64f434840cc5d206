#pragma once
// Pinned shortcuts and app icons: what counts as an app's icon, the shortcut's name and file
// names, the file texts (a Windows Internet shortcut, a freedesktop desktop entry), the icon
// file that wraps one PNG, and the test whether an existing file is an app's own shortcut.
// Pure rules: the host picks folders and writes the files.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenfold {

// An icon answer's body is 8 to 358,400 bytes.
inline constexpr std::size_t kIconMinBytes = 8;
inline constexpr std::size_t kIconMaxBytes = 358400;
// A shortcut name keeps at most this many characters; a longer display name is refused.
inline constexpr std::size_t kShortcutNameMax = 60;
// A file bigger than this is never taken for an own shortcut.
inline constexpr std::size_t kOwnShortcutMaxBytes = 65536;
// The suffix of the second file name tried when a stranger's file holds the first.
inline constexpr std::string_view kSecondNameSuffix = " (Plenfold)";

// Whether an icon answer is usable: a 2xx status and 8 to 358,400 bytes that begin with the
// PNG signature.
bool is_usable_icon(int status, std::string_view body);

// A desktop entry value of the string type (backslash, newline, tab, carriage return escaped).
std::string desktop_string(std::string_view text);
// One argument of a desktop entry's Exec key: "%" doubled, quoted when it holds a reserved
// character, then escaped for the key's string type.
std::string desktop_exec_argument(std::string_view arg);

// From a web app manifest's text: the src of the first `icons` entry whose src begins with
// "/icons/" and ends with ".png", whose sizes is exactly "192x192" and whose purpose lists
// "any". Nothing when the text is not such a manifest or no entry fits.
std::optional<std::string> manifest_icon_path(std::string_view manifest);

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PngSize&) const = default;
};
// The width and height in a PNG's IHDR chunk; nothing when the bytes hold none.
std::optional<PngSize> png_size(std::string_view png);

// A Windows icon file wrapping one PNG of at most 256 x 256 (its IHDR's size); nothing for a
// larger or unreadable PNG.
std::optional<std::string> ico_of_png(std::string_view png);

// Whether the launcher's display name may be pinned: not empty after trimming white space, at
// most 60 characters, no control character.
bool is_pin_name(std::string_view name);

// The shortcut name made from a display name (characters a file name cannot hold and
// direction marks become spaces, white space collapsed, 60 characters kept, dots and spaces
// trimmed); the slug when nothing is left or the name is a Windows device name.
std::string shortcut_name(std::string_view name, std::string_view slug);

// The two file names tried in each folder: name + "." + extension, then name + " (Plenfold)"
// + "." + extension.
std::array<std::string, 2> shortcut_file_names(std::string_view name, std::string_view extension);

// The link that opens the app in the shell.
std::string open_link(std::string_view slug);

// UTF-7 (RFC 2152) of a UTF-8 text: "+" written "+-"; every other printable ASCII character
// but backslash and "~" written as it is; the rest base64-encoded in runs.
std::string utf7_encode(std::string_view utf8);

// The Internet shortcut's text (CR LF lines). Icon lines name the icon file; a path outside
// ASCII goes in a second section in UTF-7; none without a path or for a path holding a control
// character.
std::string url_shortcut_text(std::string_view slug, const std::optional<std::string>& icon_path);

// A desktop entry that starts `program` with the app's open link, its icon the PNG at
// `icon_path` (left out without one or for a path holding a control character).
std::string desktop_shortcut_text(std::string_view name, std::string_view program, std::string_view slug,
                                  const std::optional<std::string>& icon_path);

// Whether a file's text is the app's own shortcut: one of its lines (split at line feeds, a
// carriage return before the line feed removed) ends with the app's open link. The caller
// checks that the file is a regular file under 65,536 bytes.
bool is_own_shortcut_text(std::string_view text, std::string_view slug);

}  // namespace plenfold
