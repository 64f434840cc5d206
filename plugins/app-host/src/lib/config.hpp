#pragma once
// HostConfig: what start-up hands the host, kept for the host's whole life.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_update.hpp"
#include "core/platform.hpp"
#include "core/shell_version.hpp"

namespace plenfold::host {

using plenfold::Platform;
enum class StoreKind : std::uint8_t { kAppstore = 0, kPlay = 1, kDirect = 2 };

inline std::optional<Platform> parse_platform(std::string_view name) { return platform_from_name(name); }
const char* store_name(StoreKind s);
std::optional<StoreKind> parse_store(std::string_view name);

using plenfold::parse_shell_version;
using plenfold::ShellVersion;

struct HostConfig {
  std::string apps_domain;
  std::string service_host;
  std::string catalog_cache_file = "catalog-cache.json";
  ShellVersion version;
  StoreKind store = StoreKind::kDirect;
  Platform platform = Platform::kLinux;
  // Deployment values the host's rules need beside the record's own fields.
  std::string api_origin;
  std::string bootstrap_origin;
  // The service's two development servers (web and API), which the launcher may also fetch from.
  std::string dev_web_origin = "http://localhost:3000";
  std::string dev_api_origin = "http://localhost:8787";
  std::string download_host;
  // The store's public subscription-management address for the service's own product.
  std::string play_subscriptions_url;
  // The user agent of the shell's windows (start-up derives it from the platform, the
  // version and the store); empty: the webview's default.
  std::string user_agent;
  // The service's hosts reach a local server in this run: a program started at login would
  // not, so start at login is not offered, and the launcher's sign-in page opens in a window
  // of the shell's own, which the routing reaches, rather than in the person's browser.
  bool development_routing = false;
  // A developer's fixed idle time for this run (an app window unfocused or hidden this long
  // puts its page to sleep; 0: never). Nothing: the person's setting decides.
  std::optional<std::int64_t> hibernate_after_ms;
  // Launcher bundle updates; nothing: the mechanism is off.
  std::optional<LauncherUpdateConfig> launcher_update;
};

// What every request the host makes calls itself: "Plenfold/" + version + " (" + platform + ")".
std::string host_user_agent(const HostConfig& config);

// "https://" + service host.
inline std::string service_origin(const HostConfig& c) { return "https://" + c.service_host; }

}  // namespace plenfold::host
