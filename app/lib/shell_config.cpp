/*
 * Builds the shell's configuration record from the compiled build values, checking the required
 * hosts, the store and platform names and the launcher update settings, and renders its policy
 * table as a header value. materialise_config fills the record and calls launcher_update_config
 * last, so an earlier failure returns before any update key is parsed.
 */
#include "app/lib/shell_config.hpp"

#include "app/lib/launcher_content.hpp"
#include "build_config.hpp"

namespace plenfold::app {

Result<ShellConfig> materialise_config() {
  ShellConfig c;
  c.product_name = build::kProductName;
  c.version = build::kVersion;
  c.service_host = build::kServiceHost;
  // The identifier is the service host itself, the same text build_identifier answers.
  c.identifier = c.service_host;
  c.description = "Plenfold: one app for every app";
  c.package_name = "plenfold-shell";
  c.apps_domain = build::kAppsDomain;
  c.api_origin = build::kApiOrigin;
  c.bootstrap_origin = build::kBootstrapOrigin;
  c.dev_web_origin = build::kDevWebOrigin;
  c.dev_api_origin = build::kDevApiOrigin;
  c.download_host = build::kDownloadHost;
  c.play_subscriptions_url = build::kPlaySubscriptionsUrl;
  // Checked after the copies, so an empty host or domain fails the whole record with one message.
  if (c.service_host.empty() || c.apps_domain.empty()) return fail("the service host and apps' domain must be set");

  auto store = host::parse_store(build::kStore);
  if (!store) return fail(std::string("unknown store channel \"") + build::kStore + "\"");
  c.store = *store;
  auto platform = host::parse_platform(build::kPlatform);
  if (!platform) return fail(std::string("unknown platform \"") + build::kPlatform + "\"");
  c.platform = *platform;

  c.launcher = WindowEntry{"_launcher", "index.html", "Plenfold", {960, 700}, {360, 480}, true};

  std::string script_src = "'self'";
  // Each hash arrives already quoted, giving for example 'self' 'sha256-…' 'sha256-…'; a bundle
  // script loads only when its hash is listed.
  for (const char* h : embedded_script_hashes()) script_src += std::string(" ") + h;
  c.csp = {
      {"base-uri", "'none'"},
      {"connect-src", "'self' ipc: http://ipc.localhost " + c.api_origin + " " + c.bootstrap_origin},
      {"default-src", "'none'"},
      {"font-src", "'self'"},
      {"form-action", "'none'"},
      {"frame-ancestors", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data: https://*." + c.apps_domain},
      {"manifest-src", "'self'"},
      {"object-src", "'none'"},
      {"script-src", script_src},
      {"style-src", "'self'"},
      {"style-src-attr", "'unsafe-inline'"},
      {"worker-src", "'self'"},
  };

  c.deep_links.desktop_schemes = {"plenfold"};
  c.deep_links.mobile = {{"plenfold", "auth", "/callback"}, {"plenfold", "open", ""}};

  // The only feed address, derived from the download host; the update task takes the first
  // endpoint.
  c.updater.endpoints = {"https://" + c.download_host + "/updates/latest.json"};
  c.updater.pubkey = build::kUpdaterPubkey;
  c.updater.windows_install_mode = "passive";
  auto updates = launcher_update_config(build::kLauncherUpdateKeys, build::kLauncherUpdateKeyset,
                                        build::kLauncherUpdateBase, build::kLauncherSequence, build::kStore);
  if (!updates) return fail("launcher updates: " + updates.error());
  c.launcher_update = std::move(*updates);
  return c;
}

Result<std::optional<LauncherUpdateConfig>> launcher_update_config(std::string_view keys, std::string_view keyset,
                                                                   std::string_view base, std::string_view sequence,
                                                                   std::string_view channel) {
  LauncherUpdateConfig u;
  while (!keys.empty()) {
    const std::size_t sep = keys.find(';');
    const std::string_view one = keys.substr(0, sep);
    keys = sep == std::string_view::npos ? std::string_view() : keys.substr(sep + 1);
    // Empty pieces are skipped, so "a;;b;" yields two keys and a text of separators alone yields
    // none.
    if (one.empty()) continue;
    auto key = parse_minisign_public_key(one);
    if (!key) return fail("a trusted key is not usable: " + key.error());
    u.keys.push_back(*key);
  }
  // No key at all means the mechanism is off, and the other values are then not checked.
  if (u.keys.empty()) return std::optional<LauncherUpdateConfig>();
  if (keyset.empty()) return fail("the key set has no name");
  if (!base.starts_with("https://") || !base.ends_with("/") || base.size() <= 9) return fail("the base address is not https ending in /");
  std::uint64_t seq = 0;
  // At most 16 digits keeps the value below 10^16, well inside 64 bits, so the loop below cannot
  // overflow.
  if (sequence.empty() || sequence.size() > 16) return fail("the bundle sequence is not a number");
  for (char ch : sequence) {
    if (ch < '0' || ch > '9') return fail("the bundle sequence is not a number");
    seq = seq * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  u.keyset = std::string(keyset);
  u.base = std::string(base);
  u.embedded_sequence = seq;
  u.channel = std::string(channel);
  return std::optional<LauncherUpdateConfig>(std::move(u));
}

std::string build_identifier() { return build::kServiceHost; }

std::string content_security_policy(const ShellConfig& config) {
  std::string out;
  for (const auto& [directive, sources] : config.csp) {
    // Joins in table order: {{"a","x"},{"b","y"}} gives "a x; b y".
    if (!out.empty()) out += "; ";
    out += directive + " " + sources;
  }
  return out;
}

}  // namespace plenfold::app
