/*
 * Decides the development routing at start-up. routed_hosts gathers the compiled service hosts,
 * and dev_routing_at_start passes them with the environment lookup to the framework's parser,
 * which is compiled only into builds with the switch. The outcome is reported on the diagnostic
 * line and returned for the backend.
 */
#include "core/diag.hpp"
#include "app/lib/dev_routing.hpp"

#include <algorithm>
#include <cstdio>

#include "build_config.hpp"

namespace plenfold::app {

bool dev_routing_built_in() { return build::kDevRouting; }

std::vector<std::string> routed_hosts() {
  std::vector<std::string> hosts = {build::kServiceHost, build::kAppsDomain, build::kDownloadHost};
  for (const char* origin : {build::kApiOrigin, build::kBootstrapOrigin}) {
    if (auto host = fw::url_host(origin)) hosts.push_back(*host);
  }
  std::sort(hosts.begin(), hosts.end());
  // Sorting first lets std::unique remove every duplicate, for example when the API origin's host
  // equals the service host.
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  return hosts;
}

std::optional<fw::DevRouting> dev_routing_at_start(const std::function<const char*(const char*)>& env) {
  if constexpr (!build::kDevRouting) {
    (void)env;
    return std::nullopt;
  } else {
    auto routing = fw::dev_routing_from_env(env, routed_hosts());
    if (!routing) {
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "development routing is off: %s", routing.error().c_str());
      return std::nullopt;
    }
    if (*routing) {
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "development routing: proxy %s, %s",
                   (*routing)->proxy.empty() ? "none" : (*routing)->proxy.c_str(),
                   (*routing)->extra_certificate_pem.empty() ? "no extra certificate" : "one extra certificate");
    }
    return std::move(*routing);
  }
}

}  // namespace plenfold::app
