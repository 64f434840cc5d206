/*
 * Decides what app, tool and launcher windows may load, what opens in the system browser, and what
 * is refused, and builds an app's start address. Link text is screened as raw text first: its
 * size, its UTF-8 and its characters. Its host as written is then compared with the host that
 * parse_url returns, so any difference leads to refusal. judge_navigation picks a judge by window
 * kind: classify_navigation for app windows, judge_tool, or judge_launcher. Verdict and
 * window-kind names convert by index into fixed arrays.
 */
#include "core/allowlist.hpp"

#include <array>
#include <vector>

#include "core/slug.hpp"
#include "core/text.hpp"

namespace plenfold {

namespace {

constexpr std::size_t kMaxLinkBytes = 2048;
constexpr std::string_view kAuthorizePath = "/api/auth/oauth2/authorize";

// The part of `host` before "." + apps' domain, when there is one (possibly not a slug).
std::optional<std::string_view> sub_of_apps_domain(std::string_view host, std::string_view apps_domain) {
  // A dot and at least one byte must come before the domain; for example, with apps domain
  // "apps.x" the host "n.apps.x" (8 bytes) gives a tail of ".apps.x" and returns "n". An empty
  // apps domain matches no host.
  if (apps_domain.empty() || host.size() < apps_domain.size() + 2) return std::nullopt;
  const std::string_view tail = host.substr(host.size() - apps_domain.size() - 1);
  if (tail[0] != '.' || tail.substr(1) != apps_domain) return std::nullopt;
  return host.substr(0, host.size() - tail.size());
}

bool has_plenfold_label(std::string_view host) {
  // Only whole labels count: "plenfold.example" matches, but "myplenfold.example" does not.
  for (std::string_view label : split(host, '.')) {
    if (label == "plenfold") return true;
  }
  return false;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// A tag is two lower-case letters or five like "pt-br"; "pt-BR" is not a tag.
bool is_language_tag(std::string_view s) {
  if (s.size() == 2) return is_lower(s[0]) && is_lower(s[1]);
  return s.size() == 5 && is_lower(s[0]) && is_lower(s[1]) && s[2] == '-' && is_lower(s[3]) && is_lower(s[4]);
}

NavigationOutcome with_url(NavigationVerdict v, Url url) { return NavigationOutcome{v, std::move(url)}; }
NavigationOutcome refused() { return NavigationOutcome{NavigationVerdict::kRefuse, std::nullopt}; }
NavigationOutcome stays() { return NavigationOutcome{NavigationVerdict::kStay, std::nullopt}; }

// Names are looked up by the enum's numeric value, so both arrays must list their names in the
// enumerators' order.
constexpr std::array<std::string_view, 4> kVerdictNames = {"stay", "sign_in", "outside", "refuse"};
constexpr std::array<std::string_view, 4> kKindNames = {"none", "app", "tool", "launcher"};

}  // namespace

bool is_plain_link_text(std::string_view text) {
  if (text.size() > kMaxLinkBytes || !is_valid_utf8(text)) return false;
  // The check runs on decoded code points, so multi-byte Unicode spaces are rejected as well as
  // ASCII ones.
  for (char32_t c : utf8_decode(text)) {
    if (is_control(c) || is_unicode_space(c) || c == U'\\') return false;
  }
  return true;
}

std::optional<std::string_view> raw_host(std::string_view text) {
  constexpr std::string_view kPrefix = "https://";
  if (text.size() < kPrefix.size() || ascii_lower(text.substr(0, kPrefix.size())) != kPrefix) return std::nullopt;
  const std::string_view rest = text.substr(kPrefix.size());
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::optional<std::string> app_slug_of_url(std::string_view apps_domain, std::string_view text) {
  if (!is_plain_link_text(text)) return std::nullopt;
  const auto raw = raw_host(text);
  if (!raw) return std::nullopt;
  const auto slug = sub_of_apps_domain(*raw, apps_domain);
  if (!slug || !is_app_slug(*slug)) return std::nullopt;
  const auto url = parse_url(text);
  if (!url || url->scheme() != "https" || !url->username().empty() || !url->password().empty() || url->port()) {
    return std::nullopt;
  }
  // Requiring the written host to equal the parsed host refuses any address that parsing would
  // rewrite.
  if (url->host() != *raw) return std::nullopt;
  return std::string(*slug);
}

std::optional<std::string> app_address(std::string_view apps_domain, std::string_view slug,
                                       std::optional<std::string_view> path) {
  const std::string_view p = path.value_or("/");
  // With no path, "/" is used without check_app_path; a path that is given must pass it.
  if (path && !check_app_path(p)) return std::nullopt;
  const std::string origin = "https://" + std::string(slug) + "." + std::string(apps_domain);
  const auto url = parse_url(origin + std::string(p));
  if (!url) return std::nullopt;
  // "from=shell" comes first and any "from" fields from the path are dropped; for example,
  // "/x?from=web&a=1" becomes "?from=shell&a=1".
  std::vector<FormField> fields{{"from", "shell"}};
  if (url->query()) {
    for (auto& f : form_urlencoded_parse(*url->query())) {
      if (f.name != "from") fields.push_back(std::move(f));
    }
  }
  const std::string text = url->scheme() + "://" + url->host_with_port() + url->pathname() + "?" +
                           form_urlencoded_serialize(fields) +
                           (url->fragment() ? "#" + *url->fragment() : std::string());
  const auto rebuilt = parse_url(text);
  if (!rebuilt) return std::nullopt;
  std::string href = rebuilt->href();
  // The finished href goes through the same screening as incoming links and must still name this
  // slug.
  const auto owner = app_slug_of_url(apps_domain, href);
  if (!owner || *owner != slug) return std::nullopt;
  return href;
}

bool may_open_outside(std::string_view service_host, bool store_build, const Url& url) {
  // On store builds, purchase pages are refused before the scheme check; otherwise only https may
  // open outside.
  if (store_build && is_purchase_page(service_host, url.href())) return false;
  return url.scheme() == "https";
}

std::string_view navigation_verdict_name(NavigationVerdict v) { return kVerdictNames[static_cast<std::size_t>(v)]; }

std::optional<NavigationVerdict> navigation_verdict_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kVerdictNames.size(); ++i) {
    if (kVerdictNames[i] == name) return static_cast<NavigationVerdict>(i);
  }
  return std::nullopt;
}

NavigationOutcome classify_navigation(const AppNavigationScope& scope, std::string_view text) {
  if (!is_plain_link_text(text)) return refused();
  auto parsed = parse_url(text);
  if (!parsed) return refused();
  Url& url = *parsed;
  if (url.scheme() != "https") return refused();
  const auto raw = raw_host(text);
  if (!raw) return refused();
  // An "@" in the host as written is refused even when the parser reports no credentials.
  if (raw->find('@') != std::string_view::npos || url.has_credentials()) return refused();
  if (!url.has_host()) return refused();
  // Sites that are not the service's open in the system browser, whatever their port.
  if (!has_plenfold_label(url.host())) return with_url(NavigationVerdict::kOutside, std::move(url));
  // The port check comes after the label check, so an outside site with a port opens outside,
  // while any service host with a port or ":" is refused.
  if (url.port() || raw->find(':') != std::string_view::npos) return refused();
  if (*raw != url.host()) return refused();
  const auto sub = sub_of_apps_domain(*raw, scope.apps_domain);
  if (sub && *sub == scope.window_slug) return stays();
  // Only an exact match with the service host is judged; its authorize path means sign-in, and
  // every other path on it opens outside.
  if (*raw == scope.service_host) {
    const bool authorize = url.pathname() == kAuthorizePath;
    return with_url(authorize ? NavigationVerdict::kSignIn : NavigationVerdict::kOutside, std::move(url));
  }
  // Another app's page opens outside; any remaining plenfold-labelled host that is neither the
  // service nor an app is refused.
  if (sub && is_app_slug(*sub)) return with_url(NavigationVerdict::kOutside, std::move(url));
  return refused();
}

bool is_service_page(std::string_view service_host, bool allow_dev_server, std::string_view text) {
  const auto url = parse_url(text);
  if (!url || !url->username().empty() || !url->password().empty()) return false;
  if (url->scheme() == "https" && !service_host.empty() && url->host() == service_host && !url->port()) return true;
  return allow_dev_server && url->scheme() == "http" && (url->host() == "localhost" || url->host() == "127.0.0.1") &&
         url->port() == 3000;
}

bool is_purchase_page(std::string_view service_host, std::string_view text) {
  if (!is_service_page(service_host, false, text)) return false;
  // The service-page check has already parsed this text, so dereferencing the result here holds.
  const auto url = parse_url(text);
  if (url->fragment() == "topup") return true;
  std::optional<std::string_view> first;
  // Empty segments are skipped, and one leading language tag is passed over; then the next segment
  // decides: "/pt-br/pricing" is a purchase page, but "/docs/pricing" and "/en/en/pricing" are
  // not.
  for (std::string_view seg : url->path_segments()) {
    if (seg.empty()) continue;
    if (!first && is_language_tag(seg)) {
      first = seg;
      continue;
    }
    return seg == "checkout" || seg == "pricing" || seg == "account";
  }
  return false;
}

std::string_view navigation_window_kind_name(NavigationWindowKind k) {
  return kKindNames[static_cast<std::size_t>(k)];
}

std::optional<NavigationWindowKind> navigation_window_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<NavigationWindowKind>(i);
  }
  return std::nullopt;
}

namespace {

NavigationOutcome judge_tool(const NavigationPolicy& p, std::string_view text) {
  // Purchase pages are refused before the service-page check, which would otherwise keep them in
  // the window.
  if (p.store_build && is_purchase_page(p.service_host, text)) return refused();
  if (is_service_page(p.service_host, false, text)) return stays();
  auto url = parse_url(text);
  if (!url) return refused();
  // Any other address that parses is returned as outside, with no scheme check here.
  return with_url(NavigationVerdict::kOutside, std::move(*url));
}

// The launcher's own origin over its scheme, its http and https forms on the same host name,
// and "about:blank".
NavigationOutcome judge_launcher(const NavigationPolicy& p, std::string_view text) {
  if (text == "about:blank") return stays();
  const auto own = parse_url(p.local_origin);
  const auto url = parse_url(text);
  if (!own || !url || !own->has_host() || url->has_credentials() || url->host() != own->host()) return refused();
  // An address on the launcher's host stays when its scheme and port match the origin, or when it
  // is http or https with no port.
  if (url->scheme() == own->scheme() && url->port() == own->port()) return stays();
  if ((url->scheme() == "http" || url->scheme() == "https") && !url->port()) return stays();
  return refused();
}

}  // namespace

NavigationOutcome judge_navigation(const NavigationPolicy& policy, std::string_view text) {
  switch (policy.kind) {
    // A window with no kind keeps every navigation.
    case NavigationWindowKind::kNone:
      return stays();
    case NavigationWindowKind::kApp:
      return classify_navigation({policy.apps_domain, policy.service_host, policy.slug}, text);
    case NavigationWindowKind::kTool:
      return judge_tool(policy, text);
    case NavigationWindowKind::kLauncher:
      return judge_launcher(policy, text);
  }
  // Reached only for a value outside the listed kinds, which is refused.
  return refused();
}

}  // namespace plenfold
