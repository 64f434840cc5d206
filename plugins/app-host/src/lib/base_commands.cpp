// Commands that belong to the host frame itself: shell_info, open_external, the
// start-at-login pair, take_missed_link and list_apps.

#include <filesystem>

#include "core/slug.hpp"
#include "lib/host.hpp"

namespace plenfold::host {

namespace {

// Addresses on the service's web origin that the launcher may open in the browser.
bool outside_page_allowed(const HostConfig& c, const std::string& url) {
  const std::string origin = service_origin(c);
  const bool direct = c.store == StoreKind::Direct;
  static const char* const kDirectOnly[] = {"/account",          "/account/profile", "/account/usage",
                                            "/account/purchases", "/account/invoices", "/account/files",
                                            "/pricing",          "/account/builder"};
  // These three pages are allowed on every store. "/privacy/health-data" contains a slash, so only
  // this exact list can let it through.
  static const char* const kAnyStore[] = {"/terms", "/privacy", "/privacy/health-data"};
  // The purchase pages are decided first: their names would otherwise pass as single names.
  for (const char* p : kDirectOnly) {
    if (url == origin + p) return direct;
  }
  for (const char* p : kAnyStore) {
    if (url == origin + p) return true;
  }
  // The empty test keeps an empty url from matching an unset address. The address is refused on
  // the app-store build.
  if (!c.play_subscriptions_url.empty() && url == c.play_subscriptions_url) {
    return c.store == StoreKind::Direct || c.store == StoreKind::Play;
  }
  // The single-name rule: the address must be the origin, then '/', then at least one more
  // character.
  if (url.size() > origin.size() + 1 && url.compare(0, origin.size(), origin) == 0 && url[origin.size()] == '/') {
    const std::string name = url.substr(origin.size() + 1);
    // The name must have 1 to 63 characters from a–z, 0–9 and '-', and must not start with '-'.
    // For example, origin + "/my-app" passes, while "/My-App", "/-x", "/a/b" or "/a?q=1" are
    // refused.
    if (name.empty() || name.size() > 63 || name[0] == '-') return false;
    for (char ch : name) {
      if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

void Host::register_base_commands() {
  // fresh_installation is true only while both markers were absent at start-up. It is recomputed
  // here so that it becomes false once "usage.known" has appeared during this run.
  commands_.add({"shell_info", {}, [this](const CallContext& ctx, const json&) -> Answer {
                   PF_LAUNCHER_ONLY(ctx);
                   const HostConfig& c = state_->config;
                   bool fresh = state_->fresh_installation;
                   if (fresh && state_->data_dir) {
                     std::error_code ec;
                     // An error from exists reads as false, so an unreadable directory leaves
                     // `fresh` true.
                     fresh = !std::filesystem::exists(*state_->data_dir / "usage.known", ec);
                   }
                   ordered_json info;
                   info["platform"] = platform_name(c.platform);
                   info["version"] = c.version.text();
                   info["store"] = store_name(c.store);
                   info["fresh"] = fresh;
                   info["clearsDevice"] = true;
                   info["toolSession"] = true;
                   // The builder is offered only on the Play build for Android.
                   info["builder"] = c.store == StoreKind::Play && c.platform == Platform::kAndroid;
                   info["purchases"] = false;
                   return answer(info);
                 }});

  commands_.add({"open_external", {{"url", ArgType::String}}, [this](const CallContext& ctx, const json& a) -> Answer {
                   PF_LAUNCHER_ONLY(ctx);
                   const std::string url = a["url"];
                   // The address rule is checked before the backend is asked; a refused address
                   // never reaches the system browser.
                   if (!outside_page_allowed(state_->config, url)) return refuse(HostError::not_outside_page());
                   if (auto st = backend_.open_external(url); !st) return refuse(HostError::message(st.error()));
                   return answer_null();
                 }});

  // When the store does not support start-at-login, the answer is enabled = false and the backend
  // is not asked. A failure to read the state refuses the whole command.
  auto autostart_answer = [this](bool supported) -> Answer {
    bool enabled = false;
    if (supported) {
      auto on = backend_.autostart_enabled();
      if (!on) return refuse(HostError::message(on.error()));
      enabled = *on;
    }
    return answer(json{{"supported", supported}, {"enabled", enabled}});
  };

  commands_.add({"autostart_state", {}, [this, autostart_answer](const CallContext& ctx, const json&) -> Answer {
                   PF_LAUNCHER_ONLY(ctx);
                   return autostart_answer(state_->config.store == StoreKind::Direct);
                 }});

  commands_.add({"set_autostart", {{"enabled", ArgType::Bool}},
                 [this, autostart_answer](const CallContext& ctx, const json& a) -> Answer {
                   PF_LAUNCHER_ONLY(ctx);
                   const bool supported = state_->config.store == StoreKind::Direct;
                   // On stores without start-at-login this is not an error: the answer reports
                   // supported false and enabled false, and nothing is changed.
                   if (!supported) return autostart_answer(false);
                   if (auto st = backend_.set_autostart(a["enabled"].get<bool>()); !st) {
                     return refuse(HostError::message(st.error()));
                   }
                   // The state is read back after setting it, so the answer shows what the system
                   // now reports rather than the requested value.
                   return autostart_answer(true);
                 }});

  commands_.add({"take_missed_link", {}, [this](const CallContext& ctx, const json&) -> Answer {
                   PF_LAUNCHER_ONLY(ctx);
                   auto box = inboxes_.missed_link.lock();
                   if (!box) return refuse(HostError::message(box.error()));
                   // Exchanging with nullopt empties the inbox under the lock, so each missed link
                   // is handed out at most once.
                   std::optional<std::string> slug = std::exchange(**box, std::nullopt);
                   return slug ? answer(json(*slug)) : answer_null();
                 }});

  commands_.add({"list_apps", {}, [this](const CallContext& ctx, const json&) -> Answer {
                   PF_LAUNCHER_ONLY(ctx);
                   json slugs = json::array();
                   for (const auto& label : backend_.window_labels()) {
                     // Only window labels that pass is_app_slug are listed; every other window is
                     // left out.
                     if (is_app_slug(label)) slugs.push_back(label);
                   }
                   return answer(slugs);
                 }});
}

}  // namespace plenfold::host
