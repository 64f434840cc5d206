#pragma once
// Diagnostics: single lines on the standard error stream, all written here. The host's lines
// begin "app-host: ", the launcher-update task's "launcher update: ", the self-update
// task's "updater: "; start-up and reminder lines have no prefix. Control characters in
// the text (which may carry a link, an argument or a file name from outside) are escaped, so
// one call is always one line.

#include <string>
#include <string_view>

namespace plenfold {

enum class DiagSource { kHost, kLauncherUpdate, kUpdater, kPlain };

// The prefix of a source's lines ("" for Plain).
std::string_view diag_prefix(DiagSource source);

// Control characters (U+0000 to U+001F, U+007F to U+009F) and the backslash written as
// escapes: \n, \r, \t, \\ and \xHH / \u00HH for the rest. Other bytes are kept.
std::string escape_controls(std::string_view text);

// The line as written: prefix, escaped text, newline.
std::string diagnostic_line(DiagSource source, std::string_view text);

// Writes the line in one write.
void diagnostic(DiagSource source, std::string_view text);

// The same with printf-style formatting of the text (no line feed in the format).
void diagnosticf(DiagSource source, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace plenfold
