/*
 * Derives a web origin (scheme, lowercased host, and a port only when it is not the scheme's
 * default) from an address, the bare host from that origin, and whether a cookie's domain
 * attribute covers a host. host_of works only through origin_of, so an address that has no origin
 * also has an empty host.
 */
#include "plenfold/framework/addresses.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

namespace plenfold::fw {

std::optional<std::string> origin_of(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->host().empty()) return std::nullopt;
  const std::string& scheme = parsed->scheme();
  // These schemes yield no origin even when the parser finds a host in the address.
  if (scheme == "file" || scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript") {
    return std::nullopt;
  }
  std::string out = scheme + "://" + ascii_lower(parsed->host());
  if (auto port = parsed->port(); port && port != default_port(scheme)) out += ":" + std::to_string(*port);
  return out;
}

std::string host_of(std::string_view url) {
  const auto origin = origin_of(url);
  if (!origin) return {};
  std::string_view rest = *origin;
  // origin_of always writes "://", so this skips exactly the scheme and separator.
  rest.remove_prefix(rest.find("://") + 3);
  // A bracketed IPv6 host keeps its brackets and inner colons; e.g. [::1]:8080 gives [::1].
  if (!rest.empty() && rest[0] == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

bool cookie_domain_matches(std::string_view cookie_domain, std::string_view host) {
  if (cookie_domain.empty() || host.empty()) return false;
  const std::string domain = ascii_lower(cookie_domain);
  const std::string h = ascii_lower(host);
  // A domain without a leading dot matches only that exact host.
  if (domain[0] != '.') return h == domain;
  const std::string_view bare = std::string_view(domain).substr(1);
  // The suffix test keeps the dot, so .example.test covers a.example.test but not badexample.test.
  return h == bare || (h.size() > domain.size() && h.ends_with(domain));
}

}  // namespace plenfold::fw
