#pragma once
// The host names the demo service answers for, from the compiled configuration.

#include <string>
#include <string_view>
#include <vector>

namespace plenfold::demo {

struct Hosts {
  std::string product;      // product name, for page titles and certificate names
  std::string service;      // the web origin's host (also the authorize and tool-session host)
  std::string api;          // the API origin's host
  std::string boot;         // the bootstrap origin's host
  std::string dl;           // the download host
  std::string apps_domain;  // every app is served from <slug>.<apps_domain>

  std::string web_origin() const { return "https://" + service; }
  std::string api_origin() const { return "https://" + api; }
  std::string app_origin(std::string_view slug) const {
    return "https://" + std::string(slug) + "." + apps_domain;
  }

  // The names the server certificate carries: the four service hosts and the apps' wildcard.
  std::vector<std::string> certificate_names() const {
    return {service, api, boot, dl, "*." + apps_domain};
  }

  // The app slug of a host "<slug>.<apps_domain>", or "" when the host is not an app's.
  std::string app_slug_of_host(std::string_view host) const;
  // Whether a host is one of the service's or an app's (the names the proxy lets through).
  bool is_known_host(std::string_view host) const;
};

// The hosts of the build's configuration.
Hosts configured_hosts();

}  // namespace plenfold::demo
