#pragma once
// Grants: the person's decisions about what an app (or a tool) may use, kept in "grants.json",
// the webview permission hooks that consult them, the prompt that records a new one, and the
// launcher's grant commands.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "lib/state.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::host {

class Host;

inline constexpr std::string_view kGrantsFile = "grants.json";

// The only capabilities a prompt decides and set_grant accepts, in this order.
inline constexpr std::string_view kGrantable[] = {"camera", "microphone", "location"};
bool is_grantable(std::string_view capability);

enum class PermissionAnswer : std::uint8_t { Allow = 0, Deny = 1, Ask = 2 };

// The store read from the data directory's file: members that are not a slug → known
// capability → "granted"/"denied" are skipped one by one; a missing or broken file is empty.
GrantStore load_grants(const std::filesystem::path& data_dir);
// The file text: compact, keys in byte order at both levels.
std::string grants_file_text(const GrantStore& store);
std::optional<GrantDecision> grant_decision(const GrantStore& store, std::string_view slug,
                                            std::string_view capability);

// The store seen by the bridge checks' grant step.
class GrantStoreView final : public GrantView {
 public:
  explicit GrantStoreView(const GrantStore& store) : store_(store) {}
  std::optional<GrantDecision> grant_decision(std::string_view slug, std::string_view capability) const override {
    return host::grant_decision(store_, slug, capability);
  }

 private:
  const GrantStore& store_;
};

// Sets (or, with nothing, removes) one decision, then rewrites "grants.json" when there is
// a data directory. The store keeps the new value even when the write fails; the error is
// the write's text, or "lock".
Status keep_grant(Host& host, const std::string& slug, const std::string& capability,
                  std::optional<GrantDecision> decision);

// The capability a webview permission kind stands for; nothing for kinds the shell never
// grants.
std::optional<std::string_view> permission_capability(fw::PermissionKind kind);

// The permission-hook decision for a page in the app window of `slug`, before any prompt.
PermissionAnswer app_permission_decision(Host& host, const std::string& slug, const std::string& address,
                                         fw::PermissionKind kind);
// The same for a page in a tool window labelled `label`.
PermissionAnswer tool_permission_decision(Host& host, const std::string& label, const std::string& address,
                                          fw::PermissionKind kind);

// The prompt: asks the person, records the answer and calls `done` with whether they
// allowed it. Kinds other than camera, microphone and location are refused without a prompt.
void ask_person(Host& host, const std::string& slug, fw::PermissionKind kind, std::function<void(bool)> done);

// The webview permission hooks for app windows and tool windows: answer the request
// (prompting when no decision was taken).
void app_permission_answer(Host& host, const std::string& slug, std::shared_ptr<fw::PermissionRequest> request);
void tool_permission_answer(Host& host, const std::string& label, std::shared_ptr<fw::PermissionRequest> request);

}  // namespace plenfold::host
