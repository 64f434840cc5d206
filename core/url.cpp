// The WHATWG URL Standard's basic URL parser, written as its state machine so that each state
// can be read against the Standard's text. The parser walks bytes rather than code points: the
// input is valid UTF-8 by then, every delimiter the machine looks at is ASCII, and encoding a
// code point with any of the percent-encode sets is the same as encoding each of its bytes.

#include "core/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace plenfold {

namespace {

// ---------------------------------------------------------------------------------------------
// Character classes and percent-encode sets

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char to_ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Precondition: c is a hex digit, which every caller checks first; any other byte falls to the
// uppercase branch.
constexpr int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// One bit per ASCII byte; bytes >= 0x80 are in every set.
class ByteSet {
 public:
  constexpr ByteSet() = default;
  // Returns a copy with each listed byte added, so the sets below can be chained as constant
  // expressions, each extending an earlier one.
  constexpr ByteSet with(std::string_view chars) const {
    ByteSet s = *this;
    for (char c : chars) s.set(static_cast<unsigned char>(c));
    return s;
  }
  constexpr ByteSet with_range(unsigned char from, unsigned char to) const {
    ByteSet s = *this;
    for (unsigned c = from; c <= to; ++c) s.set(static_cast<unsigned char>(c));
    return s;
  }
  constexpr bool has(unsigned char c) const {
    // Bytes 0-63 live in bits_[0] and 64-127 in bits_[1]; for example '#' (35) is bit 35 of word
    // 0. Any byte from 0x80 up reports true without a lookup, so encoding with any set escapes
    // every byte of a non-ASCII code point.
    return c >= 0x80 || ((bits_[c >> 6] >> (c & 63)) & 1) != 0;
  }

 private:
  constexpr void set(unsigned char c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }
  std::array<std::uint64_t, 2> bits_{};
};

// C0 controls plus DEL. The sets after it grow by addition: kPathSet extends kQuerySet,
// kUserinfoSet extends kPathSet, and so on up to kFormUrlencodedSet.
constexpr ByteSet kC0ControlSet = ByteSet().with_range(0x00, 0x1f).with_range(0x7f, 0x7f);
constexpr ByteSet kFragmentSet = kC0ControlSet.with(" \"<>`");
constexpr ByteSet kQuerySet = kC0ControlSet.with(" \"#<>");
constexpr ByteSet kSpecialQuerySet = kQuerySet.with("'");
constexpr ByteSet kPathSet = kQuerySet.with("?^`{}");
constexpr ByteSet kUserinfoSet = kPathSet.with("/:;=@[\\]^|");
constexpr ByteSet kComponentSet = kUserinfoSet.with("$%&+,");
constexpr ByteSet kFormUrlencodedSet = kComponentSet.with("!'()~");

// The length is given explicitly because the list begins with a NUL byte, which would end a plain
// C string at once; the 17 bytes are NUL, tab, LF, CR, space and twelve printable delimiters.
constexpr ByteSet kForbiddenHostSet =
    ByteSet().with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
// Adds C0 controls, '%' and DEL to the host set. Like every ByteSet it also reports true for bytes
// from 0x80 up: domain_to_ascii uses that to reject non-ASCII output, while parse_opaque_host has
// to mask it out.
constexpr ByteSet kForbiddenDomainSet =
    kForbiddenHostSet.with_range(0x00, 0x1f).with("%").with_range(0x7f, 0x7f);

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Writes a three-byte escape with uppercase hex digits; a space (0x20) becomes "%20".
void percent_encode_byte(unsigned char c, std::string& out) {
  out += '%';
  out += kHexUpper[c >> 4];
  out += kHexUpper[c & 15];
}

// Copies bytes outside the set in runs and escapes those inside. For "a b" with kFragmentSet, the
// run "a" is appended when the space is met, then "%20", then the tail "b" after the loop.
void append_encoded(std::string_view in, const ByteSet& set, std::string& out) {
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (set.has(c)) {
      out.append(in.substr(run, i - run));
      percent_encode_byte(c, out);
      run = i + 1;
    }
  }
  out.append(in.substr(run));
}

// Single-byte form for states that handle one byte at a time.
void append_encoded(char ch, const ByteSet& set, std::string& out) {
  append_encoded(std::string_view(&ch, 1), set, out);
}

// ---------------------------------------------------------------------------------------------
// Input decoding

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one. `maximal`
// receives how many bytes the decoder consumes before giving up (the maximal subpart), which is
// what one U+FFFD replaces.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& maximal) {
  const auto b = static_cast<unsigned char>(s[i]);
  maximal = 1;
  if (b < 0x80) return 1;
  std::size_t need = 0;
  // Bounds for the first continuation byte. They default to 80..BF and are narrowed for lead bytes
  // E0, ED, F0 and F4, which rejects overlong forms, surrogates and values above U+10FFFF.
  unsigned char lower = 0x80;
  unsigned char upper = 0xbf;
  if (b >= 0xc2 && b <= 0xdf) {
    need = 1;
  } else if (b >= 0xe0 && b <= 0xef) {
    need = 2;
    if (b == 0xe0) lower = 0xa0;
    if (b == 0xed) upper = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    need = 3;
    if (b == 0xf0) lower = 0x90;
    if (b == 0xf4) upper = 0x8f;
  } else {
    // Bytes 80..C1 and F5..FF cannot start a sequence; maximal stays 1, so each such byte is
    // replaced on its own.
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      // Truncated input: maximal counts the lead plus the continuation bytes that matched, e.g. 2
      // for a three-byte lead followed by one good continuation and then the end.
      maximal = j - i;
      return 0;
    }
    const auto c = static_cast<unsigned char>(s[j]);
    if (c < lower || c > upper) {
      maximal = j - i;
      return 0;
    }
    // Only the first continuation byte uses the narrowed bounds; later ones may be any of 80..BF.
    lower = 0x80;
    upper = 0xbf;
  }
  return need + 1;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  // Eight ASCII bytes at a time first.
  for (std::uint64_t word = 0; i + 8 <= s.size(); i += 8) {
    std::memcpy(&word, s.data() + i, 8);
    // A word with any high bit stops the fast scan; the byte-wise loop then rechecks that word
    // from its first byte. memcpy makes the unaligned read well defined.
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t maximal = 0;
    const std::size_t n = utf8_sequence(s, i, maximal);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

constexpr std::string_view kReplacementCharacter = "\xef\xbf\xbd";

// Every byte up to 0x20, so the C0 controls and space; DEL and non-ASCII bytes are not stripped.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// ---------------------------------------------------------------------------------------------
// Schemes

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};
// is_special_scheme and default_port both read this table; "file" is special but has no default
// port.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes = {{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
    {"file", std::nullopt},
}};

// ---------------------------------------------------------------------------------------------
// Hosts

struct Host {
  HostType type = HostType::kNone;
  // Dotted decimal for IPv4, bracketed text for IPv6, the ASCII result of domain_to_ascii for a
  // domain, percent-encoded text for an opaque host, and empty for kEmpty.
  std::string serialized;
};

using HostResult = Result<Host>;

// The IPv4 number parser: decimal, 0x-hex or 0-octal. Values are saturated just above 2^32,
// which is enough to tell every overflow apart from a valid address.
Result<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part, as between the dots of "1..2", is not a number.
  if (input.empty()) return fail("IPv4-non-numeric-part");
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare prefix, "0x" or "0X", parses as zero; a lone "0" stays decimal because the octal branch
  // needs at least two bytes.
  if (input.empty()) return std::uint64_t{0};
  // 2^33 is above every valid part, and with value capped there value*16+15 stays below 2^38, so
  // the multiplication cannot overflow however many digits follow.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return fail("IPv4-non-numeric-part");
    }
    value = std::min(kSaturated,
                     value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
  }
  return value;
}

// Always returns at least one part: "a..b." gives "a", "", "b", "", and "" gives one empty part.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  if (input.back() == '.') input.remove_suffix(1);  // one empty last label is ignored
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // A last label of decimal digits counts at once; a label that is not all digits counts only if
  // it parses as an IPv4 number, which means 0x or 0X followed only by hex digits.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).ok();
}

HostResult parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // One trailing dot is dropped, so "1.2.3.4." has four parts; "" stays one empty part and fails
  // in parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4-too-many-parts");
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return fail(n.error());
    numbers[i] = *n;
  }
  const std::size_t last = parts.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    if (numbers[i] > 255) return fail("IPv4-out-of-range-part");
  }
  if (numbers[last] >= (std::uint64_t{1} << (8 * (5 - parts.size())))) {
    return fail("IPv4-out-of-range-part");
  }
  std::uint64_t address = numbers[last];
  for (std::size_t i = 0; i < last; ++i) address += numbers[i] << (8 * (3 - i));
  Host host{HostType::kIpv4, {}};
  for (int shift = 24; shift >= 0; shift -= 8) {
    host.serialized += std::to_string((address >> shift) & 0xff);
    if (shift != 0) host.serialized += '.';
  }
  return host;
}

HostResult parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading "::" counts as one compressed piece: piece_index moves to 1 and compress records it,
  // so "::1" puts 1 in address[1] before the move below.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("IPv6-invalid-compression");
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return fail("IPv6-too-many-pieces");
    // A ':' met here is the second of a "::" pair, the first having been consumed after the
    // previous piece. For "1::2", 1 lands in address[0], this step sets piece_index and compress
    // to 2, and 2 lands in address[2].
    if (at(p) == ':') {
      if (compress) return fail("IPv6-multiple-compression");
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits form a piece; in "12345" the fifth digit is then neither ':' nor '.'
    // nor the end, and fails below.
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A '.' after the digits means the rest is an embedded IPv4 address; the pointer backs up over
    // those digits to reparse them as decimal.
    if (at(p) == '.') {
      if (length == 0) return fail("IPv4-in-IPv6-invalid-code-point");
      p -= length;
      // The IPv4 tail fills two pieces, so it must begin at piece 6 or earlier.
      if (piece_index > 6) return fail("IPv4-in-IPv6-too-many-pieces");
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail("IPv4-in-IPv6-invalid-code-point");
          }
        }
        if (!is_ascii_digit(at(p))) return fail("IPv4-in-IPv6-invalid-code-point");
        while (is_ascii_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail("IPv4-in-IPv6-invalid-code-point");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail("IPv4-in-IPv6-out-of-range-part");
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("IPv4-in-IPv6-too-few-parts");
      break;
    }
    // A ':' must be followed by more input, so "1:" alone is rejected.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return fail("IPv6-invalid-code-point");
    } else if (at(p) != -1) {
      return fail("IPv6-invalid-code-point");
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces written after "::" to the end of the array, last first, leaving zeros in the
  // gap. For "1::2" (compress 2, piece_index 3) one swap moves address[2] into address[7].
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must be present.
    return fail("IPv6-too-few-pieces");
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8;
  // Starting at 1 means only runs of two or more zero pieces qualify, and the strict comparison
  // keeps the first of equal runs; for 1:0:0:2:0:0:0:3 the longer run at index 4 wins.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  Host host{HostType::kIpv6, "["};
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before the run already ended with ':', so one more makes "::" unless the run
      // starts the address.
      host.serialized += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[5];
    int len = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 15;
      // Leading zero nibbles are skipped but the last nibble is always kept, so 0 prints "0" and
      // 0x00ab prints "ab".
      if (len == 0 && digit == 0 && shift != 0) continue;
      buf[len++] = "0123456789abcdef"[digit];
    }
    host.serialized.append(buf, static_cast<std::size_t>(len));
    // Every printed piece but the eighth is followed by ':', which is why the compression step
    // adds just one.
    if (i != 7) host.serialized += ':';
  }
  host.serialized += ']';
  return host;
}

HostResult parse_opaque_host(std::string_view input) {
  for (char c : input) {
    // ByteSet counts every non-ASCII byte as a member, so the extra test limits the check to the
    // listed ASCII delimiters; non-ASCII bytes are allowed and get percent-encoded just below.
    if (kForbiddenHostSet.has(static_cast<unsigned char>(c)) &&
        static_cast<unsigned char>(c) < 0x80) {
      return fail("host-invalid-code-point");
    }
  }
  // Empty input gives an empty host rather than an opaque one.
  Host host{input.empty() ? HostType::kEmpty : HostType::kOpaque, {}};
  append_encoded(input, kC0ControlSet, host.serialized);
  return host;
}

// UTS #46 with the WHATWG URL Standard's flags: CheckBidi, CheckJoiners and nontransitional
// processing on; UseSTD3ASCIIRules off. ICU always checks hyphens and DNS lengths, so those
// results (CheckHyphens and VerifyDnsLength are off) are ignored below.
const UIDNA* uts46() {
  // Initialised once, with the thread safety the language gives function-local statics; a failed
  // open is cached as null, after which every non-ASCII domain fails.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return idna;
}

// Length and hyphen errors, which ICU reports regardless of options; any other error bit still
// fails the domain.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The Standard's "domain to ASCII" with beStrict false. `domain` is valid UTF-8.
Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    // UTS #46 maps ASCII only by lowercasing it, and without a non-ASCII code point in the
    // domain the Standard takes its labels as they are, Punycode or not.
    result.resize(domain.size());
    std::transform(domain.begin(), domain.end(), result.begin(), to_ascii_lower);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return fail("domain-to-ASCII");
    // Keeps the lengths passed to ICU within int32_t.
    if (domain.size() > static_cast<std::size_t>(INT32_MAX) / 4) return fail("domain-to-ASCII");
    const auto length = static_cast<int32_t>(domain.size());
    // A first guess at the output size; if ICU needs more it returns U_BUFFER_OVERFLOW_ERROR with
    // the needed length in written, and the call is repeated with exactly that much room.
    result.resize(domain.size() * 4 + 64);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, result.data(),
                                             static_cast<int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.resize(static_cast<std::size_t>(written));
      status = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      written = uidna_nameToASCII_UTF8(idna, domain.data(), length, result.data(),
                                       static_cast<int32_t>(result.size()), &info, &status);
    }
    if (U_FAILURE(status)) return fail("domain-to-ASCII");
    if ((info.errors & ~kIgnoredIdnaErrors) != 0) return fail("domain-to-ASCII");
    result.resize(static_cast<std::size_t>(written));
  }
  // ASCII input that was empty, or a non-ASCII domain that maps to nothing, fails here.
  if (result.empty()) return fail("domain-to-ASCII");
  for (char c : result) {
    // Runs on both paths; since kForbiddenDomainSet counts bytes from 0x80 up as members, any
    // non-ASCII byte left in the result fails too.
    if (kForbiddenDomainSet.has(static_cast<unsigned char>(c))) {
      return fail("domain-invalid-code-point");
    }
  }
  return result;
}

// The host parser. `input` is valid UTF-8.
HostResult parse_host(std::string_view input, bool is_opaque) {
  // A bracketed host is an IPv6 literal whatever the scheme; the brackets are stripped before
  // parsing.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("IPv6-unclosed");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  Result<std::string> ascii = std::string();
  // Without '%' nothing is decoded, and the input is already valid UTF-8.
  if (input.find('%') == std::string_view::npos) {
    ascii = domain_to_ascii(input);  // valid UTF-8 already
  } else {
    const std::string decoded = percent_decode(input);
    // Percent-decoding can produce invalid UTF-8, so those bytes are repaired before IDNA; "%41"
    // decodes to "A" and is then lowercased.
    ascii = domain_to_ascii(is_valid_utf8(decoded) ? decoded : to_valid_utf8(decoded));
  }
  if (!ascii) return fail(ascii.error());
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return Host{HostType::kDomain, std::move(*ascii)};
}

// ---------------------------------------------------------------------------------------------
// Paths

// "C:" or "C|"; a normalised one has ':'.
bool is_windows_drive_letter(std::string_view s, bool normalized = false) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_ascii_lower(x) == to_ascii_lower(y);
         });
}

// The case-insensitive match covers "%2E" as well as "%2e".
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

// The first segment of a serialised (non-opaque) path; "" when the path is empty.
std::string_view first_segment(std::string_view path) {
  // Serialised paths start with '/', so the segment begins at index 1; "/C:/x" yields "C:".
  if (path.empty()) return {};
  const std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The parser

enum class State : std::uint8_t {
  // One state per state of the Standard's basic URL parser; the host setters start the machine at
  // kHost or kHostname.
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kHostname,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Runs the state machine once over a prepared input, writing straight into url_; parse_url and
// Url's host setters build one per call.
class UrlParser {
 public:
  // special_ starts from url's current scheme so a setter sees the scheme already there; in_ may
  // view input directly, so input must outlive the parser.
  UrlParser(std::string_view input, Url& url, const Url* base, std::optional<State> state_override)
      : url_(url), base_(base), override_(state_override), special_(url.is_special()) {
    prepare_input(input);
  }

  // Ok when the parse succeeded or, with a state override, returned early.
  Status run();

 private:
  void prepare_input(std::string_view raw);

  // The byte at the pointer, or -1 at or past the end; -1 plays the Standard's EOF code point.
  int c() const {
    return p_ < size() ? static_cast<unsigned char>(in_[static_cast<std::size_t>(p_)]) : -1;
  }
  long size() const { return static_cast<long>(in_.size()); }
  std::string_view remaining() const {
    // The bytes after the pointer, not including the byte at it.
    return p_ + 1 < size() ? in_.substr(static_cast<std::size_t>(p_ + 1)) : std::string_view();
  }
  std::string_view from_pointer() const {
    return p_ < size() ? in_.substr(static_cast<std::size_t>(p_)) : std::string_view();
  }
  bool special() const { return special_; }
  // Every scheme change goes through here, so special_ keeps matching url_.scheme_ for the
  // backslash and host rules.
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }
  // Backslash separates segments only in special URLs.
  bool path_end(int ch) const { return ch == -1 || ch == '/' || (special() && ch == '\\'); }

  // Path helpers on the serialised path.
  std::size_t path_size() const {
    // Non-opaque paths are stored as "/seg1/seg2", so the slash count is the segment count; "/" is
    // one empty segment.
    return static_cast<std::size_t>(std::count(url_.path_.begin(), url_.path_.end(), '/'));
  }
  void append_segment(std::string_view segment) {
    url_.path_ += '/';
    url_.path_ += segment;
  }
  // A lone normalised drive letter in a file URL, as in "/C:", is never removed; otherwise the
  // last "/segment" goes, so "/a/b" becomes "/a" and "/a" becomes "".
  void shorten_path() {
    if (url_.scheme_ == "file" && path_size() == 1 &&
        is_windows_drive_letter(first_segment(url_.path_), true)) {
      return;
    }
    const std::size_t slash = url_.path_.rfind('/');
    if (slash != std::string::npos) url_.path_.erase(slash);
  }
  void set_host(Host&& host) {
    url_.host_type_ = host.type;
    url_.host_ = std::move(host.serialized);
  }
  // Called only in relative states, which are reached only with a non-null base_.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.host_type_ = base_->host_type_;
    url_.port_ = base_->port_;
  }

  // Owns the cleaned input when prepare_input had to change it; otherwise in_ views the caller's
  // bytes.
  std::string storage_;
  std::string_view in_;
  Url& url_;
  const Url* base_;
  std::optional<State> override_;
  bool special_;  // whether url_'s scheme is special, kept up to date by set_scheme
  // Signed so it can drop to -1 and so states can step back before the first byte.
  long p_ = 0;
};

void UrlParser::prepare_input(std::string_view raw) {
  const bool valid = is_valid_utf8(raw);
  std::string_view view = raw;
  // Leading and trailing C0 controls and spaces are stripped only in a full parse; setter values
  // keep them.
  if (!override_) {
    while (!view.empty() && is_c0_control_or_space(view.front())) view.remove_prefix(1);
    while (!view.empty() && is_c0_control_or_space(view.back())) view.remove_suffix(1);
  }
  bool has_tab_or_newline = false;
  for (char c : view) has_tab_or_newline |= is_tab_or_newline(c);
  // Valid UTF-8 with no tab or newline is used in place, without a copy.
  if (valid && !has_tab_or_newline) {
    in_ = view;
    return;
  }
  // Otherwise the bytes are copied, invalid sequences replaced, and every tab, LF and CR removed
  // wherever it stands.
  std::string decoded = valid ? std::string(view) : to_valid_utf8(view);
  std::erase_if(decoded, is_tab_or_newline);
  storage_ = std::move(decoded);
  in_ = storage_;
}

Status UrlParser::run() {
  // A setter starts at its override state, a full parse at scheme start.
  State state = override_.value_or(State::kSchemeStart);
  std::string buffer;
  // Shared by the authority and host states across iterations: whether an '@' was seen, whether
  // the pointer is inside "[...]", and whether a ':' already split username from password.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // Each iteration handles the byte at p_, and -1 once p_ reaches size(). A state that wants the
  // next state to reread the current byte decrements p_ first; the check at the bottom stops after
  // the end has been handled, so empty input still runs one EOF step.
  for (p_ = 0;; ++p_) {
    const int ch = c();
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(ch)) {
          buffer += to_ascii_lower(static_cast<char>(ch));
          state = State::kScheme;
        } else if (!override_) {
          state = State::kNoScheme;
          // Reprocesses this byte in no-scheme; at the start p_ becomes -1 and the increment
          // returns it to 0.
          --p_;
        } else {
          return fail("invalid-scheme");
        }
        break;

      case State::kScheme:
        if (is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer += to_ascii_lower(static_cast<char>(ch));
        } else if (ch == ':') {
          set_scheme(std::move(buffer));
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::kFile;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining().front() == '/') {
            state = State::kPathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path_ = true;
            url_.path_.clear();
            state = State::kOpaquePath;
          }
        } else if (!override_) {
          buffer.clear();
          state = State::kNoScheme;
          // The scheme bytes were consumed, so parsing restarts from the first byte as a
          // scheme-less input.
          p_ = -1;
        } else {
          return fail("invalid-scheme");
        }
        break;

      case State::kNoScheme:
        // A base with an opaque path can supply a URL only for a fragment-only input such as "#x".
        if (base_ == nullptr || (base_->opaque_path_ && ch != '#')) {
          return fail("missing-scheme-non-relative-URL");
        } else if (base_->opaque_path_ && ch == '#') {
          set_scheme(base_->scheme_);
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::kFragment;
        } else if (base_->scheme_ != "file") {
          state = State::kRelative;
          --p_;
        } else {
          state = State::kFile;
          --p_;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        // Two slashes start a new authority; anything else, one slash included, is relative to the
        // base.
        if (ch == '/' && !remaining().empty() && remaining().front() == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::kRelative;
          --p_;
        }
        break;

      case State::kPathOrAuthority:
        if (ch == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p_;
        }
        break;

      case State::kRelative:
        set_scheme(base_->scheme_);
        if (ch == '/' || (special() && ch == '\\')) {
          state = State::kRelativeSlash;
        } else {
          // Without a leading slash the result inherits the base's authority, path and query, and
          // the byte decides which part is replaced.
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (ch == '?') {
            url_.query_ = std::string();
            state = State::kQuery;
          } else if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::kFragment;
          } else if (ch != -1) {
            url_.query_.reset();
            shorten_path();
            state = State::kPath;
            --p_;
          }
        }
        break;

      case State::kRelativeSlash:
        // A second slash, or a backslash in special URLs, means a new authority; otherwise the
        // input is an absolute path on the base's host.
        if (special() && (ch == '/' || ch == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          state = State::kAuthority;
        } else {
          copy_authority_from_base();
          state = State::kPath;
          --p_;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        // Skips "//" when present and otherwise rereads the byte, so "http:example.com" still
        // reaches the authority.
        if (ch == '/' && !remaining().empty() && remaining().front() == '/') {
          ++p_;
        } else {
          --p_;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state = State::kAuthority;
          --p_;
        }
        break;

      case State::kAuthority:
        if (ch == '@') {
          // A later '@' means the earlier one belonged to the credentials, so it is put back
          // encoded; password_token_seen carries over, so "a:b@c@h" gives password "b%40c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(b, kUserinfoSet, password_token_seen ? url_.password_ : url_.username_);
          }
          buffer.clear();
        } else if (ch == -1 || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("host-missing");
          // Moves the pointer back before the buffered host so the host state rescans it: for
          // "u@h/", p_ goes from '/' back to '@' and the increment lands on 'h'.
          p_ -= static_cast<long>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          // Up to the next character this state looks at, in one go.
          const std::string_view rest = from_pointer();
          std::size_t end = 1;
          while (end < rest.size()) {
            const char d = rest[end];
            if (d == '@' || d == '/' || d == '?' || d == '#' || (special() && d == '\\')) break;
            ++end;
          }
          buffer.append(rest.substr(0, end));
          // Leaves p_ on the last consumed byte so the loop's increment stops on the next
          // delimiter.
          p_ += static_cast<long>(end) - 1;
        }
        break;

      case State::kHost:
      case State::kHostname:
        // A setter on a file URL hands the host to the file-host state instead.
        if (override_ && url_.scheme_ == "file") {
          --p_;
          state = State::kFileHost;
        } else if (ch == ':' && !inside_brackets) {
          // A ':' outside brackets ends the host and starts the port; inside "[...]" it belongs to
          // the IPv6 literal.
          if (buffer.empty()) return fail("host-missing");
          // The hostname setter does not accept a port.
          if (override_ == State::kHostname) return fail("host-invalid-code-point");
          auto host = parse_host(buffer, !special());
          if (!host) return fail(host.error());
          set_host(std::move(*host));
          buffer.clear();
          state = State::kPort;
        } else if (ch == -1 || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          --p_;
          if (special() && buffer.empty()) return fail("host-missing");
          // A setter may not empty the host while credentials or a port remain.
          if (override_ && buffer.empty() && (url_.has_credentials() || url_.port_)) {
            return fail("host-missing");
          }
          // Non-special schemes get an opaque host, special ones a domain or an IP address.
          auto host = parse_host(buffer, !special());
          if (!host) return fail(host.error());
          set_host(std::move(*host));
          buffer.clear();
          state = State::kPathStart;
          // A setter stops once the host is stored, leaving the path and later parts untouched.
          if (override_) return {};
        } else {
          // The bulk copy below stops at '[' and ']' so each passes through here and keeps
          // inside_brackets current.
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          // Up to the next character this state looks at, in one go.
          const std::string_view rest = from_pointer();
          std::size_t end = 1;
          while (end < rest.size()) {
            const char d = rest[end];
            if (d == ':' || d == '[' || d == ']' || d == '/' || d == '?' || d == '#' ||
                (special() && d == '\\')) {
              break;
            }
            ++end;
          }
          buffer.append(rest.substr(0, end));
          p_ += static_cast<long>(end) - 1;
        }
        break;

      case State::kPort:
        if (is_ascii_digit(ch)) {
          buffer += static_cast<char>(ch);
        } else if (ch == -1 || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\') ||
                   override_) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              // Checked after every digit, so the value never exceeds 655359, and leading zeros
              // are harmless: "00080" is 80.
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return fail("port-out-of-range");
            }
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
            if (override_) return {};
          }
          // With a setter, a non-digit ends the port only if some digits were read; an empty port
          // fails.
          if (override_) return fail("port-invalid");
          state = State::kPathStart;
          --p_;
        } else {
          return fail("port-invalid");
        }
        break;

      case State::kFile:
        set_scheme("file");
        // file URLs start with an empty host; the branches below may replace it with the base's.
        url_.host_.clear();
        url_.host_type_ = HostType::kEmpty;
        if (ch == '/' || ch == '\\') {
          state = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.host_type_ = base_->host_type_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (ch == '?') {
            url_.query_ = std::string();
            state = State::kQuery;
          } else if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::kFragment;
          } else if (ch != -1) {
            url_.query_.reset();
            // A drive letter at the start replaces the base path instead of resolving against it.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::kPath;
            --p_;
          }
        } else {
          state = State::kPath;
          --p_;
        }
        break;

      case State::kFileSlash:
        if (ch == '/' || ch == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.host_type_ = base_->host_type_;
            if (!starts_with_windows_drive_letter(from_pointer())) {
              const std::string_view base_first = first_segment(base_->path_);
              if (!base_->path_.empty() && is_windows_drive_letter(base_first, true)) {
                append_segment(base_first);
              }
            }
          }
          state = State::kPath;
          --p_;
        }
        break;

      case State::kFileHost:
        if (ch == -1 || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --p_;
          if (!override_ && is_windows_drive_letter(buffer)) {
            // The buffer is kept and becomes the first path segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url_.host_.clear();
            url_.host_type_ = HostType::kEmpty;
            if (override_) return {};
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, !special());
            if (!host) return fail(host.error());
            // The host "localhost" is stored as an empty host.
            if (host->serialized == "localhost") {
              host->serialized.clear();
              host->type = HostType::kEmpty;
            }
            set_host(std::move(*host));
            if (override_) return {};
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(ch);
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          // In special URLs the leading slash or backslash is consumed here as the separator
          // before the first segment.
          if (ch != '/' && ch != '\\') --p_;
        } else if (!override_ && ch == '?') {
          url_.query_ = std::string();
          state = State::kQuery;
        } else if (!override_ && ch == '#') {
          url_.fragment_ = std::string();
          state = State::kFragment;
        } else if (ch != -1) {
          state = State::kPath;
          if (ch != '/') --p_;
        } else if (override_ && !url_.has_host()) {
          // A setter on a URL without a host gets an empty segment appended.
          append_segment("");
        }
        break;

      case State::kPath:
        if (path_end(ch) || (!override_ && (ch == '?' || ch == '#'))) {
          const bool slash = ch == '/' || (special() && ch == '\\');
          // ".." removes the last segment; when it ends the path an empty segment keeps the
          // trailing slash, so "/a/b/.." becomes "/a/".
          if (is_double_dot_segment(buffer)) {
            shorten_path();
            if (!slash) append_segment("");
          } else if (is_single_dot_segment(buffer) && !slash) {
            append_segment("");
          } else if (!is_single_dot_segment(buffer)) {
            // Only the first segment of a file path is normalised, "C|" becoming "C:".
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            append_segment(buffer);
          }
          buffer.clear();
          if (ch == '?') {
            url_.query_ = std::string();
            state = State::kQuery;
          } else if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::kFragment;
          }
        } else {
          // The rest of the segment, up to the next character that ends it, in one go.
          const std::string_view rest = from_pointer();
          std::size_t end = 1;
          while (end < rest.size()) {
            const char d = rest[end];
            if (d == '/' || (special() && d == '\\') || (!override_ && (d == '?' || d == '#')))
              break;
            ++end;
          }
          // The dot checks above therefore see encoded bytes; '%' is not in the path set, so "%2e"
          // arrives unchanged.
          append_encoded(rest.substr(0, end), kPathSet, buffer);
          p_ += static_cast<long>(end) - 1;
        }
        break;

      case State::kOpaquePath:
        if (ch == '?') {
          url_.query_ = std::string();
          state = State::kQuery;
        } else if (ch == '#') {
          url_.fragment_ = std::string();
          state = State::kFragment;
        } else if (ch == ' ') {
          // A space stays literal unless '?' or '#' follows it, in which case it becomes "%20".
          const std::string_view rest = remaining();
          if (!rest.empty() && (rest.front() == '?' || rest.front() == '#')) {
            url_.path_ += "%20";
          } else {
            url_.path_ += ' ';
          }
        } else if (ch != -1) {
          // Only C0 controls, DEL and non-ASCII bytes are encoded in an opaque path.
          append_encoded(static_cast<char>(ch), kC0ControlSet, url_.path_);
        }
        break;

      case State::kQuery:
        if ((!override_ && ch == '#') || ch == -1) {
          if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::kFragment;
          }
        } else {
          // The query runs to '#' (or the end); it is encoded as UTF-8 in one go.
          if (!url_.query_) url_.query_ = std::string();
          const std::string_view rest = from_pointer();
          // A setter takes the whole rest as query, '#' included.
          const std::size_t end = override_ ? rest.size() : std::min(rest.size(), rest.find('#'));
          // Special schemes also encode the apostrophe.
          append_encoded(rest.substr(0, end), special() ? kSpecialQuerySet : kQuerySet,
                         *url_.query_);
          p_ += static_cast<long>(end) - 1;
        }
        break;

      case State::kFragment:
        if (ch != -1) {
          if (!url_.fragment_) url_.fragment_ = std::string();
          append_encoded(from_pointer(), kFragmentSet, *url_.fragment_);
          // The fragment takes everything left; p_ goes to the last byte so the next step sees EOF
          // and stops.
          p_ = size() - 1;
        }
        break;
    }
    if (p_ >= size()) break;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Url

bool is_special_scheme(std::string_view scheme) {
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                     [&](const SpecialScheme& s) { return s.name == scheme; });
}

// Returns nullopt both for a non-special scheme and for "file".
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const SpecialScheme& s : kSpecialSchemes) {
    if (s.name == scheme) return s.port;
  }
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> segments;
  // An opaque or empty path gives no segments, while "/" gives one empty segment.
  if (opaque_path_ || path_.empty()) return segments;
  const std::string_view path = path_;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
              (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
  out += scheme_;
  out += ':';
  if (has_host()) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      // The ':' appears only with a non-empty password.
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without this a path starting with an empty segment would read back as a host.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  // A blob URL takes the origin of the URL in its path when that parses with an http or https
  // scheme; anything else is serialised "null".
  if (scheme_ == "blob") {
    auto inner = parse_url(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    // A port appears only when it differs from the default, since default ports are never stored.
    std::string out = scheme_ + "://" + host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

std::string Url::host_with_port() const {
  if (!port_) return host_;
  return host_ + ':' + std::to_string(*port_);
}

std::string Url::port_string() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
  // An empty query reads back as "", just like an absent one; hash() does the same for fragments.
  if (!query_ || query_->empty()) return {};
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return '#' + *fragment_;
}

void Url::set_host(std::string_view value) {
  // URLs with an opaque path cannot take a host. The run's status is discarded, so a rejected
  // value is not reported to the caller.
  if (opaque_path_) return;
  // Runs from the host state; the parser returns once the host, and for set_host any port, is
  // stored.
  UrlParser(value, *this, nullptr, State::kHost).run().ok();
}

void Url::set_hostname(std::string_view value) {
  if (opaque_path_) return;
  UrlParser(value, *this, nullptr, State::kHostname).run().ok();
}

Result<Url> parse_url(std::string_view input, const Url* base) {
  Url url;
  // The parser writes into url directly; only the status decides whether it is returned.
  Status status = UrlParser(input, url, base, std::nullopt).run();
  if (!status) return fail(status.error());
  return url;
}

// ---------------------------------------------------------------------------------------------
// Byte-string helpers and application/x-www-form-urlencoded

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each invalid stretch becomes one U+FFFD covering its maximal subpart: a three-byte lead and
  // one good continuation before an ASCII byte become a single U+FFFD, then that byte.
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t maximal = 0;
    const std::size_t n = utf8_sequence(bytes, i, maximal);
    if (n == 0) {
      out += kReplacementCharacter;
      i += maximal;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A '%' decodes only with two hex digits after it; "%4" and "%zz" are copied as they are.
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

std::vector<FormField> form_urlencoded_parse(std::string_view input) {
  std::vector<FormField> fields;
  std::size_t start = 0;
  // The <= lets the sequence after the last '&' be read; the empty sequences from "&&" or a
  // trailing '&' are skipped.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    start = end + 1;
    if (sequence.empty()) continue;
    // Only the first '=' splits: "a=b=c" gives name "a" and value "b=c", and "a" alone gives an
    // empty value.
    const std::size_t eq = sequence.find('=');
    std::string name(sequence.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1));
    // '+' becomes a space before percent-decoding, so "%2B" survives as a literal '+'.
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    fields.push_back({to_valid_utf8(percent_decode(name)), to_valid_utf8(percent_decode(value))});
  }
  return fields;
}

std::string form_urlencoded_serialize(std::span<const FormField> fields) {
  std::string out;
  auto encode = [&out](std::string_view s) {
    // Invalid UTF-8 is repaired first, so only well-formed UTF-8 is encoded.
    const std::string valid = is_valid_utf8(s) ? std::string(s) : to_valid_utf8(s);
    for (char c : valid) {
      // Space becomes '+', and every member of the form set, non-ASCII bytes included, is
      // percent-encoded: "a b&c" gives "a+b%26c".
      if (c == ' ') {
        out += '+';
      } else {
        append_encoded(c, kFormUrlencodedSet, out);
      }
    }
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += '&';
    encode(fields[i].name);
    out += '=';
    encode(fields[i].value);
  }
  return out;
}

}  // namespace plenfold
