#include "app/lib/shell_config.hpp"

#include "app/lib/launcher_content.hpp"
#include "build_config.hpp"
#include "lib/commands.hpp"

namespace plenfold::app {

const std::vector<std::string>& host_command_names() {
  static const std::vector<std::string> kNames = {
      "ad_privacy",      "app_account",       "app_icon",          "autostart_state",
      "catalog_cached",  "catalog_keep",      "clear_device",      "close_app",
      "crash_clear",     "crash_done",        "crash_records",     "finish_app_sign_in",
      "hide_app",        "keep_icon",         "launcher_ready",    "list_apps",
      "list_grants",     "notify_permission", "open_app",          "open_dev_app",
      "open_external",   "open_permission_settings", "open_sign_in", "open_tool",
      "pin_shortcut",    "push_registered",   "push_signed_in",    "push_token",
      "reminders_replace", "reminders_status", "request_access",   "set_ads",
      "set_app_title",   "set_appearance",    "set_autostart",     "set_grant",
      "set_handoff",     "set_theme_colors",  "set_user_apps",     "shell_fetch",
      "shell_info",      "show_app",          "show_rewarded_ad",  "store_buy",
      "store_finish",    "store_manage",      "store_products",    "store_unfinished",
      "system_access",   "system_account",    "take_app_sign_in",  "take_auth_callback",
      "take_missed_link", "tool_session_state", "tool_sign_in",    "tool_sign_out",
      "usage_clear",     "usage_done",        "usage_records",
  };
  return kNames;
}

Result<ShellConfig> materialise_config() {
  ShellConfig c;
  c.product_name = build::kProductName;
  c.version = build::kVersion;
  c.service_host = build::kServiceHost;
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
  if (c.service_host.empty() || c.apps_domain.empty()) return fail("the service host and apps' domain must be set");

  auto store = host::parse_store(build::kStore);
  if (!store) return fail(std::string("unknown store channel \"") + build::kStore + "\"");
  c.store = *store;
  auto platform = host::parse_platform(build::kPlatform);
  if (!platform) return fail(std::string("unknown platform \"") + build::kPlatform + "\"");
  c.platform = *platform;

  c.launcher = WindowEntry{"_launcher", "index.html", "Plenfold", {960, 700}, {360, 480}, true};

  std::string script_src = "'self'";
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

  for (const auto& name : host_command_names()) {
    c.launcher_commands.push_back(std::string(host::kCommandPrefix) + name);
  }

  c.deep_links.desktop_schemes = {"plenfold"};
  c.deep_links.mobile = {{"plenfold", "auth", "/callback"}, {"plenfold", "open", ""}};

  c.updater.endpoints = {"https://" + c.download_host + "/updates/latest.json"};
  c.updater.pubkey = build::kUpdaterPubkey;
  c.updater.windows_install_mode = "passive";
  return c;
}

std::string build_identifier() { return build::kServiceHost; }

std::string content_security_policy(const ShellConfig& config) {
  std::string out;
  for (const auto& [directive, sources] : config.csp) {
    if (!out.empty()) out += "; ";
    out += directive + " " + sources;
  }
  return out;
}

}  // namespace plenfold::app
