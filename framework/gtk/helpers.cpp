/*
 * Pure helpers for the GTK backend. They turn menu accelerator text into GTK syntax, gate requests
 * on custom schemes by their Origin header and take command names out of channel addresses. They
 * also write and read autostart desktop entries, place the single-instance socket and frame the
 * arguments that a second launch hands over. No function keeps state between calls; the
 * anonymous-namespace helpers (trimming, the key and modifier tables, hex digits and big-endian
 * 32-bit words) serve the exported functions. encode_handover writes the hand-over format, and
 * decode_handover reads it and can be called again as more bytes arrive, telling a partial message
 * apart from a bad one.
 */
#include "helpers.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/hash.hpp"
#include "core/text.hpp"

namespace plenfold::fw::gtk {

namespace {

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Strips spaces and tabs at both ends but a carriage return only at the end, which drops the "\r"
// of CRLF lines read by autostart_entry_enabled.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Keys spelt in accelerator text and their GTK key names.
struct KeyName {
  std::string_view text;
  std::string_view gtk;
};
// gtk_key lowercases its input before searching, so every text entry must be lowercase; several
// spellings share one GTK name, e.g. "enter" and "return" both give "Return".
constexpr std::array<KeyName, 38> kKeys{{
    {"plus", "plus"},         {"+", "plus"},          {"minus", "minus"},       {"-", "minus"},
    {"=", "equal"},           {"equal", "equal"},     {",", "comma"},           {".", "period"},
    {"/", "slash"},           {";", "semicolon"},     {"'", "apostrophe"},      {"[", "bracketleft"},
    {"]", "bracketright"},    {"\\", "backslash"},    {"`", "grave"},           {"space", "space"},
    {"tab", "Tab"},           {"enter", "Return"},    {"return", "Return"},     {"esc", "Escape"},
    {"escape", "Escape"},     {"backspace", "BackSpace"}, {"delete", "Delete"}, {"del", "Delete"},
    {"insert", "Insert"},     {"home", "Home"},       {"end", "End"},           {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"}, {"up", "Up"},          {"down", "Down"},         {"left", "Left"},
    {"right", "Right"},       {"printscreen", "Print"}, {"numlock", "Num_Lock"}, {"scrolllock", "Scroll_Lock"},
    {"capslock", "Caps_Lock"}, {"pause", "Pause"},
}};

// Tries three forms in order: a single letter or digit is lowercased ("K" gives "k"), then the
// table, then function keys F1 to F24.
std::optional<std::string> gtk_key(std::string_view key) {
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  const std::string k = ascii_lower(key);
  for (const auto& n : kKeys) {
    if (k == n.text) return std::string(n.gtk);
  }
  // Only 2 or 3 characters with digits after 'f' and no leading zero pass, so "f0" and "f01" are
  // refused here; "f25" parses to 25 and fails the range check.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
      k[1] != '0') {
    // At most two digits reach this call, so stoi cannot throw or overflow.
    const int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

// Several spellings fold to one GTK tag, which lets gtk_accelerator spot repeats such as
// "CmdOrCtrl+Ctrl" by comparing tags.
std::optional<std::string_view> gtk_modifier(std::string_view mod) {
  const std::string m = ascii_lower(mod);
  if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") return "<Control>";
  if (m == "shift") return "<Shift>";
  if (m == "alt" || m == "option") return "<Alt>";
  if (m == "cmd" || m == "command" || m == "super" || m == "meta") return "<Super>";
  return std::nullopt;
}

// Accepts either case; -1 marks a non-hex character, which percent_decode treats as a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the most significant byte first: 258 becomes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xff));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

// The inverse of put_u32. The caller must ensure at + 4 <= b.size(), as decode_handover checks
// before each call. The unsigned char cast keeps bytes of 0x80 and above from sign-extending.
std::uint32_t get_u32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// decode_handover compares all five bytes, so a different version byte is refused as not a
// hand-over message.
constexpr std::string_view kHandoverMagic = "PFSI\x01";



}  // namespace

// Example: "CmdOrCtrl+Shift+H" splits into key "H" and modifiers "CmdOrCtrl+Shift", giving
// "<Control><Shift>" plus "h".
Result<std::string> gtk_accelerator(std::string_view text) {
  text = trim(text);
  if (text.empty()) return fail("empty accelerator");
  // The key is what follows the last "+", except that a trailing "++" names the plus key.
  std::string_view key;
  std::optional<std::string_view> mods;  // the text before the key's "+", when there is one
  // "CmdOrCtrl++" gives key "+" and modifiers "CmdOrCtrl"; "++" alone leaves an empty modifier
  // part, which is refused below.
  if (text.size() >= 2 && text.substr(text.size() - 2) == "++") {
    key = "+";
    mods = text.substr(0, text.size() - 2);
  } else if (text == "+") {
    key = "+";
  } else {
    // "CmdOrCtrl+" yields an empty key, refused next; "+K" yields empty modifier text, refused as
    // an empty part.
    const auto plus = text.rfind('+');
    if (plus == std::string_view::npos) {
      key = text;
    } else {
      key = text.substr(plus + 1);
      mods = text.substr(0, plus);
    }
  }
  if (key.empty()) return fail("accelerator \"" + std::string(text) + "\" names no key");
  std::string out;
  // Holds the GTK tags already emitted; comparing tags rather than spellings makes
  // "CmdOrCtrl+Ctrl+K" a repeat.
  std::vector<std::string_view> seen;
  if (mods) {
    std::string_view rest = *mods;
    // The last segment has plus == npos, so substr takes the rest and the loop ends after it.
    for (;;) {
      const auto plus = rest.find('+');
      const std::string_view m = rest.substr(0, plus);
      if (m.empty()) return fail("accelerator \"" + std::string(text) + "\" has an empty part");
      const auto g = gtk_modifier(m);
      if (!g) {
        return fail("accelerator \"" + std::string(text) + "\" has an unknown modifier \"" + std::string(m) + "\"");
      }
      if (std::find(seen.begin(), seen.end(), *g) != seen.end()) {
        return fail("accelerator \"" + std::string(text) + "\" repeats a modifier");
      }
      seen.push_back(*g);
      // Modifiers come out in the order written: "Shift+Ctrl+K" gives "<Shift><Control>k".
      out += *g;
      if (plus == std::string_view::npos) break;
      rest = rest.substr(plus + 1);
    }
  }
  // The key is checked only after every modifier, so a bad modifier is reported first.
  const auto k = gtk_key(key);
  if (!k) return fail("accelerator \"" + std::string(text) + "\" has an unknown key \"" + std::string(key) + "\"");
  return out + *k;
}

// An Origin of "null", as sent for opaque origins, is refused along with an absent or empty one. A
// page address with no origin, such as about:blank, never matches.
bool origin_matches_page(std::optional<std::string_view> origin_header, std::string_view page_url) {
  if (!origin_header || origin_header->empty() || *origin_header == "null") return false;
  const auto page = origin_of(page_url);
  return page && *page == *origin_header;
}

// When the page is the asset origin, an absent Origin header is accepted, but a present one must
// equal asset_origin exactly.
bool asset_request_allowed(std::optional<std::string_view> origin_header, std::string_view page_url,
                           std::string_view asset_origin) {
  const auto page = origin_of(page_url);
  if (!page || *page != asset_origin) return false;
  return !origin_header || *origin_header == asset_origin;
}

// Each "%" consumes exactly two hex digits and other bytes are copied unchanged, so the result may
// hold any byte including NUL: "a%2Fb" gives "a/b".
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Needs i + 1 and i + 2 inside the text: "100%" and "%4" fail here.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<std::string> ipc_command_of(std::string_view uri) {
  constexpr std::string_view kPrefix = "ipc://localhost/";
  if (uri.size() < kPrefix.size() || !iequals(uri.substr(0, kPrefix.size()), kPrefix)) return std::nullopt;
  std::string_view path = uri.substr(kPrefix.size());
  // The cut happens before decoding, so an escaped "%3F" stays part of the name; with neither
  // character present, npos keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  auto name = percent_decode(path);
  if (!name || name->empty() || name->size() > 256) return std::nullopt;
  for (char c : *name) {
    // char may be signed, so bytes 0x80 and up read as negative and fail the first test; either
    // way non-ASCII ("%C3%A9"), control characters and space are refused.
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  return name;
}

// The function-local static is built on the first call, and the returned reference stays valid for
// the rest of the program.
const std::string& ipc_client_script() {
  // Kept small and self-contained: it runs before any page script, keeps its own references to
  // fetch and JSON so that a page replacing them later cannot read or change the traffic, and
  // defines the client as a frozen, non-configurable property.
  static const std::string script = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__PLENFOLD_IPC__')) return;
  var post = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var channel = 'ipc://localhost/';
  function invoke(name, args) {
    var body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject('the arguments are not JSON: ' + (e && e.message));
    }
    return post(channel + encodeURIComponent(String(name)), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body
    }).then(function (r) {
      return r.text().then(function (t) {
        if (r.ok) return t === '' ? null : parse(t);
        throw t === '' ? 'the command was refused' : t;
      });
    }, function (e) {
      throw 'the command channel is not reachable: ' + (e && e.message);
    });
  }
  Object.defineProperty(window, '__PLENFOLD_IPC__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false
  });
})();)JS";
  return script;
}

// Adds a leading slash when missing ("a.js" gives "/a.js"); nothing else is changed.
std::string asset_path(std::string_view request_path) {
  if (request_path.empty() || request_path == "/") return "/index.html";
  std::string out;
  out.reserve(request_path.size() + 1);
  if (request_path[0] != '/') out.push_back('/');
  out.append(request_path);
  return out;
}

// Keeps an argument when its first scheme.size() characters equal scheme ignoring ASCII case,
// followed by ':' and at least one more character, so "plenfold:" is dropped. The empty-scheme
// guard stops every ":x" argument from matching.
std::vector<std::string> links_in_args(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> out;
  if (scheme.empty()) return out;
  for (const auto& a : args) {
    if (a.size() > scheme.size() + 1 && a[scheme.size()] == ':' && iequals(std::string_view(a).substr(0, scheme.size()), scheme)) {
      out.push_back(a);
    }
  }
  return out;
}

// Escapes only the backslash and three control characters; quotes and every other byte pass
// unchanged.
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

// Three layers in order: "%" doubled, then quoting with a backslash before " ` $ and \, then
// desktop_string doubling every backslash. For "/opt/a$b", quoting gives "/opt/a\$b" in quotes,
// and desktop_string turns that one backslash into two.
std::string desktop_exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string plain;
  for (char c : arg) {
    plain.push_back(c);
    if (c == '%') plain.push_back('%');
  }
  // An empty argument is quoted so it stays an argument; "%" is not reserved, so "/opt/100%/x"
  // becomes "/opt/100%%/x" unquoted.
  const bool quote = plain.empty() || plain.find_first_of(kReserved) != std::string::npos;
  if (!quote) return desktop_string(plain);
  std::string quoted = "\"";
  for (char c : plain) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return desktop_string(quoted);
}

// Only the executable goes through Exec escaping; "--background" follows as a separate argument
// outside any quotes. The Icon line is left out for an empty icon.
std::string autostart_entry(std::string_view name, std::string_view executable, std::string_view icon) {
  std::string out = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  out += "Name=" + desktop_string(name) + "\n";
  out += "Exec=" + desktop_exec_argument(executable) + " --background\n";
  if (!icon.empty()) out += "Icon=" + desktop_string(icon) + "\n";
  out += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return out;
}

// True only when a [Desktop Entry] group appeared and held a non-empty Exec, and no line in such a
// group disabled it; keys in other groups are ignored, and empty text gives false.
bool autostart_entry_enabled(std::string_view text) {
  bool in_entry = false;
  bool seen_entry = false;
  bool has_exec = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // A last line without a newline is still read; npos empties text to end the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any later group header, such as "[Desktop Action x]", turns in_entry off again.
      in_entry = line == "[Desktop Entry]";
      seen_entry = seen_entry || in_entry;
      continue;
    }
    if (!in_entry) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    // Returns at the first disabling line, whatever the order of Exec; values compare exactly, so
    // "True" does not disable.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    if (key == "Exec" && !value.empty()) has_exec = true;
  }
  return seen_entry && has_exec;
}

// The runtime name is the identifier, "-", the first 12 characters of hex16(fnv1a64(normalised
// data dir)) and ".sock". Normalising first makes "/a/./b" and "/a/b" share a socket. With no data
// directory the empty string is hashed.
std::optional<std::filesystem::path> instance_socket_path(std::string_view identifier,
                                                          const std::optional<std::filesystem::path>& data_dir,
                                                          const EnvLookup& env) {
  if (auto run = absolute_env(env, "XDG_RUNTIME_DIR")) {
    const std::string profile = data_dir ? data_dir->lexically_normal().string() : std::string();
    return *run / (std::string(identifier) + "-" + hex16(fnv1a64(profile)).substr(0, 12) + ".sock");
  }
  if (data_dir) return *data_dir / "instance.sock";
  return std::nullopt;
}

// Limits are checked in order: count, each argument, then total size. Those limits keep the uint32
// casts from truncating, and an empty list encodes to the 9-byte header alone.
Result<std::string> encode_handover(const std::vector<std::string>& args) {
  if (args.size() > kMaxHandoverArgs) return fail("too many arguments to hand over");
  std::string out(kHandoverMagic);
  put_u32(out, static_cast<std::uint32_t>(args.size()));
  for (const auto& a : args) {
    if (a.size() > kMaxHandoverArgBytes) return fail("an argument is too long to hand over");
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  // Twenty arguments of 64 KiB each pass the per-argument check but exceed the 1 MiB total.
  if (out.size() > kMaxHandoverBytes) return fail("the arguments are too long to hand over");
  return out;
}

// Incomplete means the bytes so far are a valid prefix, so the caller reads more and calls again
// with all bytes received. Invalid comes as soon as no continuation could form a message.
HandoverDecode decode_handover(std::string_view bytes) {
  HandoverDecode d;
  // Sets the state and reason, drops any arguments and returns a copy of d.
  auto invalid = [&d](std::string why) {
    d.state = HandoverDecode::State::Invalid;
    d.error = std::move(why);
    d.args.clear();
    return d;
  };
  // Checked first, so an over-long buffer is Invalid even if its start looks right.
  if (bytes.size() > kMaxHandoverBytes) return invalid("message too long");
  // Only the part of the magic received so far is compared: "PF" alone stays Incomplete, while
  // "GET / HTTP/1.1" fails on its first byte.
  const std::size_t head = std::min(bytes.size(), kHandoverMagic.size());
  if (bytes.substr(0, head) != kHandoverMagic.substr(0, head)) return invalid("not a hand-over message");
  // The magic has arrived but the 4-byte count has not.
  if (bytes.size() < kHandoverMagic.size() + 4) return d;
  const std::uint32_t count = get_u32(bytes, kHandoverMagic.size());
  // The count is refused before any argument arrives, so 257 fails at once.
  if (count > kMaxHandoverArgs) return invalid("too many arguments");
  std::size_t at = kHandoverMagic.size() + 4;
  std::vector<std::string> args;
  for (std::uint32_t i = 0; i < count; ++i) {
    // d is still in its initial Incomplete state with no arguments; parsed arguments stay in the
    // local vector until the message is complete.
    if (bytes.size() < at + 4) return d;
    const std::uint32_t len = get_u32(bytes, at);
    if (len > kMaxHandoverArgBytes) return invalid("argument too long");
    at += 4;
    // at is bounded by the total limit and len by 64 KiB, so at + len cannot overflow size_t.
    if (bytes.size() < at + len) return d;
    args.emplace_back(bytes.substr(at, len));
    at += len;
  }
  // Extra bytes after a complete message are refused rather than ignored.
  if (at != bytes.size()) return invalid("bytes after the message");
  d.state = HandoverDecode::State::Complete;
  d.args = std::move(args);
  return d;
}

}  // namespace plenfold::fw::gtk
