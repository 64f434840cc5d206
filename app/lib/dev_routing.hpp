#pragma once
// Development routing at start-up: a build configured with PLENFOLD_DEV_ROUTING (never a
// release build) reaches the service's hosts through PLENFOLD_DEV_PROXY and trusts the one
// certificate in PLENFOLD_DEV_CA for them, in the webviews and the HTTP client alike.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plenfold/framework/http.hpp"

namespace plenfold::app {

// Whether this build honours the routing settings at all.
bool dev_routing_built_in();

// The service's hosts of the compiled configuration; each covers its subdomains.
std::vector<std::string> routed_hosts();

// The routing to give the backend: nothing in a build without the switch or when neither
// setting is given. An unusable setting is reported on stderr and leaves routing off.
std::optional<fw::DevRouting> dev_routing_at_start(const std::function<const char*(const char*)>& env);

}  // namespace plenfold::app
