#pragma once
// The host's half of the device bridge: the per-app sessions, the "plenfold-bridge" scheme
// handler that checks each message and answers it, the shell info and bridge channel scripts
// of app pages, and the permission hook of app windows (which needs the session's declared
// capabilities and the person's grants).

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/accounts.hpp"
#include "app_windows/app_windows.hpp"
#include "catalog/catalog.hpp"
#include "core/bridge.hpp"
#include "core/grants.hpp"
#include "core/guarded.hpp"
#include "grants/grants.hpp"
#include "lib/context.hpp"
#include "plenfold/framework/backend.hpp"
#include "reminders/reminders.hpp"

namespace plenfold::host {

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

class Bridge {
 public:
  // New app windows get the page scripts (after the account partition) and a session; an app
  // that is gone loses its session; app windows' permission requests come here.
  Bridge(HostContext& ctx, Catalog& catalog, Accounts& accounts, Grants& grants, Reminders& reminders,
         AppWindows& windows);

  // Makes the bridge session of a new app window from the app's catalog entry, replacing the
  // session an earlier window of the app left.
  void create_session_for_window(const std::string& slug, fw::WindowId window);
  // Forgets the app's session when it still belongs to that window (a later window of the same
  // app keeps its own).
  void forget_session(const std::string& slug, fw::WindowId window);
  // Forgets the app's session whichever window made it.
  void forget_session(const std::string& slug);

  // The shell info script and the bridge channel script of an app page, joined by a line feed,
  // for the document-start scripts of the app's window.
  std::string page_scripts(const std::string& slug);

  // A request on the bridge scheme, answered once through `respond`. The sender and the
  // method are judged at once; the body is read and checked on a worker, one message of an app
  // at a time, so a page that floods the bridge holds up neither the main thread nor other apps.
  void handle_request(const fw::SchemeRequest& request, fw::SchemeResponder respond);

  // The permission-hook decision for a page in the app window of `slug`, before any prompt.
  PermissionOutcome app_permission_decision(const std::string& slug, const std::string& address,
                                           fw::PermissionKind kind);

  // The webview permission hook of app windows: answers the request, prompting when no decision
  // was taken.
  void permission_answer(const std::string& slug, std::shared_ptr<fw::PermissionRequest> request);

  Guarded<BridgeSessions>& sessions() { return sessions_; }

 private:
  // A message waiting for its app's turn on a worker.
  struct Waiting {
    std::string origin;
    fw::SchemeRequest request;
    fw::SchemeResponder respond;
  };
  struct AppQueue {
    std::deque<Waiting> waiting;
    bool running = false;  // a worker task of this app is queued or running
  };
  struct Queues {
    std::map<std::string, AppQueue, std::less<>> by_slug;
  };

  // The checks and the answer of one message, on a worker.
  void check_and_answer(Waiting message);
  // Answers the app's oldest waiting message, then hands the next one to a new worker task, so
  // the app's messages take turns with every other task.
  void run_next(const std::string& slug);

  void carry_out(const std::string& origin, BridgeAccepted accepted, fw::SchemeResponder respond);

  HostContext& ctx_;
  Catalog& catalog_;
  Accounts& accounts_;
  Grants& grants_;
  Reminders& reminders_;
  Guarded<BridgeSessions> sessions_{LockRank::kBridgeSessions};
  Guarded<Queues> queues_;
};

}  // namespace plenfold::host
