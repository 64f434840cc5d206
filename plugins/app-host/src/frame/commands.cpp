// Commands that belong to the host frame itself: shell_info, open_external, the
// start-at-login pair, take_missed_link, take_auth_callback and quit.

#include <filesystem>

#include "core/outside_pages.hpp"
#include "lib/context.hpp"

namespace plenfold::host {

namespace {

// Packs the configuration facts that outside_page_allowed decides on: the service's origin,
// whether the store is Direct, whether it is Play, and the Play subscriptions address. It is
// rebuilt from ctx.config on each open_external call.
OutsidePageScope outside_scope(const HostConfig& c) {
  return {service_origin(c), c.store == StoreKind::kDirect, c.store == StoreKind::kPlay, c.play_subscriptions_url};
}

}  // namespace

// Every run lambda captures ctx by reference, so ctx must outlive the command table these entries
// are added to.
void register_frame_commands(HostContext& ctx) {
  ctx.add_command({.name = "shell_info", .run = [&ctx](const json&) -> Answer {
                      const HostConfig& c = ctx.config;
                      bool fresh = ctx.fresh_installation;
                      // setup computed fresh_installation once at start. Checking usage.known
                      // again here means a marker written later in this run turns fresh off. An
                      // error from exists counts as "not there", so fresh stays true. With no data
                      // directory, the start-up flag is returned as it was set.
                      if (fresh && ctx.data_dir) {
                        std::error_code ec;
                        fresh = !std::filesystem::exists(*ctx.data_dir / "usage.known", ec);
                      }
                      ordered_json info;
                      info["platform"] = platform_name(c.platform);
                      info["version"] = c.version.text();
                      info["store"] = store_name(c.store);
                      info["fresh"] = fresh;
                      info["clearsDevice"] = true;
                      info["toolSession"] = true;
                      // The builder flag is true only when a Play store build runs on Android. The
                      // other capability flags are fixed.
                      info["builder"] = c.store == StoreKind::kPlay && c.platform == Platform::kAndroid;
                      info["purchases"] = false;
                      return answer(info);
                    }});

  ctx.add_command({.name = "open_external",
                    .args = {{"url", ArgType::kString}},
                    .run = [&ctx](const json& a) -> Answer {
                      // The call is decoded against the declared string argument before run, so
                      // url is a string here.
                      const std::string& url = a["url"].get_ref<const std::string&>();
                      // A URL outside the scope is refused before the backend is asked to open
                      // anything.
                      if (!outside_page_allowed(outside_scope(ctx.config), url)) return refuse(HostError::not_outside_page());
                      if (auto st = ctx.backend.open_external(url); !st) {
                        return refuse(HostError(st.error()));
                      }
                      return answer_null();
                    }});

  // When autostart is unsupported, enabled stays false without asking the backend. If reading the
  // backend's state fails, the command is refused.
  auto autostart_answer = [&ctx](bool supported) -> Answer {
    bool enabled = false;
    if (supported) {
      auto on = ctx.backend.autostart_enabled();
      if (!on) return refuse(HostError(on.error()));
      enabled = *on;
    }
    return answer(json{{"supported", supported}, {"enabled", enabled}});
  };

  // A development build's routing lives in the environment of the run that has it; a program
  // started at login would reach the real service's addresses instead, so none is written.
  const auto autostart_offered = [&ctx] { return ctx.config.store == StoreKind::kDirect && !ctx.config.development_routing; };
  // The two lambdas are captured by copy; each still refers to ctx.
  ctx.add_command({.name = "autostart_state", .run = [autostart_answer, autostart_offered](const json&) -> Answer {
                      return autostart_answer(autostart_offered());
                    }});

  ctx.add_command({.name = "set_autostart",
                    .args = {{"enabled", ArgType::kBool}},
                    .run = [&ctx, autostart_answer, autostart_offered](const json& a) -> Answer {
                      const bool supported = autostart_offered();
                      // An unsupported build does not fail set_autostart; it writes nothing and
                      // answers {"supported":false,"enabled":false}. For example, a Play store
                      // build asking to enable autostart gets supported false.
                      if (!supported) return autostart_answer(false);
                      if (auto st = ctx.backend.set_autostart(a["enabled"].get<bool>()); !st) {
                        return refuse(HostError(st.error()));
                      }
                      // The answer reads the state back from the backend rather than echoing the
                      // requested value.
                      return autostart_answer(true);
                    }});

  ctx.add_command({.name = "take_missed_link", .run = [&ctx](const json&) -> Answer {
                      auto box = ctx.inboxes.missed_link.lock();
                      if (!box) return refuse(HostError(box.error()));
                      // Exchanging with nullopt empties the inbox. A slug parked by
                      // handle_deep_link is handed out once, and a second call answers null.
                      std::optional<std::string> slug = std::exchange(**box, std::nullopt);
                      return slug ? answer(json(*slug)) : answer_null();
                    }});

  // The launcher's sign-in callback, handed over exactly as it arrived.
  // The person chose Quit in the launcher (its button or Ctrl+Q): the loop ends with status 0,
  // as the tray's and the windows' Quit do.
  ctx.add_command({.name = "quit", .run = [&ctx](const json&) -> Answer {
                      // Quitting is posted to the main thread, so this answer returns before the
                      // loop ends.
                      ctx.backend.run_on_main([&ctx] { ctx.backend.quit(0); });
                      return answer_null();
                    }});

  ctx.add_command({.name = "take_auth_callback", .run = [&ctx](const json&) -> Answer {
                      auto box = ctx.inboxes.auth_callback.lock();
                      if (!box) return refuse(HostError(box.error()));
                      // deep_link_intake stores the callback link unparsed. Like the missed link,
                      // it is taken once and then the box is empty.
                      std::optional<std::string> link = std::exchange(**box, std::nullopt);
                      return link ? answer(json(*link)) : answer_null();
                    }});
}

}  // namespace plenfold::host
