/*
 * Decodes and encodes UTF-8 one scalar value at a time, turning each malformed run into U+FFFD,
 * and builds the text cleaners on top of that. The cleaners decode, drop or cut characters as
 * scalar values, trim Unicode white space and re-encode, so any bad bytes come out as U+FFFD.
 * check_app_path first requires valid UTF-8, then applies its segment rules to the part before any
 * '?' or '#'. Every reader advances with decode_one, so all of them agree on where a character
 * ends.
 */
#include "core/text.hpp"

namespace plenfold {

namespace {

// Decodes one scalar value at s[i]; returns the number of bytes consumed (at least 1) and
// sets `ok` false for an invalid sequence.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out, bool& ok) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  ok = true;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need;
  char32_t cp;
  char32_t min;
  // Lead bytes 80 to C1 and F5 to FF are refused at once, so two-byte overlongs and values beyond
  // four bytes never start a sequence. E0 and F0 leads still rely on the min check below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ok = false;
    out = 0xFFFD;
    return 1;
  }
  std::size_t j = 1;
  // Stops at the end of the input or at the first byte that is not 10xxxxxx, and j then tells how
  // many bytes the sequence took. Example: "\xE2\x82" at the end leaves j = 2, so both bytes
  // become one U+FFFD.
  for (; j <= need; ++j) {
    if (i + j >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + j]);
    if ((b & 0xC0) != 0x80) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong, out-of-range and surrogate values are found only after every byte is read, so the
  // whole sequence is consumed. ED A0 80 builds 0xD800 and yields one U+FFFD for three bytes.
  if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ok = false;
    out = 0xFFFD;
    return j <= need ? (j == 0 ? 1 : j) : need + 1;
  }
  out = cp;
  return need + 1;
}

}  // namespace

// The byte count comes from the value's size alone. U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6) and 0xA9
// (0x80 | 0x29).
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    bool ok;
    i += decode_one(s, i, c, ok);
    out.push_back(c);
  }
  return out;
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    bool ok;
    i += decode_one(s, i, c, ok);
    if (!ok) return false;
  }
  return true;
}

// Counts decode_one steps, so a truncated sequence such as "\xE2\x82" counts as one.
std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    char32_t c;
    bool ok;
    i += decode_one(s, i, c, ok);
  }
  return n;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

namespace {
std::string trim_decoded(std::u32string_view u) {
  std::size_t b = 0, e = u.size();
  while (b < e && is_unicode_space(u[b])) ++b;
  while (e > b && is_unicode_space(u[e - 1])) --e;
  return utf8_encode(u.substr(b, e - b));
}

template <class Drop>
std::string clean_with(std::string_view s, std::size_t max_chars, Drop drop) {
  std::u32string kept;
  for (char32_t c : utf8_decode(s)) {
    if (kept.size() >= max_chars) break;
    if (drop(c)) continue;
    kept.push_back(c);
  }
  return trim_decoded(kept);
}
}  // namespace

std::string trim_space(std::string_view s) { return trim_decoded(utf8_decode(s)); }

std::string clean_text(std::string_view s, std::size_t max_chars) {
  // Tab and carriage return are dropped while line feed stays; line feeds at either end then go in
  // the trim.
  return clean_with(s, max_chars, [](char32_t c) { return (c < 0x20 && c != 0x0A) || (c >= 0x7F && c <= 0x9F); });
}

std::string clean_name(std::string_view s) {
  return clean_with(s, 60, [](char32_t c) {
    return is_control(c) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
  });
}

// Returns at least one piece: an empty input gives one empty view, and "/x" gives "" and "x". The
// views point into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool check_app_path(std::string_view path) {
  if (path.empty() || path.size() > 1024 || path[0] != '/') return false;
  // A leading "//" or "/\" is refused, since a URL parser can read what follows as a host.
  if (path.substr(0, 2) == "//" || path.substr(0, 2) == "/\\") return false;
  // Invalid UTF-8 never names a page of ours.
  if (!is_valid_utf8(path)) return false;
  for (char32_t c : utf8_decode(path)) {
    if (is_control(c) || is_unicode_space(c) || c == U'\\') return false;
  }
  std::string_view head = path.substr(0, path.find('?'));
  head = head.substr(0, head.find('#'));
  // Only the part before '?' and '#' is split, so "/?q=.." passes but "/x/..?a" fails. Of the
  // percent escapes, only %2e is decoded, so "/x/%2e%2E/y" becomes ".." and is refused, while
  // "/%2E%2Efoo" becomes "..foo" and passes.
  for (std::string_view seg : split(head, '/')) {
    const std::string lower = ascii_lower(seg);
    if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos ||
        lower.find("%00") != std::string::npos) {
      return false;
    }
    std::string dotted;
    for (std::size_t i = 0; i < lower.size();) {
      if (lower.compare(i, 3, "%2e") == 0) {
        dotted.push_back('.');
        i += 3;
      } else {
        dotted.push_back(lower[i++]);
      }
    }
    if (dotted == "." || dotted == "..") return false;
  }
  return true;
}

}  // namespace plenfold
