/*
 * Keeps the person's capability decisions for each app or tool in a lock-guarded store mirrored to
 * a file, and uses them to answer permission requests from tool windows. tool_permission_decision
 * checks the page address and turns each capability's stored decision into an answer.
 * combine_permission_answers folds those answers into one outcome. settle then allows, denies or
 * passes the undecided capabilities to ask_person, which writes every answer back through
 * keep_grant before the request is answered.
 */
#include "grants/grants.hpp"

#include <algorithm>
#include <vector>

#include "core/capabilities.hpp"
#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"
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

// True only for text that parses leniently as an object with no members, so a file holding "{}" is
// not reported as ignored.
bool is_empty_object(std::string_view text) {
  auto doc = parse_lenient(text);
  return doc && doc->is_object() && doc->empty();
}

}  // namespace

Grants::Grants(HostContext& ctx, Catalog& catalog, AppWindows& windows) : ctx_(ctx), catalog_(catalog) {
  windows.set_tool_permission_hook([this](const std::string& label, std::shared_ptr<fw::PermissionRequest> request) {
    tool_permission_answer(label, std::move(request));
  });
  // Remembers each tool window's opening title under its label, so holder_name has a fallback when
  // the catalog has no name; untitled windows and other kinds are skipped.
  windows.on_window_made([this](const MadeWindow& w) {
    if (w.kind != WindowKind::kTool || w.title.empty()) return;
    std::lock_guard<std::mutex> lk(tool_titles_mu_);
    tool_titles_[w.label] = w.title;
  });
  register_commands();
}

void Grants::tool_permission_answer(const std::string& label, std::shared_ptr<fw::PermissionRequest> request) {
  settle(label, tool_permission_decision(label, request->url(), request->kind()), request);
}

// Without a data directory the store is left as it is; on a read error it is replaced by an empty
// store and the error is reported.
void Grants::load() {
  auto path = ctx_.data_file(kGrantsFile);
  if (!path) return;
  remove_leftover_temporaries(*path);
  GrantStore store;
  if (auto text = read_record(*path, kMaxGrantsFileBytes)) {
    store = parse_grants_file(*text);
    // Reported only when the file had content that yielded no decisions; an empty file or an empty
    // object stays silent.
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

PermissionOutcome combine_permission_answers(const std::vector<std::pair<std::string, PermissionAnswer>>& answers) {
  PermissionOutcome out;
  if (answers.empty()) return out;
  for (const auto& [cap, a] : answers) {
    // One refusal wins over everything else and drops any capabilities already queued for asking.
    if (a == PermissionAnswer::kDeny) return {};
    if (a == PermissionAnswer::kAsk) out.asking.push_back(cap);
  }
  // For example, camera granted and microphone undecided gives kAsk with asking = {"microphone"};
  // both granted gives kAllow.
  out.answer = out.asking.empty() ? PermissionAnswer::kAllow : PermissionAnswer::kAsk;
  return out;
}

void Grants::settle(const std::string& who, const PermissionOutcome& outcome,
                    const std::shared_ptr<fw::PermissionRequest>& request) {
  switch (outcome.answer) {
    case PermissionAnswer::kAllow: request->allow(); return;
    case PermissionAnswer::kDeny: request->deny(); return;
    case PermissionAnswer::kAsk:
      // The request is captured by shared pointer, so it stays alive until the dialog is answered.
      ask_person(who, outcome.asking, [request](bool allowed) {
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

std::string Grants::holder_name(const std::string& key) {
  const auto tool = tool_of_grant_key(key);
  if (!tool) return catalog_.app_name(key);
  const std::string slug(*tool);
  if (auto record = catalog_.find_app(slug)) {
    if (auto name = clean_name(record->name); !name.empty()) return name;
  }
  // The lookup uses the whole key, so it finds a title only when the key equals the window label
  // the title was stored under.
  std::lock_guard<std::mutex> lk(tool_titles_mu_);
  if (auto it = tool_titles_.find(key); it != tool_titles_.end()) return it->second;
  return slug;
}

std::vector<std::string_view> permission_capabilities(fw::PermissionKind kind) {
  if (kind == fw::PermissionKind::kCameraAndMicrophone) return {"camera", "microphone"};
  if (auto cap = permission_capability(kind)) return {*cap};
  return {};
}

std::optional<std::string_view> permission_capability(fw::PermissionKind kind) {
  switch (kind) {
    case fw::PermissionKind::kCamera: return "camera";
    case fw::PermissionKind::kMicrophone: return "microphone";
    case fw::PermissionKind::kGeolocation: return "location";
    // Clipboard maps to a capability but has no prompt wording, so a clipboard request that
    // reaches the prompt ends denied.
    case fw::PermissionKind::kClipboardRead: return "clipboard";
    default: return std::nullopt;
  }
}

PermissionOutcome Grants::tool_permission_decision(const std::string& label, const std::string& address,
                                                   fw::PermissionKind kind) {
  // Every early return below yields the default outcome, which denies.
  if (address.empty()) return {};
  // Only pages on the configured service host over https, with no explicit port and no
  // credentials, get stored decisions; any other page is denied.
  auto url = parse_url(address);
  if (!url || url->scheme() != "https" || url->host() != ctx_.config.service_host || url->port() ||
      url->has_credentials()) {
    return {};
  }
  std::vector<std::pair<std::string, PermissionAnswer>> answers;
  for (const auto cap : permission_capabilities(kind)) {
    // If any one capability cannot be granted, or its decision cannot be read, the whole request
    // is denied.
    if (!is_grantable(cap)) return {};
    auto d = decision(label, cap);
    if (!d) return {};
    answers.emplace_back(std::string(cap), permission_answer_of(*d));
  }
  return combine_permission_answers(answers);
}

void Grants::ask_person(const std::string& slug, const std::vector<std::string>& capabilities,
                        std::function<void(bool)> done) {
  std::vector<const PromptWording*> asked;
  for (const auto& cap : capabilities) {
    const PromptWording* wording = nullptr;
    for (const auto& w : kWordings) {
      if (w.capability == cap) wording = &w;
    }
    // A capability without wording, or an empty list, ends with done(false) at once; nothing is
    // recorded and no dialog is shown.
    if (!wording) {
      done(false);
      return;
    }
    asked.push_back(wording);
  }
  if (asked.empty()) {
    done(false);
    return;
  }
  // "your camera and your microphone" reads as "your camera and microphone".
  std::string things(asked[0]->thing);
  std::string descriptions(asked[0]->description);
  // With location, camera and microphone this builds "your location, camera and microphone", and
  // the descriptions are joined with spaces.
  for (std::size_t i = 1; i < asked.size(); ++i) {
    std::string_view thing = asked[i]->thing;
    if (thing.substr(0, 5) == "your ") thing.remove_prefix(5);
    things += (i + 1 == asked.size() ? " and " : ", ") + std::string(thing);
    descriptions += " " + std::string(asked[i]->description);
  }
  fw::MessageDialog dialog;
  dialog.title = "Allow " + holder_name(slug) + " to use " + things + "?";
  // The Settings section is called "Permissions" in the launcher.
  dialog.text = descriptions + " You can change this later in Plenfold's Settings, under Permissions.";
  dialog.buttons = {"Allow", "Don\u2019t allow"};
  // The dialog is attached to the window labelled slug only when one exists; otherwise it has no
  // parent.
  if (ctx_.backend.has_window(slug)) dialog.parent_label = slug;
  // slug and capabilities are copied into the callback because the dialog answers after this call
  // has returned.
  ctx_.backend.message_dialog(dialog, [this, slug, capabilities, done = std::move(done)](std::optional<std::size_t> b) {
    // Only the first button allows; the second button, or a dismissed dialog with no index, counts
    // as a refusal and is recorded as denied.
    const bool allowed = b && *b == 0;
    for (const auto& capability : capabilities) {
      auto st = keep_grant(slug, capability, allowed ? GrantDecision::kGranted : GrantDecision::kDenied);
      // A failed save is reported but does not change the answer given to the request.
      if (!st) diagnostic(DiagSource::kHost, "could not keep the " + capability + " choice for " + slug + ": " + st.error());
    }
    done(allowed);
  });
}

}  // namespace plenfold::host
