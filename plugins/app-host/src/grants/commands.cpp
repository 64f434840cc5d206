// The launcher's commands of this module.

#include "grants/grants.hpp"

#include <algorithm>
#include <vector>

#include "core/slug.hpp"

namespace plenfold::host {

namespace {

// Any capability other than camera or microphone reads as "Location". list_grants filters entries
// through is_grantable before asking for a label.
std::string_view grant_label(std::string_view capability) {
  if (capability == "camera") return "Camera";
  if (capability == "microphone") return "Microphone";
  return "Location";
}

}  // namespace

void Grants::register_commands() {
  // Entries are copied out while the store is locked, and the JSON, including holder_name, is
  // built after the lock is released. If the lock fails, the answer is an empty list rather than a
  // refusal.
  ctx_.add_command({.name = "list_grants", .run = [this](const json&) -> Answer {
                      std::vector<std::pair<std::string, std::pair<std::string, GrantDecision>>> entries;
                      if (auto g = store_.lock()) {
                        for (const auto& [slug, caps] : (*g)->decisions) {
                          for (const auto& [cap, d] : caps) {
                            // Stored decisions for capabilities that are not grantable are kept in
                            // the store but never listed.
                            if (is_grantable(cap)) entries.push_back({slug, {cap, d}});
                          }
                        }
                      }
                      std::vector<ordered_json> items;
                      for (const auto& [slug, e] : entries) {
                        ordered_json item;
                        item["slug"] = slug;
                        item["name"] = holder_name(slug);
                        item["capability"] = e.first;
                        item["label"] = std::string(grant_label(e.first));
                        item["state"] = std::string(grant_decision_word(e.second));
                        items.push_back(std::move(item));
                      }
                      // Items are ordered by holder name, then by capability, comparing bytes. For
                      // example, two grants of the same holder, microphone and camera, list camera
                      // first. The stable sort keeps the store's order when both keys tie.
                      std::stable_sort(items.begin(), items.end(), [](const ordered_json& a, const ordered_json& b) {
                        const auto& an = a["name"].get_ref<const std::string&>();
                        const auto& bn = b["name"].get_ref<const std::string&>();
                        if (an != bn) return an < bn;
                        return a["capability"].get_ref<const std::string&>() < b["capability"].get_ref<const std::string&>();
                      });
                      ordered_json out;
                      // The array is made first so that no grants gives "grants": [] rather than
                      // null.
                      out["grants"] = ordered_json::array();
                      for (auto& i : items) out["grants"].push_back(std::move(i));
                      return answer(out);
                    }});

  ctx_.add_command({.name = "set_grant",
                    .args = {{"slug", ArgType::kString},
                             {"capability", ArgType::kString},
                             {"state", ArgType::kString, /*nullable=*/true}},
                    .run = [this](const json& a) -> Answer {
                      const std::string& slug = a["slug"].get_ref<const std::string&>();
                      const std::string& cap = a["capability"].get_ref<const std::string&>();
                      std::optional<GrantDecision> decision;
                      // A null state passes no decision to keep_grant. A word that
                      // parse_grant_decision does not know is refused before the key and
                      // capability are checked.
                      if (!a["state"].is_null()) {
                        decision = parse_grant_decision(a["state"].get_ref<const std::string&>());
                        if (!decision) return refuse(HostError::not_outside_page());
                      }
                      // An app's slug, or a tool's window label as list_grants gives it.
                      if (!is_grant_key(slug) || !is_grantable(cap)) return refuse(HostError::not_outside_page());
                      HOST_TRY(keep_grant(slug, cap, decision));
                      return answer_null();
                    }});

  // Answers null without doing anything.
  ctx_.add_command({.name = "open_permission_settings", .run = [](const json&) -> Answer { return answer_null(); }});

  // Always reports notification access as granted, with no query to the system.
  ctx_.add_command({.name = "system_access", .run = [](const json&) -> Answer {
                      ordered_json item;
                      item["capability"] = "notification";
                      item["state"] = "granted";
                      ordered_json out;
                      out["access"] = ordered_json::array({item});
                      return answer(out);
                    }});

  ctx_.add_command({.name = "request_access",
                    .args = {{"capability", ArgType::kString}},
                    .run = [](const json& a) -> Answer {
                      const std::string& cap = a["capability"].get_ref<const std::string&>();
                      // Accepts grantable capabilities and "notification", refuses any other name,
                      // and answers "granted" without asking the person or the system.
                      if (!is_grantable(cap) && cap != "notification") return refuse(HostError::not_outside_page());
                      ordered_json out;
                      out["capability"] = cap;
                      out["state"] = "granted";
                      return answer(out);
                    }});
}

}  // namespace plenfold::host
