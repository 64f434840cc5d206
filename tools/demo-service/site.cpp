/*
 * Answers every request the demo TLS server hands it, chosen by the Host header. The API host
 * serves the catalog, a sized sample body, an OAuth token endpoint and the signed-in /v1/me
 * routes. The service host serves plain pages, the sign-in and consent flow and tool sessions.
 * Each known app host serves its icon, manifest and files. Site::make fills the client, name,
 * colour and page tables once from the embedded site files, so handlers only read them. Codes,
 * tokens, refresh tokens, sessions, schedules and icons change while the site runs, under mutex_.
 * Codes carry a PKCE challenge, and tokens may be bound to a DPoP key that bearer_client checks on
 * every use.
 */
#include "tools/demo-service/site.hpp"

#include "tools/demo-service/dpop.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "core/catalog_cache.hpp"
#include "core/hash.hpp"
#include "core/slug.hpp"
#include "core/url.hpp"
#include "demo_config.hpp"
#include "tools/demo-service/png.hpp"
#include "tools/demo-service/site_table.hpp"

namespace plenfold::demo {
namespace {

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Returns two hex characters per random byte, so 16 bytes give 32 characters. An empty string
// comes back if RAND_bytes fails.
std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Unpadded base64url, the form an S256 code challenge is compared in: trailing '=' are stripped,
// '+' becomes '-' and '/' becomes '_'.
std::string base64url(std::string_view bytes) {
  std::string b = base64_encode(bytes);
  while (!b.empty() && b.back() == '=') b.pop_back();
  for (char& c : b) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return b;
}

// Escapes all five characters, so the result can go in element text and in single- or
// double-quoted attributes.
std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// ASCII letters only; other bytes pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Returns the text after the last dot, but only if that dot lies in the last path segment. So
// "web/x.min.js" gives "js", "a.b/c" gives nothing, and a trailing dot gives an empty extension.
std::string_view extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

std::string content_type(std::string_view ext) {
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "webmanifest") return "application/manifest+json";
  if (ext == "csv") return "text/csv; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

// Only these types go through render. csv, png, svg and unknown files are sent byte for byte.
bool is_text(std::string_view ext) {
  return ext == "html" || ext == "js" || ext == "css" || ext == "json" || ext == "webmanifest";
}

void json_answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

// The single value of a query or form parameter; nothing when missing or repeated.
std::optional<std::string> single(const httplib::Request& req, const std::string& name) {
  if (req.params.count(name) != 1) return std::nullopt;
  return req.get_param_value(name);
}

std::string with_query(const std::string& base, const std::vector<FormField>& fields) {
  return base + (base.find('?') == std::string::npos ? "?" : "&") + form_urlencoded_serialize(fields);
}

// Parses without exceptions; malformed input gives nullopt.
std::optional<json> parse_json(std::string_view body) {
  json v = json::parse(body, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// The address a request was sent to, as a proof names it: "https://" + host + path.
std::string request_address(const httplib::Request& req) {
  std::string host = lower(req.get_header_value("Host"));
  // The default port is dropped so the address matches the one a DPoP proof names.
  if (host.ends_with(":443")) host.resize(host.size() - 4);
  return "https://" + host + req.path;
}

// Searches every Cookie header, matching the header name in any case. Pairs are split on ';' and
// lose their leading spaces, and the first exact name wins. So name "sid" matches "sid=1" but not
// "sidx=1". Returns empty when absent.
std::string cookie_value(const httplib::Request& req, std::string_view name) {
  for (const auto& [key, header] : req.headers) {
    if (lower(key) != "cookie") continue;
    std::string_view rest = header;
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
        return std::string(pair.substr(name.size() + 1));
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return {};
}

struct OutsidePage {
  std::string_view path, title, text;
};
// Served by web for GET and HEAD at exactly these paths.
constexpr OutsidePage kOutsidePages[] = {
    {"/", "Welcome", "The local demo service answers here for the shell, its launcher and the demo apps."},
    {"/account", "Your account", "You are the demo account. Nothing here is real."},
    {"/account/profile", "Profile", "The demo account's name and e-mail address."},
    {"/account/usage", "Usage", "How much the demo account has used the service this month."},
    {"/account/purchases", "Purchases", "The demo account has bought nothing."},
    {"/account/invoices", "Invoices", "No invoices yet."},
    {"/account/files", "Files", "Files that the demo account's apps keep on the service."},
    {"/account/builder", "App builder", "Make an app of your own."},
    {"/pricing", "Pricing", "Every demo app is free."},
    {"/terms", "Terms", "The terms of the demo service."},
    {"/privacy", "Privacy", "The demo service keeps what it is told in memory only."},
    {"/privacy/health-data", "Health data", "The demo service keeps no health data."},
};

}  // namespace

// The host must be strictly longer than "." + apps_domain and end with it. The part before that
// suffix is returned only if is_app_slug accepts it; otherwise the result is empty.
std::string Hosts::app_slug_of_host(std::string_view host) const {
  const std::string suffix = "." + apps_domain;
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return {};
  const std::string_view slug = host.substr(0, host.size() - suffix.size());
  return is_app_slug(slug) ? std::string(slug) : std::string();
}

// Besides the four fixed hosts, any host with a valid app slug counts, whether or not the site
// serves that app.
bool Hosts::is_known_host(std::string_view host) const {
  return host == service || host == api || host == boot || host == dl || !app_slug_of_host(host).empty();
}

Hosts configured_hosts() {
  // An origin that does not parse leaves that host empty.
  auto host_of = [](std::string_view origin) {
    auto url = parse_url(origin);
    return url ? url->hostname() : std::string();
  };
  Hosts h;
  h.product = build::kProductName;
  h.service = build::kServiceHost;
  h.api = host_of(build::kApiOrigin);
  h.boot = host_of(build::kBootstrapOrigin);
  h.dl = build::kDownloadHost;
  h.apps_domain = build::kAppsDomain;
  return h;
}

// One demo app shows its icon only through its manifest (under /icons/), as some apps do.
constexpr std::string_view kManifestIconOnly = "star-chart";

static std::string_view icon_path_of(std::string_view slug) {
  return slug == kManifestIconOnly ? "/icons/192.png" : "/icon-192.png";
}

// Rewrites every entry's icon: empty for web-installable entries, otherwise the app origin plus
// the icon path for that slug. It fails when catalog.json is missing, does not parse, or has no
// entries array.
Result<std::string> demo_catalog_body(const Hosts& hosts) {
  for (const auto& f : site_files()) {
    if (f.path != "catalog.json") continue;
    auto catalog = parse_json(f.bytes);
    if (!catalog || !catalog->contains("entries") || !(*catalog)["entries"].is_array()) {
      return fail("site/catalog.json is not a catalog");
    }
    for (auto& entry : (*catalog)["entries"]) {
      const bool web = entry.value("installable", "") == "web";
      const std::string slug = entry.value("slug", "");
      entry["icon"] = web ? std::string() : hosts.app_origin(slug) + std::string(icon_path_of(slug));
    }
    return catalog->dump();
  }
  return fail("site/catalog.json is missing");
}

Site::Site(Hosts hosts) : hosts_(std::move(hosts)) {}

Result<std::unique_ptr<Site>> Site::make(Hosts hosts, int more_apps) {
  std::unique_ptr<Site> site(new Site(std::move(hosts)));
  const Hosts& h = site->hosts_;
  site->account_.email = "demo@" + h.service;
  // files_ keeps every embedded file by path; serve_file and page read it.
  for (const auto& f : site_files()) site->files_.emplace(f.path, f.bytes);

  auto body = demo_catalog_body(h);
  if (!body) return fail(body.error());
  // Each more-N entry copies the notes entry and changes only its slug, name and icon. So
  // more_apps 2 adds more-1 and more-2.
  if (more_apps > 0) {
    // The more-N apps are listed as Notes is, each under its own name and address.
    json catalog = json::parse(*body);
    json notes;
    for (const auto& entry : catalog["entries"]) {
      if (entry.value("slug", "") == "notes") notes = entry;
    }
    if (notes.is_null()) return fail("site/catalog.json has no notes entry to copy");
    for (int i = 1; i <= more_apps; ++i) {
      json entry = notes;
      const std::string slug = "more-" + std::to_string(i);
      entry["slug"] = slug;
      entry["name"] = "More " + std::to_string(i);
      entry["icon"] = h.app_origin(slug) + std::string(icon_path_of(slug));
      catalog["entries"].push_back(std::move(entry));
    }
    body = catalog.dump();
  }
  // The catalog must pass the same check the client runs, and even one dropped entry fails make.
  auto checked = check_catalog_body(*body, h.apps_domain);
  if (!checked) return fail("the demo catalog is refused by the catalog check: " + checked.error().text());
  if (checked->dropped != 0) {
    return fail("the catalog check drops " + std::to_string(checked->dropped) + " of the demo catalog's entries");
  }
  site->catalog_ = std::move(*body);
  // The ETag is the first 32 hex characters of the catalog's SHA-256, in quotes; the If-None-Match
  // check compares against this quoted form.
  site->etag_ = "\"" + sha256_hex(site->catalog_).substr(0, 32) + "\"";

  // The launcher's client id is "home". Its redirect address is fixed, and api and authorize treat
  // it as the privileged client.
  site->clients_["home"] = Client{h.product, "plenfold://auth/callback"};
  const json catalog = json::parse(site->catalog_);
  for (const auto& entry : catalog["entries"]) {
    const std::string slug = entry["slug"];
    site->app_colours_[slug] = entry["themeColor"];
    // Web-installable entries keep a colour but get no app host or client.
    if (entry["installable"] == "web") continue;  // tools are pages of the web origin
    site->app_names_[slug] = entry["name"];
    site->clients_[slug] = Client{entry["name"], h.app_origin(slug) + "/auth/callback"};
  }
  // The more-N apps are served from the notes app's pages, through app_pages_.
  for (int i = 1; i <= more_apps; ++i) {
    const std::string slug = "more-" + std::to_string(i);
    site->app_names_[slug] = "More " + std::to_string(i);
    site->app_colours_[slug] = "#4a5b6c";
    site->app_pages_[slug] = "notes";
    site->clients_[slug] = Client{site->app_names_[slug], h.app_origin(slug) + "/auth/callback"};
  }
  // Own apps from me-apps.json become clients with their own origins. Their ids must pass
  // is_user_app_slug, and a missing name or colour falls back to the slug or a default colour.
  auto me = site->files_.find("me-apps.json");
  auto apps = me == site->files_.end() ? std::nullopt : parse_json(me->second);
  if (!apps || !apps->contains("apps")) return fail("site/me-apps.json is not a list of apps");
  site->me_apps_ = *apps;
  for (const auto& a : (*apps)["apps"]) {
    const std::string slug = a.value("id", "");
    if (!is_user_app_slug(slug)) return fail("site/me-apps.json: " + slug + " is not an own app's slug");
    site->app_names_[slug] = a.value("name", slug);
    site->app_colours_[slug] = a.value("themeColor", "#1b1840");
    site->clients_[slug] = Client{a.value("name", slug), h.app_origin(slug) + "/auth/callback"};
  }
  return site;
}

// Replaces each {{KEY}} with values[KEY] and leaves unknown keys as written. An unclosed "{{" ends
// the scan, and everything after it is copied as it stands. Substituted values are not scanned
// again. For example, "Hi {{A}} {{B}}" with A=x gives "Hi x {{B}}".
std::string Site::render(std::string_view text, const std::map<std::string, std::string>& values) const {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    const auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::string key(text.substr(open + 2, close - open - 2));
    if (auto it = values.find(key); it != values.end()) {
      out += it->second;
    } else {
      out.append(text.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  // The final copy takes whatever text follows the last placeholder handled.
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// web/page.html must be among the site files, since at throws when a key is absent. Title and text
// are escaped before rendering.
void Site::page(httplib::Response& res, int status, const std::string& title, const std::string& text) const {
  res.status = status;
  res.set_header("Cache-Control", "no-cache");
  res.set_content(render(files_.at("web/page.html"), {{"TITLE", html_escape(title)},
                                                      {"TEXT", html_escape(text)},
                                                      {"PRODUCT", html_escape(hosts_.product)}}),
                  "text/html; charset=utf-8");
}

// Returns false when no such embedded file exists, so callers can try the next path.
bool Site::serve_file(const std::string& path, httplib::Response& res,
                      const std::map<std::string, std::string>& values) const {
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  const std::string_view ext = extension(path);
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  if (ext == "csv") {
    const auto slash = path.rfind('/');
    // The download name is the last path segment.
    res.set_header("Content-Disposition", "attachment; filename=\"" + path.substr(slash + 1) + "\"");
  }
  res.set_content(is_text(ext) ? render(it->second, values) : std::string(it->second), content_type(ext));
  return true;
}

// Echoes Origin only for the web origin and for https app hosts the site serves. Vary keeps caches
// apart per origin, and any other origin gets no CORS header.
void Site::allow_origin(const httplib::Request& req, httplib::Response& res) const {
  const std::string origin = req.get_header_value("Origin");
  if (origin.empty()) return;
  const bool app = origin.starts_with("https://") && app_names_.count(hosts_.app_slug_of_host(origin.substr(8))) > 0;
  if (app || origin == hosts_.web_origin()) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
  }
}

// Returns the token's client id, or empty. The token is copied under the lock and its proof
// checked outside it. A key-bound token needs the DPoP scheme, exactly one DPoP header, and a
// proof for this method and address with the same key thumbprint. An unbound token passes under
// either scheme.
std::string Site::bearer_client(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  std::string_view token;
  const bool dpop = auth.starts_with("DPoP ");
  if (auth.starts_with("Bearer ")) token = std::string_view(auth).substr(7);
  else if (dpop) token = std::string_view(auth).substr(5);
  else return {};
  Token held;
  {
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(std::string(token));
    if (it == tokens_.end() || it->second.expires_s <= now_s()) return {};
    held = it->second;
  }
  if (!held.jkt.empty()) {
    if (!dpop || req.get_header_value_count("DPoP") != 1) return {};
    auto proof = dpop_.check(req.get_header_value("DPoP"), req.method, request_address(req), token, now_s());
    if (!proof || proof->jkt != held.jkt) return {};
  }
  return held.client_id;
}

std::string Site::issue_code(const std::string& client_id, const std::string& redirect_uri,
                             const std::string& challenge) {
  // A code is valid for 120 seconds and is removed by its first use in token.
  std::string code = random_token(16);
  std::lock_guard lock(mutex_);
  codes_[code] = Code{client_id, redirect_uri, challenge, now_s() + 120};
  return code;
}

json Site::issue_tokens(const std::string& client_id, const std::string& jkt) {
  // The access token lasts an hour. A refresh token has no expiry and ends only when used, and a
  // bound one is also recorded in refresh_keys_.
  std::string access = random_token(24), refresh = random_token(24);
  {
    std::lock_guard lock(mutex_);
    tokens_[access] = Token{client_id, now_s() + 3600, jkt};
    refresh_[refresh] = client_id;
    if (!jkt.empty()) refresh_keys_[refresh] = jkt;
  }
  return json{{"access_token", access}, {"token_type", jkt.empty() ? "Bearer" : "DPoP"}, {"expires_in", 3600},
              {"refresh_token", refresh}, {"account", account_.id}};
}

void Site::handle(const httplib::Request& req, httplib::Response& res) {
  std::string host = lower(req.get_header_value("Host"));
  // Any port but 443 stays on the host, so it matches no host and gets 404.
  if (const auto colon = host.rfind(':'); colon != std::string::npos && host.substr(colon) == ":443") {
    host.resize(colon);
  }
  if (host == hosts_.api) return api(req, res);
  if (host == hosts_.service) return web(req, res);
  if (const std::string slug = hosts_.app_slug_of_host(host); !slug.empty() && app_names_.count(slug) > 0) {
    return app(slug, req, res);
  }
  res.status = 404;
  res.set_content("nothing is served here\n", "text/plain; charset=utf-8");
}

void Site::api(const httplib::Request& req, httplib::Response& res) {
  allow_origin(req, res);
  // A preflight is answered for every path on the API host.
  if (req.method == "OPTIONS") {
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE");
    res.set_header("Access-Control-Allow-Headers", "authorization, content-type, dpop, if-none-match");
    res.set_header("Access-Control-Max-Age", "600");
    return;
  }
  if (req.body.size() > kMaxRequestBodyBytes) return json_answer(res, 413, {{"error", "too large"}});
  const std::string& path = req.path;

  if (path == "/v1/catalog" && req.method == "GET") {
    res.set_header("ETag", etag_);
    res.set_header("Cache-Control", "public, max-age=300, stale-while-revalidate=86400");
    // If-None-Match: a list of tags; weak comparison, "*" matches anything.
    const std::string inm_header = req.get_header_value("If-None-Match");
    std::string_view inm = inm_header;
    while (!inm.empty()) {
      const auto comma = inm.find(',');
      std::string_view tag = inm.substr(0, comma);
      while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
      while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
      if (tag.starts_with("W/")) tag.remove_prefix(2);
      // etag_ carries its quotes, so a header of W/"abc", "x" with etag_ "abc" in quotes answers
      // 304.
      if (tag == "*" || tag == etag_) {
        res.status = 304;
        return;
      }
      if (comma == std::string_view::npos) break;
      inm.remove_prefix(comma + 1);
    }
    res.status = 200;
    res.set_content(catalog_, "application/json");
    return;
  }
  if (path == "/v1/sample" && req.method == "GET") {
    // A body of the asked size (at most 16 MiB) for measuring fetches.
    const std::string text = req.get_param_value("bytes");
    char* end = nullptr;
    // The end check refuses "12abc". strtoull accepts "-1" and wraps it to the largest value,
    // which the 16 MiB limit of 16777216 bytes then refuses.
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n > (16ull << 20)) return json_answer(res, 400, {{"error", "bytes"}});
    res.set_content(std::string(static_cast<std::size_t>(n), 's'), "text/plain");
    return;
  }
  if (path == "/oauth2/token" && req.method == "POST") return token(req, res);

  // Only /v1/me paths need a signed-in client; every other unmatched path gets 404 first.
  if (!path.starts_with("/v1/me")) return json_answer(res, 404, {{"error", "not found"}});
  const std::string client = bearer_client(req);
  if (client.empty()) {
    res.set_header("WWW-Authenticate", "Bearer");
    return json_answer(res, 401, {{"error", "sign in first"}});
  }
  if (path == "/v1/me" && req.method == "GET") {
    return json_answer(res, 200, {{"id", account_.id}, {"name", account_.name}, {"email", account_.email}});
  }
  const std::string prefix = "/v1/me/shell-schedules/";
  if (path.starts_with(prefix)) {
    const std::string slug = path.substr(prefix.size());
    // The launcher may reach any app's schedules, and an app may reach only its own.
    if (client != "home" && client != slug) return json_answer(res, 403, {{"error", "not this app's"}});
    return schedules(req, res, slug);
  }
  // Everything below is for the launcher only.
  if (client != "home") return json_answer(res, 403, {{"error", "only the launcher reads this"}});
  if (path == "/v1/me/apps" && req.method == "GET") return json_answer(res, 200, me_apps_);
  if (path == "/v1/me/shell-schedules" && req.method == "GET") {
    json list = json::array();
    std::lock_guard lock(mutex_);
    for (const auto& [slug, items] : schedules_) list.push_back({{"app", slug}, {"schedules", items}});
    return json_answer(res, 200, list);
  }
  if (path == "/v1/me/shell-pins" && req.method == "GET") return json_answer(res, 200, json::array());
  json_answer(res, 404, {{"error", "not found"}});
}

// The slug must name a served app. DELETE and an empty PUT both remove the entry, and GET on an
// app with none gives an empty array.
void Site::schedules(const httplib::Request& req, httplib::Response& res, std::string_view slug) {
  if (app_names_.count(std::string(slug)) == 0) return json_answer(res, 404, {{"error", "unknown app"}});
  if (req.method == "DELETE") {
    std::lock_guard lock(mutex_);
    schedules_.erase(std::string(slug));
    res.status = 204;
    return;
  }
  if (req.method == "GET") {
    std::lock_guard lock(mutex_);
    auto it = schedules_.find(std::string(slug));
    return json_answer(res, 200, {{"schedules", it == schedules_.end() ? json::array() : it->second}});
  }
  if (req.method != "PUT") return json_answer(res, 405, {{"error", "method"}});
  auto body = parse_json(req.body);
  if (!body || !body->is_object() || !body->contains("schedules") || !(*body)["schedules"].is_array()) {
    return json_answer(res, 400, {{"error", "expected {\"schedules\": [...]}"}});
  }
  if ((*body)["schedules"].size() > kMaxSchedulesPerApp) return json_answer(res, 413, {{"error", "too many"}});
  std::lock_guard lock(mutex_);
  if ((*body)["schedules"].empty()) schedules_.erase(std::string(slug));
  else schedules_[std::string(slug)] = (*body)["schedules"];
  res.status = 204;
}

// A DPoP header, when present, must hold exactly one valid proof for a POST to this address with
// no access token. Its key's thumbprint then binds the issued tokens.
void Site::token(const httplib::Request& req, httplib::Response& res) {
  res.set_header("Pragma", "no-cache");
  // A proof binds the tokens to its key; the launcher ("home") always binds its own.
  std::string jkt;
  if (req.has_header("DPoP")) {
    auto proof = req.get_header_value_count("DPoP") == 1
                     ? dpop_.check(req.get_header_value("DPoP"), "POST", request_address(req), "", now_s())
                     : Result<DpopProof>(fail("more than one DPoP proof"));
    if (!proof) return json_answer(res, 400, {{"error", "invalid_dpop_proof"}, {"error_description", proof.error()}});
    jkt = proof->jkt;
  }
  const auto grant = single(req, "grant_type");
  if (grant == "authorization_code") {
    const auto code = single(req, "code"), redirect = single(req, "redirect_uri");
    const auto client = single(req, "client_id"), verifier = single(req, "code_verifier");
    if (!code || !redirect || !client || !verifier) return json_answer(res, 400, {{"error", "invalid_request"}});
    Code held;
    {
      std::lock_guard lock(mutex_);
      auto it = codes_.find(*code);
      if (it == codes_.end()) return json_answer(res, 400, {{"error", "invalid_grant"}});
      held = it->second;
      codes_.erase(it);  // one use only, whatever the outcome
    }
    if (held.expires_s <= now_s() || held.client_id != *client || held.redirect_uri != *redirect ||
        base64url(sha256_raw(*verifier)) != held.challenge) {
      return json_answer(res, 400, {{"error", "invalid_grant"}});
    }
    // The launcher's tokens are never issued unbound.
    if (held.client_id == "home" && jkt.empty()) return json_answer(res, 400, {{"error", "invalid_dpop_proof"}});
    return json_answer(res, 200, issue_tokens(held.client_id, jkt));
  }
  if (grant == "refresh_token") {
    const auto refresh = single(req, "refresh_token");
    std::string client;
    {
      std::lock_guard lock(mutex_);
      auto it = refresh ? refresh_.find(*refresh) : refresh_.end();
      if (it == refresh_.end()) return json_answer(res, 400, {{"error", "invalid_grant"}});
      // A bound refresh token is renewed only with a proof of its key.
      auto bound = refresh_keys_.find(*refresh);
      // An unbound refresh token may be renewed with or without a proof, and with one the new
      // tokens become bound. A bound one needs a proof of the same key. Either way the old refresh
      // token is removed, and a new pair is issued.
      if (bound != refresh_keys_.end() && bound->second != jkt) return json_answer(res, 400, {{"error", "invalid_grant"}});
      client = it->second;
      refresh_.erase(it);
      if (bound != refresh_keys_.end()) refresh_keys_.erase(bound);
    }
    return json_answer(res, 200, issue_tokens(client, jkt));
  }
  json_answer(res, 400, {{"error", "unsupported_grant_type"}});
}

void Site::web(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  if (path == "/api/auth/oauth2/authorize") return authorize(req, res);
  if (path == "/api/shell/tool-session") return tool_session(req, res);
  // Only authorize and tool-session take methods other than GET and HEAD.
  if (req.method != "GET" && req.method != "HEAD") return page(res, 405, "Not here", "This page only shows.");
  const std::map<std::string, std::string> values{{"PRODUCT", html_escape(hosts_.product)},
                                                  {"WEB_ORIGIN", hosts_.web_origin()}};
  // Paths containing ".." never reach the file table.
  if (path.starts_with("/static/") && path.find("..") == std::string::npos &&
      serve_file("web" + path, res, values)) {
    return;
  }
  if (path == "/embed/clock") {
    serve_file("web/clock.html", res, values);
    return;
  }
  for (const auto& p : kOutsidePages) {
    if (path == p.path) return page(res, 200, std::string(p.title), std::string(p.text));
  }
  if (path == "/unit-converter") {
    std::string who = "Not signed in: the launcher signs the tools in for you.";
    std::string title_who;  // whose session it is, in the title too (a window title tells it)
    const std::string cookie = cookie_value(req, kSessionCookie);
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(cookie);
      // Sessions hold their expiry in milliseconds, so the current time is scaled to match.
      if (!cookie.empty() && it != sessions_.end() && it->second.expires_ms > now_s() * 1000) {
        who = "Signed in as " + account_.name + ".";
        title_who = " (" + account_.name + ")";
      }
    }
    auto v = values;
    v["SESSION"] = html_escape(who);
    v["TITLE_WHO"] = html_escape(title_who);
    serve_file("web/tool.html", res, v);
    return;
  }
  page(res, 404, "Not found", "There is no page at " + path + ".");
}

void Site::authorize(const httplib::Request& req, httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  if (req.method != "GET" && req.method != "POST") return page(res, 405, "Sign-in refused", "Use GET or POST.");
  // Every parameter once; the redirect address must be the client's own before anything is
  // sent back to it.
  static const char* const kNames[] = {"response_type", "client_id", "redirect_uri", "scope",
                                       "state", "code_challenge", "code_challenge_method"};
  std::map<std::string, std::string> p;
  // Each parameter may appear at most once. p[...] inserts an empty value for an absent name, so
  // the hidden fields below carry the names read by then.
  for (const char* name : kNames) {
    if (req.params.count(name) > 1) return page(res, 400, "Sign-in refused", std::string(name) + " is given twice.");
    if (req.params.count(name) == 1) p[name] = req.get_param_value(name);
  }
  auto client = clients_.find(p["client_id"]);
  if (client == clients_.end()) return page(res, 400, "Sign-in refused", "This app is unknown.");
  // The redirect address must equal the client's own before anything is sent back to it; all later
  // answers go only there.
  if (p["redirect_uri"] != client->second.redirect_uri) {
    return page(res, 400, "Sign-in refused", "The app asked to come back to a page that is not its own.");
  }
  if (p["response_type"] != "code" || p["code_challenge_method"] != "S256" || p["state"].empty() ||
      p["code_challenge"].size() < 43 || p["code_challenge"].size() > 128) {
    return page(res, 400, "Sign-in refused", "The sign-in request is incomplete.");
  }
  const std::string& redirect = client->second.redirect_uri;
  auto send_back = [&](std::vector<FormField> fields) {
    fields.push_back({"state", p["state"]});
    res.status = 302;
    res.set_header("Location", with_query(redirect, fields));
  };

  if (req.method == "POST") {
    const auto decision = single(req, "decision");
    // Any decision other than "allow", including a missing one, is a refusal.
    if (decision == "allow") {
      return send_back({{"code", issue_code(client->first, redirect, p["code_challenge"])}});
    }
    return send_back({{"error", "access_denied"}});
  }
  // The launcher asks on an app's behalf with its own token and gets the code at once.
  if (bearer_client(req) == "home") {
    return send_back({{"code", issue_code(client->first, redirect, p["code_challenge"])}});
  }
  // With prompt=none the app wants no consent page, so it gets login_required at once.
  if (single(req, "prompt") == "none") return send_back({{"error", "login_required"}});

  std::string fields;
  for (const auto& [name, value] : p) {
    fields += "<input type=\"hidden\" name=\"" + html_escape(name) + "\" value=\"" + html_escape(value) + "\">\n  ";
  }
  res.status = 200;
  res.set_content(render(files_.at("web/consent.html"), {{"PRODUCT", html_escape(hosts_.product)},
                                                          {"CLIENT_NAME", html_escape(client->second.name)},
                                                          {"ACCOUNT_NAME", html_escape(account_.name)},
                                                          {"ACCOUNT_EMAIL", html_escape(account_.email)},
                                                          {"FIELDS", fields}}),
                  "text/html; charset=utf-8");
}

void Site::tool_session(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST" && req.method != "DELETE") return json_answer(res, 405, {{"error", "method"}});
  // Only the launcher may call this. It needs the DPoP scheme, a proof in the expected form for
  // this method and web-origin address, and a token whose client is "home".
  if (!req.get_header_value("Authorization").starts_with("DPoP ") ||
      !is_dpop_proof_form(req.get_header_value("DPoP"), req.method, hosts_.web_origin() + req.path) ||
      bearer_client(req) != "home") {
    return json_answer(res, 401, {{"error", "sign in first"}});
  }
  auto body = parse_json(req.body.empty() ? std::string_view("{}") : std::string_view(req.body));
  if (!body || !body->is_object()) return json_answer(res, 400, {{"error", "expected a JSON object"}});
  // Removes every session with that id; callers hold mutex_.
  auto drop = [&](const std::string& session_id) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      it = it->second.session_id == session_id ? sessions_.erase(it) : std::next(it);
    }
  };
  if (req.method == "DELETE") {
    if (!body->contains("sessionId") || !(*body)["sessionId"].is_string()) {
      return json_answer(res, 400, {{"error", "sessionId"}});
    }
    std::lock_guard lock(mutex_);
    drop((*body)["sessionId"]);
    res.status = 204;
    return;
  }
  // A new session lasts 30 days, in milliseconds. Any session named by "replaces" is dropped in
  // the same locked step.
  const std::int64_t expires_ms = (now_s() + 30 * 86400) * 1000;
  const std::string value = random_token(32), session_id = "s_" + random_token(12);
  {
    std::lock_guard lock(mutex_);
    if (body->contains("replaces") && (*body)["replaces"].is_string()) drop((*body)["replaces"]);
    sessions_[value] = Session{session_id, expires_ms};
  }
  json_answer(res, 200, {{"name", kSessionCookie}, {"value", value}, {"sessionId", session_id},
                         {"expiresAt", expires_ms}});
}

void Site::app(std::string_view slug_view, const httplib::Request& req, httplib::Response& res) {
  const std::string slug(slug_view);
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    return;
  }
  const std::string& path = req.path;
  // The manifest-only app has no /icon-192.png, so it falls through to a 404.
  if ((path == "/icon-192.png" && slug != kManifestIconOnly) || path == "/icons/192.png") {
    std::string png;
    {
      std::lock_guard lock(mutex_);
      auto& held = icons_[slug];
      if (held.empty()) {
        // A "#rrggbb" colour is read two hex digits per channel, so "#4a5b6c" gives 0x4a, 0x5b,
        // 0x6c. Any other length gives 0x1b for each channel. The PNG is made once per slug and
        // then served from icons_.
        const std::string colour = app_colours_[slug];
        auto channel = [&](std::size_t at) {
          return static_cast<std::uint8_t>(colour.size() == 7 ? std::stoul(colour.substr(at, 2), nullptr, 16) : 0x1b);
        };
        held = icon_png(channel(1), channel(3), channel(5));
      }
      png = held;
    }
    res.set_header("Cache-Control", "public, max-age=3600");
    res.set_content(png, "image/png");
    return;
  }
  // A file whose server-given name tries to climb out of the download folder and hides its
  // real type behind a right-to-left override: "week<RLO>vsc.exe" reads as "weekexe.csv".
  if (slug == "exporter" && path == "/report") {
    res.set_header("Cache-Control", "no-cache");
    res.set_header("Content-Disposition", "attachment; filename*=UTF-8''..%2F..%2Fweek%E2%80%AEvsc.exe");
    res.set_content("day,steps\r\nMon,4000\r\n", "text/csv");
    return;
  }
  if (path == "/manifest.webmanifest") {
    json manifest{{"name", app_names_[slug]}, {"start_url", "/"}, {"display", "standalone"},
                  {"theme_color", app_colours_[slug]},
                  {"icons", json::array({{{"src", "/icons/192.png"}, {"sizes", "192x192"},
                                           {"type", "image/png"}, {"purpose", "any"}}})}};
    res.set_content(manifest.dump(), "application/manifest+json");
    return;
  }
  const std::map<std::string, std::string> values{
      {"PRODUCT", html_escape(hosts_.product)}, {"API_ORIGIN", hosts_.api_origin()},
      {"WEB_ORIGIN", hosts_.web_origin()},      {"APPS_DOMAIN", hosts_.apps_domain},
      {"APP_ORIGIN", hosts_.app_origin(slug)},  {"SLUG", slug}};
  // Candidates are tried in order: index.html for "/", then the exact file, then the file with
  // ".html" added, then the shared stylesheet. The more-N apps look in the notes app's folder.
  if (path.find("..") == std::string::npos && path.starts_with("/")) {
    const auto pages = app_pages_.find(slug);
    const std::string base = "apps/" + (pages == app_pages_.end() ? slug : pages->second);
    if (path == "/" && serve_file(base + "/index.html", res, values)) return;
    if (path != "/" && serve_file(base + path, res, values)) return;
    if (path != "/" && serve_file(base + path + ".html", res, values)) return;
    if (path == "/style.css" && serve_file("apps/_shared/style.css", res, values)) return;
  }
  res.status = 404;
  res.set_content("no such page in " + app_names_[slug] + "\n", "text/plain; charset=utf-8");
}

}  // namespace plenfold::demo
