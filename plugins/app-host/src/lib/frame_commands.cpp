// Commands that belong to the host frame itself: shell_info, open_external, the
// start-at-login pair, take_missed_link, take_auth_callback and list_apps.

#include <filesystem>

#include "core/slug.hpp"
#include "lib/host.hpp"
#include "lib/modules.hpp"

namespace plenfold::host {

namespace {

// Addresses on the service's web origin that the launcher may open in the browser.
bool outside_page_allowed(const HostConfig& c, const std::string& url) {
  const std::string origin = service_origin(c);
  const bool direct = c.store == StoreKind::Direct;
  static const char* const kDirectOnly[] = {"/account",          "/account/profile", "/account/usage",
                                            "/account/purchases", "/account/invoices", "/account/files",
                                            "/pricing",          "/account/builder"};
  static const char* const kAnyStore[] = {"/terms", "/privacy", "/privacy/health-data"};
  // The purchase pages are decided first: their names would otherwise pass as single names.
  for (const char* p : kDirectOnly) {
    // Exact matches only: origin + "/account/usage" is allowed just for the Direct store, while
    // origin + "/account/usage/x" matches neither list and later fails the single-name check on
    // its '/'.
    if (url == origin + p) return direct;
  }
  for (const char* p : kAnyStore) {
    if (url == origin + p) return true;
  }
  // Skipped when no subscriptions address is configured, so an empty url can never match it.
  if (!c.play_subscriptions_url.empty() && url == c.play_subscriptions_url) {
    return c.store == StoreKind::Direct || c.store == StoreKind::Play;
  }
  // A single lowercase name right after the origin, such as origin + "/chess-2", passes. Origin +
  // "/Chess", origin + "/-x", origin + "/a/b" and names over 63 characters are refused.
  if (url.size() > origin.size() + 1 && url.compare(0, origin.size(), origin) == 0 && url[origin.size()] == '/') {
    const std::string name = url.substr(origin.size() + 1);
    if (name.empty() || name.size() > 63 || name[0] == '-') return false;
    for (char ch : name) {
      if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

void register_frame_commands(Host& host) {
  host.add_command({.name = "shell_info", .run = [&host](const json&) -> Answer {
                      const HostConfig& c = host.config();
                      bool fresh = host.state().fresh_installation;
                      // The start-time flag is narrowed again: once the usage marker exists the
                      // installation no longer counts as fresh. An error in the check leaves
                      // exists false, so the flag stays true.
                      if (fresh && host.state().data_dir) {
                        std::error_code ec;
                        fresh = !std::filesystem::exists(*host.state().data_dir / "usage.known", ec);
                      }
                      ordered_json info;
                      info["platform"] = platform_name(c.platform);
                      info["version"] = c.version.text();
                      info["store"] = store_name(c.store);
                      info["fresh"] = fresh;
                      info["clearsDevice"] = true;
                      info["toolSession"] = true;
                      info["builder"] = c.store == StoreKind::Play && c.platform == Platform::kAndroid;
                      info["purchases"] = false;
                      return answer(info);
                    }});

  host.add_command({.name = "open_external",
                    .args = {{"url", ArgType::String}},
                    .run = [&host](const json& a) -> Answer {
                      // get_ref throws on a non-string; the declared String argument is what this
                      // read relies on.
                      const std::string& url = a["url"].get_ref<const std::string&>();
                      if (!outside_page_allowed(host.config(), url)) return refuse(HostError::not_outside_page());
                      if (auto st = host.backend().open_external(url); !st) {
                        return refuse(HostError::message(st.error()));
                      }
                      return answer_null();
                    }});

  // Shared by both autostart commands. When unsupported, the answer is
  // {"supported":false,"enabled":false} without asking the backend; a failed read becomes the
  // command's error.
  auto autostart_answer = [&host](bool supported) -> Answer {
    bool enabled = false;
    if (supported) {
      auto on = host.backend().autostart_enabled();
      if (!on) return refuse(HostError::message(on.error()));
      enabled = *on;
    }
    return answer(json{{"supported", supported}, {"enabled", enabled}});
  };

  host.add_command({.name = "autostart_state", .run = [&host, autostart_answer](const json&) -> Answer {
                      return autostart_answer(host.config().store == StoreKind::Direct);
                    }});

  host.add_command({.name = "set_autostart",
                    .args = {{"enabled", ArgType::Bool}},
                    .run = [&host, autostart_answer](const json& a) -> Answer {
                      const bool supported = host.config().store == StoreKind::Direct;
                      // Stores other than Direct ignore the request and answer "unsupported"
                      // rather than failing.
                      if (!supported) return autostart_answer(false);
                      if (auto st = host.backend().set_autostart(a["enabled"].get<bool>()); !st) {
                        return refuse(HostError::message(st.error()));
                      }
                      // The answer re-reads the backend's setting rather than echoing the
                      // requested value.
                      return autostart_answer(true);
                    }});

  host.add_command({.name = "take_missed_link", .run = [&host](const json&) -> Answer {
                      auto box = host.inboxes().missed_link.lock();
                      if (!box) return refuse(HostError::message(box.error()));
                      // Taking empties the inbox, so a second call answers null until a new missed
                      // link is parked.
                      std::optional<std::string> slug = std::exchange(**box, std::nullopt);
                      return slug ? answer(json(*slug)) : answer_null();
                    }});

  // The launcher's sign-in callback, handed over exactly as it arrived.
  host.add_command({.name = "take_auth_callback", .run = [&host](const json&) -> Answer {
                      auto box = host.inboxes().auth_callback.lock();
                      if (!box) return refuse(HostError::message(box.error()));
                      // Same take-once rule as the missed link: the callback is handed out once,
                      // then null.
                      std::optional<std::string> link = std::exchange(**box, std::nullopt);
                      return link ? answer(json(*link)) : answer_null();
                    }});

  host.add_command({.name = "list_apps", .run = [&host](const json&) -> Answer {
                      json slugs = json::array();
                      // Only windows whose label is an app slug are listed; the launcher and other
                      // windows are left out.
                      for (const auto& label : host.backend().window_labels()) {
                        if (is_app_slug(label)) slugs.push_back(label);
                      }
                      return answer(slugs);
                    }});
}

}  // namespace plenfold::host
