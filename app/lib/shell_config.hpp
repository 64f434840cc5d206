#pragma once
// The compiled configuration record, materialised once at start-up.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/launcher_update.hpp"
#include "lib/config.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::app {

struct WindowEntry {
  std::string label;
  std::string content;  // page of the local launcher origin
  std::string title;
  fw::Size size;
  fw::Size min_size;
  bool visible = true;
};

struct DeepLinkSettings {
  std::vector<std::string> desktop_schemes;
  struct Mobile {
    std::string scheme, host, path_prefix;
  };
  std::vector<Mobile> mobile;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
  WindowEntry launcher;
  // Directive → sources, in order; script-src gains the bundle's script hashes.
  std::vector<std::pair<std::string, std::string>> csp;
  DeepLinkSettings deep_links;
  UpdaterSettings updater;

  // Host values that are configuration rather than record fields.
  std::string service_host;
  std::string apps_domain;
  std::string api_origin;
  std::string bootstrap_origin;
  std::string dev_web_origin;
  std::string dev_api_origin;
  std::string download_host;
  std::string play_subscriptions_url;
  host::StoreKind store = host::StoreKind::kDirect;
  host::Platform platform = host::Platform::kLinux;
  // Launcher bundle updates; nothing when no key is configured (the mechanism is off).
  std::optional<LauncherUpdateConfig> launcher_update;
};

// The launcher update configuration from its compiled texts: keys separated by ";" (each the
// Base64 form of a key file; none: nothing), the key set's name, the https base address
// ending in "/", the compiled bundle's sequence and the channel. An error names the bad value.
Result<std::optional<LauncherUpdateConfig>> launcher_update_config(std::string_view keys, std::string_view keyset,
                                                                   std::string_view base, std::string_view sequence,
                                                                   std::string_view channel);

// Builds the record from the compiled values (cannot fail on valid built-in data; an
// error names what was wrong).
Result<ShellConfig> materialise_config();

// The policy header value: "directive sources; directive sources; …".
std::string content_security_policy(const ShellConfig& config);

}  // namespace plenfold::app
