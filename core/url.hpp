#pragma once
// URLs as the WHATWG URL Standard parses and serialises them, so that every address rule of the
// shell (app addresses, the navigation allowlist, deep links, the sign-in checks) sees an address
// exactly as the web engine will.
//
// Input is a byte string meant to be UTF-8. The Standard works on scalar-value strings, so bytes
// that are not valid UTF-8 are first decoded the way a browser decodes UTF-8: each maximal
// invalid subsequence becomes U+FFFD (which then ends up percent-encoded as %EF%BF%BD, or makes a
// domain invalid). Every output string is valid UTF-8; hrefs and hosts are ASCII except in an
// opaque host or path, where only C0 controls and non-ASCII are percent-encoded and so also
// ASCII. Nothing here throws.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace plenfold {

enum class HostType : std::uint8_t {
  kNone,    // no host at all (mailto:x, /path-only URLs of non-special schemes)
  kEmpty,   // the empty host, as in file:///etc
  kDomain,  // an ASCII domain after IDNA processing, lowercased
  kIpv4,    // serialised as dotted decimal
  kIpv6,    // serialised compressed, in brackets
  kOpaque,  // the host of a non-special URL, percent-encoded but otherwise as written
};

class Url {
 public:
  // The components, named as in the WHATWG URL Standard.
  const std::string& scheme() const { return scheme_; }  // lowercase, without ':'
  bool is_special() const;                               // http, https, ws, wss, ftp or file
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }
  bool has_host() const { return host_type_ != HostType::kNone; }
  HostType host_type() const { return host_type_; }
  // The serialised host: "" when there is none (or it is empty), IPv6 with brackets.
  const std::string& host() const { return host_; }
  // Absent when there is no port or it is the scheme's default one.
  std::optional<std::uint16_t> port() const { return port_; }
  // mailto:x, data:..., javascript:... have an opaque path (a string) instead of segments.
  bool has_opaque_path() const { return opaque_path_; }
  std::vector<std::string_view> path_segments() const;                // empty for an opaque path
  const std::optional<std::string>& query() const { return query_; }  // without '?'
  const std::optional<std::string>& fragment() const { return fragment_; }  // without '#'

  std::string href() const;
  // "scheme://host[:port]" for http, https, ws, wss and ftp (and for blob: URLs wrapping an
  // http or https URL); "null" for every other URL, whose origin is opaque.
  std::string origin() const;
  bool has_opaque_origin() const { return origin() == "null"; }

  // The getters of JavaScript's URL object.
  std::string protocol() const { return scheme_ + ':'; }
  std::string host_with_port() const;  // JavaScript's `host`
  const std::string& hostname() const { return host_; }
  std::string port_string() const;  // JavaScript's `port`: "" or decimal
  const std::string& pathname() const { return path_; }
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"

  // The setters of JavaScript's URL object for the host, with the same effect (they run the
  // parser from its host state on this URL). Input that does not parse as a host leaves the URL
  // as it was, and so does any input on a URL with an opaque path.
  void set_host(std::string_view value);  // "host" or "host:port"
  void set_hostname(std::string_view value);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  HostType host_type_ = HostType::kNone;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string path_;  // serialised: "/a/b" for segments, the whole string when opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` (relative to `base` when given). On failure the error names the WHATWG
// validation error that stopped the parse, such as "missing-scheme-non-relative-URL",
// "host-invalid-code-point", "port-out-of-range" or "domain-to-ASCII".
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Whether `scheme` (lowercase) is one of the special schemes; and its default port, if any.
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded, as used by query strings and HTML forms.
struct FormField {
  std::string name;
  std::string value;
  friend bool operator==(const FormField&, const FormField&) = default;
};
// Splits on '&', then on the first '='; '+' means space; percent-escapes are decoded and the
// result turned into valid UTF-8. Empty sequences ("a&&b") are dropped. A leading '?' is data:
// strip it first when passing a search string.
std::vector<FormField> form_urlencoded_parse(std::string_view input);
// Names and values are percent-encoded (space as '+') and joined in order with '=' and '&'.
std::string form_urlencoded_serialize(std::span<const FormField> fields);

// The decoding the URL functions apply to their input: invalid UTF-8 sequences are replaced by
// U+FFFD the way a browser's UTF-8 decoder does it.
std::string to_valid_utf8(std::string_view bytes);

// Decodes %XX escapes (a '%' not followed by two hex digits stays). The result may be any bytes.
std::string percent_decode(std::string_view input);

}  // namespace plenfold
