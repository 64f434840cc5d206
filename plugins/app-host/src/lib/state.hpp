#pragma once
// HostState: the host's one shared record. Each part sits behind its own lock and belongs
// to one module, which changes it only through its commands and hooks and writes its own
// file when it changes.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog_cache.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/user_apps.hpp"
#include "lib/config.hpp"

namespace plenfold::host {

// The account the launcher reported: not told yet, signed out, or an account id.
struct CurrentAccount {
  enum class Kind { NotTold, SignedOut, Account } kind = Kind::NotTold;
  std::string id;
};

// Open app windows: slug → window instance number.
struct OpenApps {
  std::map<std::string, std::uint64_t> instances;
  std::uint64_t next_instance = 1;
};

struct HostState {
  HostConfig config;
  std::optional<std::filesystem::path> data_dir;
  bool fresh_installation = false;

  Guarded<CatalogCache> catalog;
  Guarded<json> grants{json::object()};
  Guarded<std::optional<std::string>> handoff;
  Guarded<CurrentAccount> account;
  Guarded<json> usage{json::object()};
  Guarded<std::vector<json>> crashes;
  Guarded<UserApps> user_apps;
  Guarded<OpenApps> open_apps;
  std::mutex window_opening;  // taken before any part lock
  Guarded<std::vector<json>> app_sign_ins;
  Guarded<std::map<std::string, json>> bridge_sessions;
  Guarded<std::map<std::string, json>> tool_sessions;
  Guarded<json> launcher_bundle{json::object()};
};

// Two small inboxes beside HostState; a new value replaces an older one, taking empties.
struct Inboxes {
  Guarded<std::optional<std::string>> missed_link;
  Guarded<std::optional<std::string>> auth_callback;
};

}  // namespace plenfold::host
