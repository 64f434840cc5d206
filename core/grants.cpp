/*
 * Turns grant decisions between the grants file's JSON text and a two-level map of key, capability
 * and decision, and answers look-ups on that map. Parsing keeps only entries whose key passes
 * is_grant_key, whose capability lookup_capability knows and whose value is one of the two
 * decision words. set_grant_decision keeps the map free of empty inner maps, and
 * permission_answer_of maps a looked-up decision to what a webview request gets before any prompt.
 */
#include "core/grants.hpp"

#include <algorithm>

#include "core/capabilities.hpp"
#include "core/json.hpp"
#include "core/slug.hpp"

namespace plenfold {


bool is_grant_key(std::string_view key) { return is_app_slug(key) || tool_of_grant_key(key).has_value(); }

std::optional<std::string_view> tool_of_grant_key(std::string_view key) {
  // substr clamps its length, so a key shorter than the prefix simply compares unequal; "_tool-"
  // alone leaves an empty slug for is_app_slug to judge.
  if (key.substr(0, kToolGrantPrefix.size()) != kToolGrantPrefix) return std::nullopt;
  const auto slug = key.substr(kToolGrantPrefix.size());
  if (!is_app_slug(slug)) return std::nullopt;
  return slug;
}

bool is_grantable(std::string_view capability) {
  return std::find(std::begin(kGrantable), std::end(kGrantable), capability) != std::end(kGrantable);
}

std::string_view grant_decision_word(GrantDecision d) { return d == GrantDecision::kGranted ? "granted" : "denied"; }

std::optional<GrantDecision> parse_grant_decision(std::string_view w) {
  if (w == "granted") return GrantDecision::kGranted;
  if (w == "denied") return GrantDecision::kDenied;
  return std::nullopt;
}

GrantStore parse_grants_file(std::string_view text) {
  GrantStore store;
  auto doc = parse_lenient(text);
  if (!doc || !doc->is_object()) return store;
  for (const auto& [slug, inner] : doc->items()) {
    if (!is_grant_key(slug) || !inner.is_object()) continue;
    for (const auto& [cap, value] : inner.items()) {
      // Capabilities are checked with lookup_capability, not kGrantable, so any known capability
      // read from the file is kept, not only the three a prompt decides.
      if (!lookup_capability(cap) || !value.is_string()) continue;
      if (auto d = parse_grant_decision(value.get_ref<const std::string&>())) store.decisions[slug][cap] = *d;
    }
  }
  return store;
}

std::string grants_file_text(const GrantStore& store) {
  json out = json::object();
  for (const auto& [slug, caps] : store.decisions) {
    // Inner maps can be empty when a caller fills decisions directly; such keys are skipped, so
    // {"notes":{}} reads back as {}.
    if (caps.empty()) continue;
    json inner = json::object();
    for (const auto& [cap, d] : caps) inner[cap] = std::string(grant_decision_word(d));
    out[slug] = std::move(inner);
  }
  return to_compact(out);
}

std::optional<GrantDecision> grant_decision(const GrantStore& store, std::string_view slug,
                                            std::string_view capability) {
  auto s = store.decisions.find(slug);
  if (s == store.decisions.end()) return std::nullopt;
  auto c = s->second.find(capability);
  if (c == s->second.end()) return std::nullopt;
  return c->second;
}

void set_grant_decision(GrantStore& store, const std::string& slug, const std::string& capability,
                        std::optional<GrantDecision> decision) {
  auto& decisions = store.decisions;
  if (decision) {
    decisions[slug][capability] = *decision;
  } else if (auto it = decisions.find(slug); it != decisions.end()) {
    it->second.erase(capability);
    // Dropping an emptied slug keeps the store the same as what parsing its own written text would
    // give.
    if (it->second.empty()) decisions.erase(it);
  }
}

PermissionAnswer permission_answer_of(std::optional<GrantDecision> d) {
  if (!d) return PermissionAnswer::kAsk;
  return *d == GrantDecision::kGranted ? PermissionAnswer::kAllow : PermissionAnswer::kDeny;
}

}  // namespace plenfold
