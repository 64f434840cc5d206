/*
 * Decides which URLs belong to the service. These are auth callbacks on the custom scheme, https
 * links on the service host or an app subdomain, and sign-in links among those. It also turns a
 * link into an app slug and a path, picks custom-scheme links out of launch arguments, reads a
 * catalog entry's "opens" value, and strips "_pf" pairs from a path's query. Host comparisons
 * lower-case both sides, except the raw host check in link_to_app.
 */
#include "core/deep_links.hpp"

#include <vector>

#include "core/allowlist.hpp"
#include "core/json.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"

namespace plenfold {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool on_app_subdomain(const LinkScope& scope, std::string_view host) {
  const std::string tail = "." + ascii_lower(scope.apps_domain);
  // The host must be longer than the dot and the domain, so "a.apps.x" passes while "apps.x" and
  // ".apps.x" fail. Callers pass the host already lower-cased.
  return host.size() > tail.size() && ends_with(host, tail);
}

// "/<slug>" or "/<slug>/": the slug, when it is one.
std::optional<std::string> single_slug_path(std::string_view path) {
  // A trailing slash is dropped only once, so "/notes/" gives "notes" but "/notes//" fails.
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  std::string_view rest = path.substr(1);
  if (rest.back() == '/') rest.remove_suffix(1);
  if (rest.find('/') != std::string_view::npos || !is_app_slug(rest)) return std::nullopt;
  return std::string(rest);
}

bool under(std::string_view path, std::string_view root) {
  // "/auth" matches "/auth" and "/auth/x", but not "/authx".
  return path == root || (path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/');
}

}  // namespace

bool is_auth_callback_link(const Url& url) {
  return url.scheme() == "plenfold" && url.host() == "auth" && url.pathname() == "/callback";
}

bool is_hosted_link(const LinkScope& scope, const Url& url) {
  // Credentials or an explicit port disqualify a link even when its host matches.
  if (url.scheme() != "https" || url.has_credentials() || url.port()) return false;
  const std::string host = ascii_lower(url.host());
  return host == ascii_lower(scope.service_host) || on_app_subdomain(scope, host);
}

bool is_sign_in_link(const LinkScope& scope, const Url& url) {
  if (!is_hosted_link(scope, url)) return false;
  const std::string host = ascii_lower(url.host());
  // The path rule applies only to app subdomains; on the service host only the query can make a
  // link a sign-in link.
  if (host != ascii_lower(scope.service_host)) {
    const std::string path = ascii_lower(url.pathname());
    if (under(path, "/auth") || under(path, "/share-target")) return true;
  }
  if (url.query()) {
    for (const auto& f : form_urlencoded_parse(*url.query())) {
      if (f.name == "from" && f.value == "signin") return true;
    }
  }
  return false;
}

std::vector<std::string> links_in_launch_args(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> out;
  if (scheme.empty()) return out;
  for (const auto& a : args) {
    // The argument needs the scheme, a ':' and at least one more character. The scheme is compared
    // case-insensitively, then the whole argument must parse.
    if (a.size() <= scheme.size() + 1 || a[scheme.size()] != ':') continue;
    if (ascii_lower(std::string_view(a).substr(0, scheme.size())) != ascii_lower(scheme)) continue;
    if (!parse_url(a)) continue;
    out.push_back(a);
  }
  return out;
}

std::optional<LinkTarget> link_to_app(const LinkScope& scope, std::string_view text) {
  if (!is_plain_link_text(text)) return std::nullopt;
  auto parsed = parse_url(text);
  if (!parsed) return std::nullopt;
  const Url& url = *parsed;
  if (url.has_credentials() || url.port()) return std::nullopt;

  LinkTarget target;
  if (url.scheme() == "plenfold" && url.host() == "open") {
    auto slug = single_slug_path(url.pathname());
    if (!slug) return std::nullopt;
    target.slug = *slug;
    std::optional<std::string> path;
    if (url.query()) {
      for (const auto& f : form_urlencoded_parse(*url.query())) {
        if (f.name != "path") continue;
        if (path) return std::nullopt;  // two `path` pairs name no single page
        path = f.value;
      }
    }
    // With no "path" pair, the link opens the app at its root "/".
    target.path = path.value_or("/");
  } else if (url.scheme() == "https") {
    if (auto slug = app_slug_of_url(scope.apps_domain, text)) {
      target.slug = *slug;
      // On an app subdomain the whole path and query are carried over.
      target.path = url.pathname() + (url.query() ? "?" + *url.query() : std::string());
    } else if (auto raw = raw_host(text); raw && *raw == scope.service_host) {
      auto slug = single_slug_path(url.pathname());
      if (!slug) return std::nullopt;
      target.slug = *slug;
      // On the service host only the query is carried over, placed after "/".
      target.path = url.query() ? "/?" + *url.query() : std::string("/");
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // Every branch's path must still pass check_app_path.
  if (!check_app_path(target.path)) return std::nullopt;
  return target;
}

std::optional<std::string> catalog_entry_opens(std::string_view catalog_body, std::string_view slug) {
  auto body = parse_lenient(catalog_body);
  if (!body || !body->is_object()) return std::nullopt;
  auto entries = body->find("entries");
  if (entries == body->end() || !entries->is_array()) return std::nullopt;
  for (const auto& e : *entries) {
    if (!e.is_object()) continue;
    auto s = e.find("slug");
    if (s == e.end() || !s->is_string() || s->get_ref<const std::string&>() != slug) continue;
    auto opens = e.find("opens");
    // The first entry with a matching slug decides. If its "opens" is missing or not a string, the
    // answer is nullopt and no later entry is looked at.
    if (opens == e.end() || !opens->is_string()) return std::nullopt;
    return opens->get<std::string>();
  }
  return std::nullopt;
}

std::string strip_handoff_pairs(std::string_view path) {
  // The fragment is put back unchanged. For example, "/a?_pf=1&x=2#f" gives "/a?x=2#f" and
  // "/a?_pf=1" gives "/a".
  const auto hash = path.find('#');
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : path.substr(hash);
  const std::string_view before = path.substr(0, hash);
  const auto q = before.find('?');
  // With no '?' before the fragment, there is no query to strip.
  if (q == std::string_view::npos) return std::string(path);
  std::string kept;
  for (std::string_view pair : split(before.substr(q + 1), '&')) {
    if (pair.empty()) continue;
    // Only the decoded name before '=' is compared. Empty pairs are dropped, and kept pairs are
    // copied exactly as written.
    const auto fields = form_urlencoded_parse(pair.substr(0, pair.find('=')));
    if (!fields.empty() && fields.front().name == "_pf") continue;
    if (!kept.empty()) kept.push_back('&');
    kept.append(pair);
  }
  std::string out(before.substr(0, q));
  if (!kept.empty()) out += "?" + kept;
  out.append(fragment);
  return out;
}

}  // namespace plenfold
