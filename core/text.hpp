#pragma once
// Text rules shared by titles, names, reminder texts and in-app paths.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plenfold {

// Decodes UTF-8 into scalar values; invalid sequences become U+FFFD (one per bad byte run).
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);
void utf8_append(std::string& out, char32_t c);
bool is_valid_utf8(std::string_view s);
// Number of scalar values in valid UTF-8 (invalid bytes count one each).
std::size_t utf8_length(std::string_view s);

// Unicode White_Space property.
bool is_unicode_space(char32_t c);
// C0 controls, DEL and C1 controls.
inline bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Trims Unicode white space at both ends.
std::string trim_space(std::string_view s);
// Trims spaces and tabs at both ends, and carriage returns at the end (a line of a text file).
inline std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Drops controls (keeping the newline), keeps at most `max_chars` characters, then trims.
std::string clean_text(std::string_view s, std::size_t max_chars);

// Drops controls, zero-width marks, direction marks and isolates; keeps at most 60
// characters, then trims. Also used for window titles.
std::string clean_name(std::string_view s);

// Whether `path` is an acceptable path inside an app (query and fragment included).
bool check_app_path(std::string_view path);

// Splits at every occurrence of `sep` (empty pieces kept).
std::vector<std::string_view> split(std::string_view s, char sep);

std::string ascii_lower(std::string_view s);

}  // namespace plenfold
