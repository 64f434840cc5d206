#pragma once
// The grant store: the person's decisions about what an app (or a tool window) may use, kept
// in "grants.json" as {slug or label: {capability: "granted" | "denied"}}. Pure rules: reading
// and writing the file's text, looking a decision up, and what a webview permission request
// gets before any prompt.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"

namespace plenfold {

inline constexpr std::string_view kGrantsFile = "grants.json";

// slug (or tool label) → capability name → the person's decision; no entry means none was
// taken.
struct GrantStore {
  std::map<std::string, std::map<std::string, GrantDecision, std::less<>>, std::less<>> decisions;
};

// The only capabilities a prompt decides and set_grant accepts, in this order.
inline constexpr std::string_view kGrantable[] = {"camera", "microphone", "location"};
bool is_grantable(std::string_view capability);

std::string_view grant_decision_word(GrantDecision d);  // "granted" or "denied"
std::optional<GrantDecision> parse_grant_decision(std::string_view word);

// The window label prefix of tool windows. A tool's decisions are kept under its window label
// ("_tool-" + the tool's slug), apart from any app's.
inline constexpr std::string_view kToolGrantPrefix = "_tool-";
// Whether `key` can hold decisions: an app slug, or "_tool-" followed by a slug.
bool is_grant_key(std::string_view key);
// The tool's slug of a tool key; nothing for an app's slug or anything else.
std::optional<std::string_view> tool_of_grant_key(std::string_view key);

// The store the file's text holds: members that are not a grant key → known
// capability → "granted"/"denied" are skipped one by one; text that is not a JSON object
// gives the empty store.
GrantStore parse_grants_file(std::string_view text);
// The file text: compact, keys in byte order at both levels, slugs without decisions left out.
std::string grants_file_text(const GrantStore& store);

std::optional<GrantDecision> grant_decision(const GrantStore& store, std::string_view slug,
                                            std::string_view capability);
// Sets (or, with nothing, removes) one decision; a slug left without decisions goes.
void set_grant_decision(GrantStore& store, const std::string& slug, const std::string& capability,
                        std::optional<GrantDecision> decision);

// What a webview permission request gets before any prompt.
enum class PermissionAnswer : std::uint8_t { kAllow = 0, kDeny = 1, kAsk = 2 };
// No decision: ask; granted: allow; denied: deny.
PermissionAnswer permission_answer_of(std::optional<GrantDecision> decision);

// The store seen by the bridge checks' grant step.
class GrantStoreView final : public GrantView {
 public:
  explicit GrantStoreView(const GrantStore& store) : store_(store) {}
  std::optional<GrantDecision> grant_decision(std::string_view slug, std::string_view capability) const override {
    return plenfold::grant_decision(store_, slug, capability);
  }

 private:
  const GrantStore& store_;
};

}  // namespace plenfold
