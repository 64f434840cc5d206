#pragma once
// HostState: the host's one shared record. Each part sits behind its own lock and belongs
// to one module, which changes it only through its commands and hooks and writes its own
// file when it changes.
//
// Lock order (checked by Guarded on every lock(), see core/guarded.hpp): the window-opening
// lock before any part; the bridge session map before the grant store.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/account.hpp"
#include "core/bridge.hpp"
#include "core/broker.hpp"
#include "core/catalog_cache.hpp"
#include "core/guarded.hpp"
#include "core/handoff.hpp"
#include "core/usage.hpp"
#include "core/user_apps.hpp"
#include "lib/config.hpp"

namespace plenfold::host {

// The grant store: slug (or tool label) → capability name → the person's decision
// ("grants.json"); no entry means none was taken.
struct GrantStore {
  std::map<std::string, std::map<std::string, GrantDecision, std::less<>>, std::less<>> decisions;
};

// The usage log's files ("usage.jsonl", "usage.part.jsonl", "usage.taken.jsonl"): writing a
// stretch and the usage commands hold this part's lock. The focus tracker has its own lock,
// held only while a stretch is cut and never together with this one.
struct UsageFiles {};

// The crash records: where they are kept ("crashes.jsonl"); nothing without a data
// directory. Commands that read or rewrite the file hold this part's lock.
struct CrashLog {
  std::optional<std::filesystem::path> file;
};

// One open app window: its instance number (from the counter below, never shared by two
// app windows of one run) and the framework's id of the window (0 from taking the number
// until create_window answers: the record is written first, so the number is never reused).
struct OpenApp {
  std::uint64_t instance = 0;
  std::uint64_t window = 0;
};

// Open app windows by slug, and the instance counter that every app window creation takes
// its number from.
struct OpenApps {
  std::map<std::string, OpenApp> apps;
  std::uint64_t next_instance = 1;
};

// One waiting app sign-in, at most one per slug.
struct PendingSignIn {
  AuthorizeRequest request;
  Url address;                // the authorize address as the page asked for it
  std::uint64_t sequence = 0;  // from the table's counter
  std::uint64_t instance = 0;  // window instance number of the window that asked
  bool silent = false;         // the address asked for prompt=none
  bool taken = false;          // the launcher has taken it
};

// Waiting app sign-ins: slugs oldest first (each at most once) and their requests.
struct SignInTable {
  std::deque<std::string> queue;
  std::map<std::string, PendingSignIn> pending;
  std::uint64_t sequence = 0;  // incremented before each use: the first request gets 1
};

// The bridge session of an app's window, and the window instance it was made for.
struct AppBridgeSession {
  BridgeSession session;
  std::uint64_t window = 0;
};

// The bridge sessions by slug, and the monotonic instant the bridge's clock counts from.
struct BridgeSessions {
  std::map<std::string, AppBridgeSession, std::less<>> by_slug;
  std::int64_t started_mono_ms = 0;
};

// The launcher bundle being served: a stored one by its sequence, or the embedded one.
struct LauncherBundle {
  std::optional<std::uint64_t> serving;
};

struct HostState {
  HostConfig config;
  std::optional<std::filesystem::path> data_dir;
  bool fresh_installation = false;

  Guarded<std::monostate> window_opening{LockRank::WindowOpening};
  Guarded<CatalogCache> catalog;
  Guarded<GrantStore> grants{LockRank::Grants};
  Guarded<std::optional<StoredHandoff>> handoff;
  Guarded<CurrentAccount> account;  // "app-account"
  Guarded<FocusTracker> focus;
  Guarded<UsageFiles> usage;
  Guarded<CrashLog> crashes;
  Guarded<UserApps> user_apps;
  Guarded<OpenApps> open_apps;
  Guarded<SignInTable> app_sign_ins;
  Guarded<BridgeSessions> bridge_sessions{LockRank::BridgeSessions};
  Guarded<LauncherBundle> launcher_bundle;
};

// Two small inboxes beside HostState; a new value replaces an older one, taking empties.
struct Inboxes {
  Guarded<std::optional<std::string>> missed_link;
  Guarded<std::optional<std::string>> auth_callback;
};

}  // namespace plenfold::host
