/*
 * Checks, stores and passes on the hand-off value, a four-part dotted string whose middle parts
 * are tokens. Its file form is the value, one space and a millisecond time, and reading it back
 * refuses any other text. add_handoff appends a `_pf` pair to a new window's address, with the
 * second token left empty once the value is at least kHandoffFreshMs old, and rebuilds the address
 * through parse_url.
 */
#include "core/handoff.hpp"

#include <charconv>
#include <vector>

#include "core/url.hpp"

namespace plenfold {

namespace {

bool is_token(std::string_view t) {
  // Length is checked first, so a 7- or 65-character token fails without a scan; only plain ASCII
  // passes the loop, so any byte of a multi-byte character fails.
  if (t.size() < 8 || t.size() > 64) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Splits on every dot and keeps empty parts: "a..b" gives three parts, and a trailing dot adds a
// final empty one, so "v1.x.y.1." fails the count of four.
std::vector<std::string_view> parts_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    out.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

}  // namespace

bool is_handoff_value(std::string_view text) {
  const auto p = parts_of(text);
  return p.size() == 4 && p[0] == "v1" && is_token(p[1]) && is_token(p[2]) && (p[3] == "0" || p[3] == "1");
}

// Written with no newline; the parser refuses trailing space or a newline, so the text must come
// back exactly as written.
std::string handoff_file_text(const StoredHandoff& h) { return h.value + " " + std::to_string(h.set_at_ms); }

std::optional<StoredHandoff> parse_handoff_file(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view value = text.substr(0, space);
  std::string_view number = text.substr(space + 1);
  if (!is_handoff_value(value)) return std::nullopt;
  // from_chars takes no "+", so one is dropped here; the digit check then refuses a second "+" or
  // a "-", which from_chars would otherwise read as a sign.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.front() < '0' || number.front() > '9') return std::nullopt;
  std::int64_t at = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), at);
  // Trailing text fails the end check, and a number past the int64 range, such as
  // 99999999999999999999, gives result_out_of_range.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return StoredHandoff{std::string(value), at};
}

std::string handoff_parameter(const StoredHandoff& h, std::int64_t now_ms) {
  const auto p = parts_of(h.value);
  if (p.size() != 4) return {};
  // A set time ahead of the clock (the clock was set back) counts as fresh.
  const bool fresh = now_ms - h.set_at_ms < kHandoffFreshMs;
  // The result always keeps four parts, so a stale value reads "v1." + first token + ".." + flag.
  return "v1." + std::string(p[1]) + "." + (fresh ? std::string(p[2]) : std::string()) + "." + std::string(p[3]);
}

bool has_handoff_pair(std::string_view address) {
  const auto url = parse_url(address);
  if (!url || !url->query()) return false;
  // Names are compared after form decoding, so an encoded "%5Fpf" also counts as the pair and the
  // address is left alone.
  for (const auto& f : form_urlencoded_parse(*url->query())) {
    if (f.name == kHandoffParam) return true;
  }
  return false;
}

std::string add_handoff(const std::string& address, std::string_view slug, const std::optional<StoredHandoff>& stored,
                        std::int64_t now_ms) {
  if (slug.starts_with("u-") || !stored || has_handoff_pair(address)) return address;
  auto url = parse_url(address);
  if (!url) return address;
  const std::string pair = std::string(kHandoffParam) + "=" + handoff_parameter(*stored, now_ms);
  // An empty query, as in a bare "?", gets the pair alone with no leading "&".
  const std::string query = url->query() && !url->query()->empty() ? *url->query() + "&" + pair : pair;
  const std::string text = url->scheme() + "://" + url->host_with_port() + url->pathname() + "?" + query +
                           (url->fragment() ? "#" + *url->fragment() : std::string());
  // Parsing the rebuilt text gives href's normal form; if it does not parse, the address is
  // returned unchanged.
  auto rebuilt = parse_url(text);
  return rebuilt ? rebuilt->href() : address;
}

}  // namespace plenfold
