/*
 * Builds and writes diagnostic lines. diag_prefix picks the source's prefix, and escape_controls
 * turns control bytes, UTF-8 C1 controls and the backslash into visible escapes. diagnostic_line
 * joins prefix, escaped text and newline, and diagnostic writes that string with a single fwrite,
 * then flushes stderr. diagnosticf formats first and hands the result to diagnostic, so formatted
 * text is escaped the same way.
 */
#include "core/diag.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>

#include <cstdio>

namespace plenfold {

std::string_view diag_prefix(DiagSource source) {
  switch (source) {
    case DiagSource::kHost: return "app-host: ";
    case DiagSource::kLauncherUpdate: return "launcher update: ";
    case DiagSource::kUpdater: return "updater: ";
    case DiagSource::kPlain: return "";
  }
  // Reached only for a value outside the enum's cases; such a source gets no prefix.
  return "";
}

std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is doubled so that a literal backslash-n in the text stays distinct from an
    // escaped line feed.
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    // Other C0 bytes and DEL become \xHH, e.g. 0x1b gives "\x1b".
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
      continue;
    }
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9f) {
        out += "\\u00";
        out.push_back(kHex[n >> 4]);
        out.push_back(kHex[n & 0xf]);
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string diagnostic_line(DiagSource source, std::string_view text) {
  std::string line(diag_prefix(source));
  line += escape_controls(text);
  line.push_back('\n');
  return line;
}

void diagnostic(DiagSource source, std::string_view text) {
  const std::string line = diagnostic_line(source, text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void diagnosticf(DiagSource source, const char* format, ...) {
  char small[512];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  // The first try formats into 512 bytes; a copy of the list is kept because args cannot be reused
  // after vsnprintf.
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    // On a formatting error the raw format string is logged instead, still escaped.
    diagnostic(source, format);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(again);
    diagnostic(source, std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  // n excludes the terminator, so n + 1 bytes hold the full text: n = 700 gives a 701-byte buffer,
  // then the trailing NUL is cut off.
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<std::size_t>(n));
  diagnostic(source, text);
}

}  // namespace plenfold
