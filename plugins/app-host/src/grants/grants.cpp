#include "grants/grants.hpp"

#include <algorithm>
#include <vector>

#include "core/capabilities.hpp"
#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/slug.hpp"
#include "core/url.hpp"

namespace plenfold::host {

namespace {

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

}  // namespace

Grants::Grants(HostContext& ctx, Catalog& catalog, AppWindows& windows) : ctx_(ctx), catalog_(catalog) {
  windows.set_tool_permission_hook([this](const std::string& label, std::shared_ptr<fw::PermissionRequest> request) {
    tool_permission_answer(label, std::move(request));
  });
  register_commands();
}

void Grants::tool_permission_answer(const std::string& label, std::shared_ptr<fw::PermissionRequest> request) {
  settle(label, tool_permission_decision(label, request->url(), request->kind()), request);
}

void Grants::load() {
  auto path = ctx_.data_file(kGrantsFile);
  if (!path) return;
  GrantStore store;
  if (auto text = read_file(*path)) store = parse_grants_file(*text);
  if (auto g = store_.lock()) **g = std::move(store);
}

Result<std::optional<GrantDecision>, HostError> Grants::decision(std::string_view slug, std::string_view capability) {
  auto g = store_.lock();
  if (!g) return fail(lock_broken());
  return grant_decision(**g, slug, capability);
}

Done Grants::read(const std::function<void(const GrantStore&)>& read) {
  auto g = store_.lock();
  if (!g) return fail(lock_broken());
  read(**g);
  return {};
}

void Grants::settle(const std::string& who, PermissionAnswer answer,
                    const std::shared_ptr<fw::PermissionRequest>& request) {
  switch (answer) {
    case PermissionAnswer::kAllow: request->allow(); return;
    case PermissionAnswer::kDeny: request->deny(); return;
    case PermissionAnswer::kAsk:
      ask_person(who, request->kind(), [request](bool allowed) {
        if (allowed) {
          request->allow();
        } else {
          request->deny();
        }
      });
      return;
  }
}

Status Grants::keep_grant(const std::string& slug, const std::string& capability,
                          std::optional<GrantDecision> decision) {
  std::string text;
  {
    auto g = store_.lock();
    if (!g) return fail(g.error());
    set_grant_decision(**g, slug, capability, decision);
    text = grants_file_text(**g);
  }
  auto path = ctx_.data_file(kGrantsFile);
  if (!path) return {};
  return write_atomically(*path, text);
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

PermissionAnswer Grants::tool_permission_decision(const std::string& label, const std::string& address,
                                                  fw::PermissionKind kind) {
  if (address.empty()) return PermissionAnswer::kDeny;
  auto url = parse_url(address);
  if (!url || url->scheme() != "https" || url->host() != ctx_.config.service_host || url->port() ||
      url->has_credentials()) {
    return PermissionAnswer::kDeny;
  }
  auto cap = permission_capability(kind);
  if (!cap || !is_grantable(*cap)) return PermissionAnswer::kDeny;
  auto d = decision(label, *cap);
  if (!d) return PermissionAnswer::kDeny;
  return permission_answer_of(*d);
}

void Grants::ask_person(const std::string& slug, fw::PermissionKind kind, std::function<void(bool)> done) {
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
  dialog.title = "Allow " + catalog_.app_name(slug) + " to use " + std::string(wording->thing) + "?";
  dialog.text = std::string(wording->description) +
                " You can change this later in Plenfold's Settings, under App permissions.";
  dialog.buttons = {"Allow", "Don\u2019t allow"};
  if (ctx_.backend.has_window(slug)) dialog.parent_label = slug;
  const std::string capability(wording->capability);
  ctx_.backend.message_dialog(dialog, [this, slug, capability, done = std::move(done)](std::optional<std::size_t> b) {
    const bool allowed = b && *b == 0;
    auto st = keep_grant(slug, capability, allowed ? GrantDecision::kGranted : GrantDecision::kDenied);
    if (!st) diagnostic(DiagSource::Host, "could not keep the " + capability + " choice for " + slug + ": " + st.error());
    done(allowed);
  });
}

void Grants::register_commands() {
  ctx_.add_command({.name = "list_grants", .run = [this](const json&) -> Answer {
                      std::vector<std::pair<std::string, std::pair<std::string, GrantDecision>>> entries;
                      if (auto g = store_.lock()) {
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
                        item["name"] = catalog_.app_name(slug);
                        item["capability"] = e.first;
                        item["label"] = std::string(grant_label(e.first));
                        item["state"] = std::string(grant_decision_word(e.second));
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

  ctx_.add_command({.name = "set_grant",
                    .args = {{"slug", ArgType::kString},
                             {"capability", ArgType::kString},
                             {"state", ArgType::kString, /*nullable=*/true}},
                    .run = [this](const json& a) -> Answer {
                      const std::string& slug = a["slug"].get_ref<const std::string&>();
                      const std::string& cap = a["capability"].get_ref<const std::string&>();
                      std::optional<GrantDecision> decision;
                      if (!a["state"].is_null()) {
                        decision = parse_grant_decision(a["state"].get_ref<const std::string&>());
                        if (!decision) return refuse(HostError::not_outside_page());
                      }
                      if (!is_app_slug(slug) || !is_grantable(cap)) return refuse(HostError::not_outside_page());
                      HOST_TRY(keep_grant(slug, cap, decision));
                      return answer_null();
                    }});

  ctx_.add_command({.name = "open_permission_settings", .run = [](const json&) -> Answer { return answer_null(); }});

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
                      if (!is_grantable(cap) && cap != "notification") return refuse(HostError::not_outside_page());
                      ordered_json out;
                      out["capability"] = cap;
                      out["state"] = "granted";
                      return answer(out);
                    }});
}

}  // namespace plenfold::host
