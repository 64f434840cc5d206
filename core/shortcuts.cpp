/*
 * Builds the contents of shortcuts that open an app through the link from open_link: desktop
 * entries, Internet Shortcut files, and single-image ICO files wrapped around PNG data.
 * shortcut_name repairs a name by blanking forbidden characters, collapsing white space, trimming
 * dots and falling back to the slug, while is_pin_name only judges whether a name is acceptable.
 * Icons are picked from a web manifest by manifest_icon_path and checked with is_usable_icon and
 * png_size. is_own_shortcut_text recognises a written file by a line ending with its link.
 */
#include "core/shortcuts.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/text.hpp"

namespace plenfold {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Reads four bytes at `at` as a big-endian number; the caller must make sure at+4 does not pass
// the end.
std::uint32_t be32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

void le16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Characters a shortcut name never holds: they become spaces.
bool is_unnamable(char32_t c) {
  if (is_control(c)) return true;
  if (c < 0x80) return std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_device_name(std::string_view name) {
  // The part before the first dot, white space trimmed, ASCII letters upper-cased.
  std::string head = trim_space(name.substr(0, name.find('.')));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  // COM and LPT count only with one digit from 1 to 9, so "com1.txt" matches while "COM10" and
  // "COM0" do not.
  return head.size() == 4 && (starts_with(head, "COM") || starts_with(head, "LPT")) && head[3] >= '1' &&
         head[3] <= '9';
}

bool has_control(std::string_view s) {
  const auto u = utf8_decode(s);
  return std::any_of(u.begin(), u.end(), [](char32_t c) { return is_control(c); });
}

// Written as it is in UTF-7: printable ASCII but "+", backslash and "~", and white space.
bool is_utf7_direct(char32_t c) {
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
  return c > 0x20 && c < 0x7F && c != '+' && c != '\\' && c != '~';
}
bool is_base64_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

// The desktop entry's string type: backslash, newline, tab and carriage return escaped.
std::string desktop_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// One argument of an Exec key: "%" doubled, quoted when it holds a reserved character.
std::string desktop_exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string plain;
  for (char c : arg) {
    plain.push_back(c);
    // Doubling comes before the reserved-character test, so the doubled form is what gets quoted
    // or passed through.
    if (c == '%') plain.push_back('%');
  }
  if (!plain.empty() && plain.find_first_of(kReserved) == std::string::npos) return desktop_string(plain);
  std::string quoted = "\"";
  for (char c : plain) {
    // Inside quotes only these four characters take a backslash, and desktop_string then escapes
    // every backslash again, so one backslash in arg ends up as four in the output.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return desktop_string(quoted);
}

bool is_usable_icon(int status, std::string_view body) {
  return status >= 200 && status <= 299 && body.size() >= kIconMinBytes && body.size() <= kIconMaxBytes &&
         starts_with(body, kPngSignature);
}

std::optional<std::string> manifest_icon_path(std::string_view manifest) {
  auto parsed = parse_lenient(manifest);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto icons = parsed->find("icons");
  if (icons == parsed->end() || !icons->is_array()) return std::nullopt;
  for (const json& icon : *icons) {
    if (!icon.is_object()) continue;
    const auto src = icon.find("src");
    const auto sizes = icon.find("sizes");
    const auto purpose = icon.find("purpose");
    if (src == icon.end() || !src->is_string() || sizes == icon.end() || !sizes->is_string() ||
        purpose == icon.end() || !purpose->is_string()) {
      continue;
    }
    const std::string& path = src->get_ref<const std::string&>();
    // Only a PNG under /icons/ declared exactly as "192x192" qualifies; a list such as "192x192
    // 512x512" does not.
    if (!starts_with(path, "/icons/") || !ends_with(path, ".png")) continue;
    if (sizes->get_ref<const std::string&>() != "192x192") continue;
    bool any = false;
    // purpose is split on single spaces and each word trimmed, so "maskable any" qualifies; the
    // first qualifying icon in array order is returned.
    for (auto word : split(purpose->get_ref<const std::string&>(), ' ')) any = any || trim_space(word) == "any";
    if (any) return path;
  }
  return std::nullopt;
}

std::optional<PngSize> png_size(std::string_view png) {
  // 24 bytes cover the signature, the first chunk's length and type, and the IHDR width and height
  // read at offsets 16 and 20.
  if (png.size() < 24 || !starts_with(png, kPngSignature) || png.substr(12, 4) != "IHDR") return std::nullopt;
  PngSize size{be32(png, 16), be32(png, 20)};
  if (size.width == 0 || size.height == 0) return std::nullopt;
  return size;
}

std::optional<std::string> ico_of_png(std::string_view png) {
  const auto size = png_size(png);
  // An ICO entry stores width and height in one byte each with 0 meaning 256, so larger images are
  // refused and 256 is written as 0.
  if (!size || size->width > 256 || size->height > 256) return std::nullopt;
  std::string out;
  le16(out, 0);  // reserved
  le16(out, 1);  // type: icon
  le16(out, 1);  // one image
  out.push_back(static_cast<char>(size->width == 256 ? 0 : size->width));
  out.push_back(static_cast<char>(size->height == 256 ? 0 : size->height));
  out.push_back(0);  // colour count
  out.push_back(0);  // reserved
  le16(out, 1);      // planes
  le16(out, 32);     // bits per pixel
  le32(out, static_cast<std::uint32_t>(png.size()));
  // 22 is the 6-byte header plus one 16-byte directory entry, so the PNG data starts right after
  // them.
  le32(out, 22);  // the image follows the header and the one entry
  out.append(png);
  return out;
}

bool is_pin_name(std::string_view name) {
  // Unlike shortcut_name, this refuses rather than repairs: a blank, too long or control-holding
  // name is rejected.
  if (!is_valid_utf8(name) || trim_space(name).empty() || utf8_length(name) > kShortcutNameMax) return false;
  return !has_control(name);
}

std::string shortcut_name(std::string_view name, std::string_view slug) {
  std::u32string text = utf8_decode(name);
  for (char32_t& c : text) {
    if (is_unnamable(c)) c = U' ';
  }
  std::u32string joined;
  std::u32string piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined.push_back(U' ');
    joined += piece;
    piece.clear();
  };
  for (char32_t c : text) {
    // Runs of white space collapse into one space and leading or trailing space disappears,
    // because flush adds a separator only between non-empty pieces.
    if (is_unicode_space(c)) {
      flush();
    } else {
      piece.push_back(c);
    }
  }
  flush();
  // Truncation counts code points and happens before trimming, so a cut name can still lose
  // trailing dots or spaces.
  if (joined.size() > kShortcutNameMax) joined.resize(kShortcutNameMax);
  std::size_t b = 0, e = joined.size();
  while (b < e && (joined[b] == U'.' || joined[b] == U' ')) ++b;
  while (e > b && (joined[e - 1] == U'.' || joined[e - 1] == U' ')) --e;
  const std::string out = utf8_encode(joined.substr(b, e - b));
  // An empty result or a reserved device name such as "con.txt" falls back to the slug; a name of
  // only "..." also gives the slug.
  if (out.empty() || is_device_name(out)) return std::string(slug);
  return out;
}

std::array<std::string, 2> shortcut_file_names(std::string_view name, std::string_view extension) {
  const std::string ext = "." + std::string(extension);
  return {std::string(name) + ext, std::string(name) + std::string(kSecondNameSuffix) + ext};
}

std::string open_link(std::string_view slug) { return "plenfold://open/" + std::string(slug); }

std::string utf7_encode(std::string_view utf8) {
  const std::u32string text = utf8_decode(utf8);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = text[i];
    if (c == U'+') {
      // A literal plus is written as "+-", which in UTF-7 ends the shift at once.
      out += "+-";
      ++i;
      continue;
    }
    if (is_utf7_direct(c)) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A run of characters that are not written directly, as UTF-16 big-endian in base64.
    std::string units;
    while (i < text.size() && text[i] != U'+' && !is_utf7_direct(text[i])) {
      const char32_t ch = text[i++];
      const auto unit = [&units](std::uint32_t u) {
        units.push_back(static_cast<char>(u >> 8));
        units.push_back(static_cast<char>(u & 0xFF));
      };
      // Characters above U+FFFF become a surrogate pair; U+1F600 gives D83D then DE00.
      if (ch >= 0x10000) {
        unit(0xD800 + ((ch - 0x10000) >> 10));
        unit(0xDC00 + ((ch - 0x10000) & 0x3FF));
      } else {
        unit(ch);
      }
    }
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.push_back('+');
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char byte : units) {
      bits = (bits << 8) | byte;
      count += 8;
      // Bits are emitted six at a time, leftover bits are padded with zeros, and no "=" padding is
      // written.
      while (count >= 6) {
        count -= 6;
        out.push_back(kAlphabet[(bits >> count) & 0x3F]);
      }
    }
    if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
    // The run ends with "-" where the next character would otherwise be read as part of it.
    if (i == text.size() || is_base64_char(text[i]) || text[i] == U'-') out.push_back('-');
  }
  return out;
}

std::string url_shortcut_text(std::string_view slug, const std::optional<std::string>& icon_path) {
  std::string out = "[InternetShortcut]\r\nURL=" + open_link(slug) + "\r\n";
  // The path is written raw, so one holding a control character is left out, since a line break
  // would start a new key.
  if (!icon_path || has_control(*icon_path)) return out;
  const bool ascii = std::all_of(icon_path->begin(), icon_path->end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return out + "IconFile=" + *icon_path + "\r\nIconIndex=0\r\n";
  // A non-ASCII path goes into a separate [InternetShortcut.W] section in UTF-7, while IconIndex
  // stays in the main section.
  return out + "IconIndex=0\r\n[InternetShortcut.W]\r\nIconFile=" + utf7_encode(*icon_path) + "\r\n";
}

std::string desktop_shortcut_text(std::string_view name, std::string_view program, std::string_view slug,
                                  const std::optional<std::string>& icon_path) {
  std::string out = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  out += "Name=" + desktop_string(name) + "\n";
  if (icon_path && !has_control(*icon_path)) out += "Icon=" + desktop_string(*icon_path) + "\n";
  out += "Terminal=false\n";
  out += "Exec=" + desktop_exec_argument(program) + " " + open_link(slug) + "\n";
  return out;
}

bool is_own_shortcut_text(std::string_view text, std::string_view slug) {
  const std::string link = open_link(slug);
  for (std::string_view line : split(text, '\n')) {
    // Dropping a trailing carriage return lets one check match both the CRLF shortcut text and the
    // LF desktop entry, where the URL= or Exec= line ends with the link.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (ends_with(line, link)) return true;
  }
  return false;
}

}  // namespace plenfold
