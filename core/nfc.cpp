/*
 * Checks the JSON arguments of the NFC read and write methods and turns write records into one
 * NDEF message. Each check first tests the shape (an object, only the allowed members, the right
 * JSON types) and answers any shape failure with one fixed message. Only then does it apply
 * limits: for write, the record count, then each record's content, then timeout and message, and
 * last the encoded size. read_record builds the NfcRecord variant, check_record tests its content,
 * ndef_record maps it to type name format, type and payload, and encode_ndef joins the records.
 * The order of these steps decides which error a caller sees when several apply.
 */
#include "core/nfc.hpp"

#include <array>
#include <limits>

#include <sodium.h>

#include "core/text.hpp"
#include "core/url.hpp"

namespace plenfold {

namespace {

// Fixed answer to any shape failure; the tests compare these texts character for character.
constexpr std::string_view kReadShape = "read takes { timeoutMs?, message? }";
constexpr std::string_view kWriteShape = "write takes { records, timeoutMs?, message? } with text, url and mime records";

// NDEF type name format values, carried in the low three bits of each record header.
constexpr std::uint8_t kTnfWellKnown = 0x01;
constexpr std::uint8_t kTnfMedia = 0x02;
// Header flags: message begin, message end, short record (one length byte instead of four).
constexpr std::uint8_t kMb = 0x80, kMe = 0x40, kSr = 0x10;

// The NFC Forum URI Record Type Definition's abbreviations, in the order of its table.
constexpr std::array<std::string_view, 36> kUriPrefixes = {
    "",           "http://www.", "https://www.", "http://", "https://",   "tel:",
    "mailto:",    "ftp://anonymous:anonymous@",  "ftp://ftp.", "ftps://", "sftp://",
    "smb://",     "nfs://",      "ftp://",       "dav://",  "news:",      "telnet://",
    "imap:",      "rtsp://",     "urn:",         "pop:",    "sip:",       "sips:",
    "tftp:",      "btspp://",    "btl2cap://",   "btgoep://", "tcpobex://", "irdaobex://",
    "file://",    "urn:epc:id:", "urn:epc:tag:", "urn:epc:pat:", "urn:epc:raw:", "urn:epc:",
    "urn:nfc:"};

// The shape of the arguments: members and their JSON types, before any limit.
struct Shape {
  // Kept as a double so that any JSON number reaches check_timeout and gets the range message
  // rather than the shape message.
  std::optional<double> timeout;
  std::optional<std::string> message;
};

// Reads timeoutMs and message of an object; false when either has the wrong type.
bool read_common(const json& obj, Shape& out) {
  // An absent or null member leaves the optional empty; any other non-number fails the shape.
  if (auto it = obj.find("timeoutMs"); it != obj.end() && !it->is_null()) {
    if (!it->is_number()) return false;
    out.timeout = it->get<double>();
  }
  if (auto it = obj.find("message"); it != obj.end() && !it->is_null()) {
    if (!it->is_string()) return false;
    out.message = it->get<std::string>();
  }
  return true;
}

// The negated range test also rejects NaN. A fraction is truncated by the cast, so 1000.9 gives
// 1000.
Result<std::uint32_t> check_timeout(const std::optional<double>& t) {
  if (!t) return kNfcDefaultTimeoutMs;
  if (!(*t >= 1000 && *t <= 60000)) return fail("timeoutMs is 1000 to 60000");
  return static_cast<std::uint32_t>(*t);
}

// The limit counts code points, not bytes: 120 two-byte characters (240 bytes) pass, and 121 ASCII
// letters fail.
Status check_message(const std::optional<std::string>& m) {
  if (!m) return {};
  const std::u32string chars = utf8_decode(*m);
  if (chars.size() > 120 || !is_valid_utf8(*m)) return fail("message is plain text up to 120 characters");
  // Rejects each character is_control reports, such as "\n", 0x7F and U+009F in the tests.
  for (char32_t c : chars) {
    if (is_control(c)) return fail("message is plain text up to 120 characters");
  }
  return {};
}

// ASCII-only tests, unaffected by the locale.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// 1 to 35 characters: subtags of 1 to 8 ASCII letters and digits joined by "-", the first
// letters only ("en", "pt-BR", "zh-Hant-TW").
bool is_language_tag(std::string_view tag) {
  // Trace of "pt-BR": the first subtag "pt" must be letters only, then "BR" may be letters or
  // digits. "en-", "-en" and "a--b" fail on an empty subtag, and "en_US" fails on '_'.
  if (tag.empty() || tag.size() > 35) return false;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    // find gives npos for the last subtag; min clamps it to the size, so that subtag runs to the
    // end.
    const std::size_t end = std::min(tag.find('-', start), tag.size());
    const std::string_view sub = tag.substr(start, end - start);
    if (sub.empty() || sub.size() > 8) return false;
    for (char c : sub) {
      if (first ? !is_alpha(c) : !is_alnum(c)) return false;
    }
    first = false;
    if (end == tag.size()) return true;
    start = end + 1;
  }
}

// The HTTP token characters: letters, digits and the listed symbols.
bool is_token_char(char c) {
  return is_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// type "/" subtype, both non-empty HTTP tokens.
bool is_media_type(std::string_view m) {
  // Only the first slash divides type from subtype. A second '/' fails as a non-token character,
  // and "json", "/b" and "a/" fail here.
  const std::size_t slash = m.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == m.size()) return false;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i != slash && !is_token_char(m[i])) return false;
  }
  return true;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Not empty, at most 2048 characters, and an http, https, tel or mailto address as written.
bool is_record_url(std::string_view url) {
  if (url.empty() || utf8_length(url) > 2048) return false;
  auto parsed = parse_url(url);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "tel" && scheme != "mailto") return false;
  // The text itself must begin with the scheme: the parser would forgive leading blanks.
  return starts_with_nocase(url, scheme + ":");
}

// Every 4 characters decode to at most 3 bytes, plus 3 spare bytes for an unpadded tail. Empty
// text gives a 3-byte buffer, a length of 0 and an empty result.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // With no ignore set, blanks are not allowed. end must reach the last character, or input where
  // decoding stopped early, such as "not base64!", would pass.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// One record of the write arguments, by its shape only.
std::optional<NfcRecord> read_record(const json& r) {
  // Every failure here returns nullopt, which the caller reports as the single shape message.
  // Content rules (empty text, tag form, address, media type) are left to check_record.
  if (!r.is_object()) return std::nullopt;
  const auto type = r.find("type");
  if (type == r.end() || !type->is_string()) return std::nullopt;
  const std::string& t = type->get_ref<const std::string&>();
  // Null when the member is absent or not a string, so a missing value and a wrong type fail
  // alike. The pointer refers into r.
  const auto str = [&](const char* name) -> const std::string* {
    const auto it = r.find(name);
    return it != r.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  if (t == "text") {
    // Any other member, such as "extra", fails the shape.
    if (!only_members(r, {"type", "text", "lang"})) return std::nullopt;
    const std::string* text = str("text");
    if (text == nullptr) return std::nullopt;
    NfcTextRecord out{*text, "en"};
    // A null lang keeps the default "en"; any other non-string fails.
    if (const auto it = r.find("lang"); it != r.end() && !it->is_null()) {
      if (!it->is_string()) return std::nullopt;
      out.lang = it->get<std::string>();
    }
    return out;
  }
  if (t == "url") {
    if (!only_members(r, {"type", "url"})) return std::nullopt;
    const std::string* url = str("url");
    if (url == nullptr) return std::nullopt;
    return NfcUrlRecord{*url};
  }
  if (t == "mime") {
    if (!only_members(r, {"type", "mime", "dataBase64"})) return std::nullopt;
    const std::string* mime = str("mime");
    const std::string* data = str("dataBase64");
    if (mime == nullptr || data == nullptr) return std::nullopt;
    // Decoding happens here, so bad base64 is a shape error rather than a content error.
    auto bytes = base64_decode(*data);
    if (!bytes) return std::nullopt;
    return NfcMimeRecord{*mime, std::move(*bytes)};
  }
  // An unknown type such as "uri" fails the shape.
  return std::nullopt;
}

// An empty lang or one of 36 characters fails the tag test. A mime record with empty data passes.
Status check_record(const NfcRecord& record) {
  if (const auto* t = std::get_if<NfcTextRecord>(&record)) {
    if (t->text.empty()) return fail("a text record is not empty");
    if (!is_language_tag(t->lang)) return fail("lang is a language tag such as en or pt-BR");
  } else if (const auto* u = std::get_if<NfcUrlRecord>(&record)) {
    if (!is_record_url(u->url)) return fail("url is an http, https, tel or mailto address");
  } else if (const auto* m = std::get_if<NfcMimeRecord>(&record)) {
    if (!is_media_type(m->mime)) return fail("mime is a type such as application/json");
  }
  return {};
}

void append(std::vector<std::uint8_t>& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

std::span<const std::string_view> uri_identifier_table() { return kUriPrefixes; }

std::pair<std::uint8_t, std::string_view> uri_identifier(std::string_view address) {
  for (std::size_t code = 1; code < kUriPrefixes.size(); ++code) {
    if (address.starts_with(kUriPrefixes[code])) {
      return {static_cast<std::uint8_t>(code), address.substr(kUriPrefixes[code].size())};
    }
  }
  return {0, address};
}

NdefRecord ndef_record(const NfcRecord& record) {
  NdefRecord out{};
  if (const auto* t = std::get_if<NfcTextRecord>(&record)) {
    out.tnf = kTnfWellKnown;
    out.type = "T";
    // Status byte: bit 7 clear for UTF-8, the low bits the language code's length (at most 35).
    out.payload.push_back(static_cast<std::uint8_t>(t->lang.size() & 0x3F));
    append(out.payload, t->lang);
    append(out.payload, t->text);
  } else if (const auto* u = std::get_if<NfcUrlRecord>(&record)) {
    out.tnf = kTnfWellKnown;
    out.type = "U";
    const auto [code, rest] = uri_identifier(u->url);
    out.payload.push_back(code);
    append(out.payload, rest);
  } else if (const auto* m = std::get_if<NfcMimeRecord>(&record)) {
    out.tnf = kTnfMedia;
    // Written in lower case: "Text/Plain" becomes "text/plain".
    out.type = ascii_lower(m->mime);
    out.payload = m->data;
  }
  return out;
}

Result<std::vector<std::uint8_t>> encode_ndef(std::span<const NfcRecord> records) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const NdefRecord r = ndef_record(records[i]);
    // The type length must fit one byte: "a/" plus 254 letters is 256 and fails.
    if (r.type.size() >= 256) return fail("record type too long");
    if (r.payload.size() > std::numeric_limits<std::uint32_t>::max()) return fail("record too long");
    // 255 payload bytes take one length byte with SR set; 256 bytes take four bytes, 00 00 01 00.
    const bool short_record = r.payload.size() < 256;
    std::uint8_t header = r.tnf;
    // A single record carries both MB and ME, so its header is 0xD1 (0x80|0x40|0x10|0x01) for a
    // short well-known record.
    if (i == 0) header |= kMb;
    if (i + 1 == records.size()) header |= kMe;
    if (short_record) header |= kSr;
    out.push_back(header);
    out.push_back(static_cast<std::uint8_t>(r.type.size()));
    const auto len = static_cast<std::uint32_t>(r.payload.size());
    if (short_record) {
      out.push_back(static_cast<std::uint8_t>(len));
    } else {
      // The length is written most significant byte first.
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(len >> shift));
    }
    append(out, r.type);
    out.insert(out.end(), r.payload.begin(), r.payload.end());
  }
  // The size is checked after building, so the message names the real size. Two text records of
  // 4096 and 4090 letters need 4106 + 4100 = 8206 bytes.
  if (out.size() > kNdefMaxMessage) {
    return fail("the message is " + std::to_string(out.size()) + " bytes; the most is " +
                std::to_string(kNdefMaxMessage));
  }
  return out;
}

Result<NfcRead> check_nfc_read(const json& args) {
  // A null argument counts as an empty object, so read then uses all defaults.
  const json obj = args.is_null() ? json::object() : args;
  Shape shape;
  if (!obj.is_object() || !only_members(obj, {"timeoutMs", "message"}) || !read_common(obj, shape)) {
    return fail(std::string(kReadShape));
  }
  NfcRead out;
  // The timeout is checked before the message: a bad timeout is reported even when the message is
  // also bad.
  auto timeout = check_timeout(shape.timeout);
  if (!timeout) return fail(timeout.error());
  out.timeout_ms = *timeout;
  if (auto m = check_message(shape.message); !m) return fail(m.error());
  out.message = std::move(shape.message);
  return out;
}

Result<NfcWrite> check_nfc_write(const json& args) {
  const json obj = args.is_null() ? json::object() : args;
  Shape shape;
  // records is only looked up on an object; otherwise the iterator stays at end and the shape test
  // fails.
  const auto records = obj.is_object() ? obj.find("records") : obj.end();
  if (!obj.is_object() || !only_members(obj, {"records", "timeoutMs", "message"}) || records == obj.end() ||
      !records->is_array() || !read_common(obj, shape)) {
    return fail(std::string(kWriteShape));
  }
  NfcWrite out;
  // Every record's shape is checked before the count, so nine records with one malformed record
  // report the shape.
  for (const json& r : *records) {
    auto record = read_record(r);
    if (!record) return fail(std::string(kWriteShape));
    out.records.push_back(std::move(*record));
  }
  // The count is checked before any content, so nine valid records fail here.
  if (out.records.empty() || out.records.size() > 8) return fail("a message has 1 to 8 records");
  // Content is checked in record order; the first failing record decides, before timeout and
  // message are looked at.
  for (const auto& r : out.records) {
    if (auto c = check_record(r); !c) return fail(c.error());
  }
  auto timeout = check_timeout(shape.timeout);
  if (!timeout) return fail(timeout.error());
  out.timeout_ms = *timeout;
  if (auto m = check_message(shape.message); !m) return fail(m.error());
  out.message = std::move(shape.message);
  // Encoding comes last, so a type-length or size error shows only when everything else passes.
  auto ndef = encode_ndef(out.records);
  if (!ndef) return fail(ndef.error());
  out.ndef = std::move(*ndef);
  return out;
}

}  // namespace plenfold
