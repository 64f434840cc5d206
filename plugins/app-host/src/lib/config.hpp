#pragma once
// HostConfig: what start-up hands the host, kept for the host's whole life.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform.hpp"

namespace plenfold::host {

using plenfold::Platform;
enum class StoreKind : std::uint8_t { Appstore = 0, Play = 1, Direct = 2 };

inline std::optional<Platform> parse_platform(std::string_view name) { return platform_from_name(name); }
const char* store_name(StoreKind s);
std::optional<StoreKind> parse_store(std::string_view name);

struct ShellVersion {
  std::uint16_t major = 0, minor = 0, patch = 0;
  std::string text() const;
  bool operator==(const ShellVersion&) const = default;
};

// Exactly three dot-separated parts of 1 to 4 decimal digits, no sign, no leading zero
// unless the part is "0", nothing after the third part.
std::optional<ShellVersion> parse_shell_version(std::string_view text);

struct HostConfig {
  std::string apps_domain;
  std::string service_host;
  std::string catalog_cache_file = "catalog-cache.json";
  ShellVersion version;
  StoreKind store = StoreKind::Direct;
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
};

// "https://" + service host.
inline std::string service_origin(const HostConfig& c) { return "https://" + c.service_host; }

}  // namespace plenfold::host
