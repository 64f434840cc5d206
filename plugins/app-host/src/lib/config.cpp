/*
 * Maps store kinds to their names and back, and builds the host's user-agent text. parse_store
 * accepts only the exact lowercase names, such as "play", and returns nothing otherwise.
 */
#include "lib/config.hpp"

namespace plenfold::host {

const char* store_name(StoreKind s) {
  switch (s) {
    case StoreKind::kAppstore: return "appstore";
    case StoreKind::kPlay: return "play";
    case StoreKind::kDirect: return "direct";
  }
  return "direct";
}

std::optional<StoreKind> parse_store(std::string_view n) {
  for (auto s : {StoreKind::kAppstore, StoreKind::kPlay, StoreKind::kDirect}) {
    if (n == store_name(s)) return s;
  }
  return std::nullopt;
}

std::string host_user_agent(const HostConfig& config) {
  return "Plenfold/" + config.version.text() + " (" + std::string(platform_name(config.platform)) + ")";
}

}  // namespace plenfold::host
