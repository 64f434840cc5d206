#include "grants/grants.hpp"

#include <algorithm>
#include <vector>

#include "core/capabilities.hpp"
#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/slug.hpp"
#include "core/url.hpp"

namespace plenfold::host {

namespace {

// What the prompt says about each capability it decides.
struct PromptWording {
  std::string_view capability, thing, description;
};
constexpr PromptWording kWordings[] = {
    {"microphone", "your microphone", "It can hear what the microphone hears while you use it."},
    {"camera", "your camera", "It can see what the camera sees while you use it."},
    {"location", "your location", "It can see where you are while you use it."},
};

// A few capabilities for each app: far below this unless the file is not ours.
constexpr std::size_t kMaxGrantsFileBytes = 1u << 20;

bool is_empty_object(std::string_view text) {
  auto doc = parse_lenient(text);
  return doc && doc->is_object() && doc->empty();
}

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
  remove_leftover_temporaries(*path);
  GrantStore store;
  if (auto text = read_record(*path, kMaxGrantsFileBytes)) {
    store = parse_grants_file(*text);
    if (store.decisions.empty() && !text->empty() && !is_empty_object(*text)) {
      diagnostic(DiagSource::kHost, "ignored " + path->string() + ": it holds no grants");
    }
  } else {
    diagnostic(DiagSource::kHost, "ignored " + path->string() + ": " + text.error());
  }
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
  // The file is written under the store's lock, so two changes reach it in the order they
  // reach memory; memory changes only once the file holds the change, so a failed write
  // leaves both as they were.
  auto g = store_.lock();
  if (!g) return fail(g.error());
  GrantStore next = **g;
  set_grant_decision(next, slug, capability, decision);
  if (auto path = ctx_.data_file(kGrantsFile)) {
    if (auto st = write_atomically(*path, grants_file_text(next)); !st) return st;
  }
  **g = std::move(next);
  return {};
}

std::optional<std::string_view> permission_capability(fw::PermissionKind kind) {
  switch (kind) {
    case fw::PermissionKind::kCamera: return "camera";
    case fw::PermissionKind::kMicrophone: return "microphone";
    case fw::PermissionKind::kGeolocation: return "location";
    case fw::PermissionKind::kClipboardRead: return "clipboard";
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
    if (!st) diagnostic(DiagSource::kHost, "could not keep the " + capability + " choice for " + slug + ": " + st.error());
    done(allowed);
  });
}

}  // namespace plenfold::host
