#pragma once
// Grants: the person's decisions about what an app (or a tool) may use, kept in "grants.json",
// the prompt that records a new one, the permission hook of tool windows, and the launcher's
// grant commands.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_windows/app_windows.hpp"
#include "catalog/catalog.hpp"
#include "core/grants.hpp"
#include "core/guarded.hpp"
#include "lib/context.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::host {

// What a webview permission request gets before any prompt: allow, deny, or a question about
// `asking`, the capabilities of the request that have no decision yet.
struct PermissionOutcome {
  PermissionAnswer answer = PermissionAnswer::kDeny;
  std::vector<std::string> asking;
};

// The answers for each capability of one request, as one: any refusal refuses; otherwise
// the undecided ones are asked about; otherwise it is allowed.
PermissionOutcome combine_permission_answers(const std::vector<std::pair<std::string, PermissionAnswer>>& answers);

class Grants {
 public:
  // Tool windows' permission requests come here.
  Grants(HostContext& ctx, Catalog& catalog, AppWindows& windows);

  // Set-up: the store from the data directory's file; a missing or broken file is empty.
  void load();

  // The decision for (slug, capability); an error when the store's lock is broken.
  Result<std::optional<GrantDecision>, HostError> decision(std::string_view slug, std::string_view capability);
  // Runs `read` on the store under its lock; an error when the lock is broken.
  Done read(const std::function<void(const GrantStore&)>& read);

  // Sets (or, with nothing, removes) one decision, then rewrites "grants.json" when there is a
  // data directory. The store keeps the new value even when the write fails; the error is the
  // write's text, or "lock".
  Status keep_grant(const std::string& slug, const std::string& capability, std::optional<GrantDecision> decision);

  // The prompt: one question about every capability in `capabilities` (camera and microphone
  // together when a page asks for both), each answer recorded, then `done` with whether the
  // person allowed them. Anything but camera, microphone and location is refused without a
  // prompt.
  void ask_person(const std::string& slug, const std::vector<std::string>& capabilities, std::function<void(bool)> done);

  // Answers a webview permission request now, or after the prompt.
  void settle(const std::string& who, const PermissionOutcome& outcome,
              const std::shared_ptr<fw::PermissionRequest>& request);

  // The permission-hook decision for a page in a tool window labelled `label`, before any
  // prompt.
  PermissionOutcome tool_permission_decision(const std::string& label, const std::string& address,
                                             fw::PermissionKind kind);

  // The webview permission hook of tool windows: answers the request, prompting when no
  // decision was taken.
  void tool_permission_answer(const std::string& label, std::shared_ptr<fw::PermissionRequest> request);

  Guarded<GrantStore>& store() { return store_; }

  // The name a person knows the holder of decisions by: an app's catalog name, or a tool's
  // display name (its record's, else the title its window opened with in this run); the slug
  // when neither is known. Never the window label.
  std::string holder_name(const std::string& key);

 private:
  void register_commands();

  std::mutex tool_titles_mu_;
  std::map<std::string, std::string> tool_titles_;  // tool window label → title

  HostContext& ctx_;
  Catalog& catalog_;
  Guarded<GrantStore> store_{LockRank::kGrants};
};

// The capability a webview permission kind stands for; nothing for kinds the shell never
// grants.
std::optional<std::string_view> permission_capability(fw::PermissionKind kind);
// The capabilities one request asks for: both for camera and microphone together, else the
// one above; none for kinds the shell never grants.
std::vector<std::string_view> permission_capabilities(fw::PermissionKind kind);

}  // namespace plenfold::host
