#include "grants/grants.hpp"

#include <algorithm>
#include <iostream>
#include <vector>

#include "core/allowlist.hpp"
#include "core/capabilities.hpp"
#include "core/files.hpp"
#include "core/slug.hpp"
#include "core/url.hpp"
#include "lib/host.hpp"
#include "lib/modules.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

namespace {

std::string_view decision_word(GrantDecision d) { return d == GrantDecision::kGranted ? "granted" : "denied"; }

std::optional<GrantDecision> parse_decision_word(std::string_view w) {
  if (w == "granted") return GrantDecision::kGranted;
  if (w == "denied") return GrantDecision::kDenied;
  return std::nullopt;
}

std::string_view grant_label(std::string_view capability) {
  if (capability == "camera") return "Camera";
  if (capability == "microphone") return "Microphone";
  return "Location";
}

// What the prompt says about each capability it decides.
struct PromptWording {
  std::string_view capability, thing, description;
};
constexpr PromptWording kWordings[] = {
    {"microphone", "your microphone", "It can hear what the microphone hears while you use it."},
    {"camera", "your camera", "It can see what the camera sees while you use it."},
    {"location", "your location", "It can see where you are while you use it."},
};

std::string app_name(Host& host, const std::string& slug) {
  auto rec = host.find_app(slug);
  return rec ? rec->name : slug;
}

PermissionAnswer from_decision(std::optional<GrantDecision> d) {
  if (!d) return PermissionAnswer::Ask;
  return *d == GrantDecision::kGranted ? PermissionAnswer::Allow : PermissionAnswer::Deny;
}

// Answers the request now, or after the prompt.
void settle(Host& host, const std::string& who, PermissionAnswer answer,
            const std::shared_ptr<fw::PermissionRequest>& request) {
  switch (answer) {
    case PermissionAnswer::Allow: request->allow(); return;
    case PermissionAnswer::Deny: request->deny(); return;
    case PermissionAnswer::Ask:
      ask_person(host, who, request->kind(), [request](bool allowed) {
        if (allowed) {
          request->allow();
        } else {
          request->deny();
        }
      });
      return;
  }
}

}  // namespace

bool is_grantable(std::string_view capability) {
  return std::find(std::begin(kGrantable), std::end(kGrantable), capability) != std::end(kGrantable);
}

GrantStore load_grants(const fs::path& data_dir) {
  GrantStore store;
  auto text = read_file(data_dir / kGrantsFile);
  if (!text) return store;
  auto doc = parse_lenient(*text);
  if (!doc || !doc->is_object()) return store;
  for (const auto& [slug, inner] : doc->items()) {
    if (!is_app_slug(slug) || !inner.is_object()) continue;
    for (const auto& [cap, value] : inner.items()) {
      if (!lookup_capability(cap) || !value.is_string()) continue;
      if (auto d = parse_decision_word(value.get_ref<const std::string&>())) store.decisions[slug][cap] = *d;
    }
  }
  return store;
}

std::string grants_file_text(const GrantStore& store) {
  json out = json::object();
  for (const auto& [slug, caps] : store.decisions) {
    if (caps.empty()) continue;
    json inner = json::object();
    for (const auto& [cap, d] : caps) inner[cap] = std::string(decision_word(d));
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

Status keep_grant(Host& host, const std::string& slug, const std::string& capability,
                  std::optional<GrantDecision> decision) {
  std::string text;
  {
    auto g = host.state().grants.lock();
    if (!g) return fail(g.error());
    auto& decisions = (*g)->decisions;
    if (decision) {
      decisions[slug][capability] = *decision;
    } else if (auto it = decisions.find(slug); it != decisions.end()) {
      it->second.erase(capability);
      if (it->second.empty()) decisions.erase(it);
    }
    text = grants_file_text(**g);
  }
  if (!host.state().data_dir) return {};
  return write_atomically(*host.state().data_dir / kGrantsFile, text);
}

std::optional<std::string_view> permission_capability(fw::PermissionKind kind) {
  switch (kind) {
    case fw::PermissionKind::Camera: return "camera";
    case fw::PermissionKind::Microphone: return "microphone";
    case fw::PermissionKind::Geolocation: return "location";
    case fw::PermissionKind::ClipboardRead: return "clipboard";
    default: return std::nullopt;
  }
}

PermissionAnswer app_permission_decision(Host& host, const std::string& slug, const std::string& address,
                                         fw::PermissionKind kind) {
  if (address.empty()) return PermissionAnswer::Deny;
  auto page = app_slug_of_url(host.config().apps_domain, address);
  if (!page || *page != slug) return PermissionAnswer::Deny;
  // Sessions before grants, as the bridge checks take them; both released on return, before
  // any prompt.
  auto sessions = host.state().bridge_sessions.lock();
  if (!sessions) return PermissionAnswer::Deny;
  auto grants = host.state().grants.lock();
  if (!grants) return PermissionAnswer::Deny;
  auto it = (*sessions)->by_slug.find(slug);
  if (it == (*sessions)->by_slug.end()) return PermissionAnswer::Deny;
  auto cap = permission_capability(kind);
  if (!cap) return PermissionAnswer::Deny;
  const CapabilityEntry* entry = lookup_capability(*cap);
  if (!entry || !it->second.session.declared.contains(*cap)) return PermissionAnswer::Deny;
  if (entry->on(host.config().platform).value != Availability::kWeb) return PermissionAnswer::Deny;
  if (entry->permissions.empty()) return PermissionAnswer::Allow;
  return from_decision(grant_decision(**grants, slug, *cap));
}

PermissionAnswer tool_permission_decision(Host& host, const std::string& label, const std::string& address,
                                          fw::PermissionKind kind) {
  if (address.empty()) return PermissionAnswer::Deny;
  auto url = parse_url(address);
  if (!url || url->scheme() != "https" || url->host() != host.config().service_host || url->port() ||
      url->has_credentials()) {
    return PermissionAnswer::Deny;
  }
  auto cap = permission_capability(kind);
  if (!cap || !is_grantable(*cap)) return PermissionAnswer::Deny;
  auto grants = host.state().grants.lock();
  if (!grants) return PermissionAnswer::Deny;
  return from_decision(grant_decision(**grants, label, *cap));
}

void ask_person(Host& host, const std::string& slug, fw::PermissionKind kind, std::function<void(bool)> done) {
  auto cap = permission_capability(kind);
  const PromptWording* wording = nullptr;
  for (const auto& w : kWordings) {
    if (cap && w.capability == *cap) wording = &w;
  }
  if (!wording) {
    done(false);
    return;
  }
  fw::MessageDialog dialog;
  dialog.title = "Allow " + app_name(host, slug) + " to use " + std::string(wording->thing) + "?";
  dialog.text = std::string(wording->description) +
                " You can change this later in Plenfold's Settings, under App permissions.";
  dialog.buttons = {"Allow", "Don\u2019t allow"};
  if (host.backend().has_window(slug)) dialog.parent_label = slug;
  const std::string capability(wording->capability);
  host.backend().message_dialog(dialog, [&host, slug, capability, done = std::move(done)](std::optional<std::size_t> b) {
    const bool allowed = b && *b == 0;
    auto st = keep_grant(host, slug, capability, allowed ? GrantDecision::kGranted : GrantDecision::kDenied);
    if (!st) std::cerr << "app-host: could not keep the " << capability << " choice for " << slug << ": " << st.error() << "\n";
    done(allowed);
  });
}

void app_permission_answer(Host& host, const std::string& slug, std::shared_ptr<fw::PermissionRequest> request) {
  settle(host, slug, app_permission_decision(host, slug, request->url(), request->kind()), request);
}

void tool_permission_answer(Host& host, const std::string& label, std::shared_ptr<fw::PermissionRequest> request) {
  settle(host, label, tool_permission_decision(host, label, request->url(), request->kind()), request);
}

void register_grant_commands(Host& host) {
  host.add_command({.name = "list_grants", .run = [&host](const json&) -> Answer {
                      std::vector<std::pair<std::string, std::pair<std::string, GrantDecision>>> entries;
                      if (auto g = host.state().grants.lock()) {
                        for (const auto& [slug, caps] : (*g)->decisions) {
                          for (const auto& [cap, d] : caps) {
                            if (is_grantable(cap)) entries.push_back({slug, {cap, d}});
                          }
                        }
                      }
                      std::vector<ordered_json> items;
                      for (const auto& [slug, e] : entries) {
                        ordered_json item;
                        item["slug"] = slug;
                        item["name"] = app_name(host, slug);
                        item["capability"] = e.first;
                        item["label"] = std::string(grant_label(e.first));
                        item["state"] = std::string(decision_word(e.second));
                        items.push_back(std::move(item));
                      }
                      std::stable_sort(items.begin(), items.end(), [](const ordered_json& a, const ordered_json& b) {
                        const auto& an = a["name"].get_ref<const std::string&>();
                        const auto& bn = b["name"].get_ref<const std::string&>();
                        if (an != bn) return an < bn;
                        return a["capability"].get_ref<const std::string&>() < b["capability"].get_ref<const std::string&>();
                      });
                      ordered_json out;
                      out["grants"] = ordered_json::array();
                      for (auto& i : items) out["grants"].push_back(std::move(i));
                      return answer(out);
                    }});

  host.add_command({.name = "set_grant",
                    .args = {{"slug", ArgType::String},
                             {"capability", ArgType::String},
                             {"state", ArgType::String, /*nullable=*/true}},
                    .run = [&host](const json& a) -> Answer {
                      const std::string& slug = a["slug"].get_ref<const std::string&>();
                      const std::string& cap = a["capability"].get_ref<const std::string&>();
                      std::optional<GrantDecision> decision;
                      if (!a["state"].is_null()) {
                        decision = parse_decision_word(a["state"].get_ref<const std::string&>());
                        if (!decision) return refuse(HostError::not_outside_page());
                      }
                      if (!is_app_slug(slug) || !is_grantable(cap)) return refuse(HostError::not_outside_page());
                      if (auto st = keep_grant(host, slug, cap, decision); !st) return refuse(HostError::message(st.error()));
                      return answer_null();
                    }});

  host.add_command({.name = "open_permission_settings", .run = [](const json&) -> Answer { return answer_null(); }});

  host.add_command({.name = "system_access", .run = [](const json&) -> Answer {
                      ordered_json item;
                      item["capability"] = "notification";
                      item["state"] = "granted";
                      ordered_json out;
                      out["access"] = ordered_json::array({item});
                      return answer(out);
                    }});

  host.add_command({.name = "request_access",
                    .args = {{"capability", ArgType::String}},
                    .run = [](const json& a) -> Answer {
                      const std::string& cap = a["capability"].get_ref<const std::string&>();
                      if (!is_grantable(cap) && cap != "notification") return refuse(HostError::not_outside_page());
                      ordered_json out;
                      out["capability"] = cap;
                      out["state"] = "granted";
                      return answer(out);
                    }});
}

}  // namespace plenfold::host
