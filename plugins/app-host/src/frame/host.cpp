#include "frame/host.hpp"

#include <filesystem>

#include "appearance/appearance.hpp"
#include "core/closing.hpp"
#include "core/deep_links.hpp"
#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "launcher_sign_in/launcher_sign_in.hpp"
#include "net/shell_fetch.hpp"
#include "store_ads/store_ads.hpp"
#include "tool_sessions/tool_sessions.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

void register_frame_commands(HostContext& ctx);        // frame/commands.cpp

Host::Host(fw::Backend& backend, HostConfig config)
    : ctx_(backend, std::move(config)),
      own_apps_(ctx_),
      catalog_(ctx_, own_apps_),
      app_windows_(ctx_, catalog_),
      app_views_(ctx_, app_windows_),
      handoff_(ctx_, app_windows_),
      usage_(ctx_),
      crash_(ctx_, catalog_, usage_, app_windows_),
      grants_(ctx_, catalog_, app_windows_),
      accounts_(ctx_, catalog_, own_apps_, app_windows_),
      reminders_(ctx_, catalog_, app_windows_),
      bridge_(ctx_, catalog_, accounts_, grants_, reminders_, app_windows_),
      menus_(ctx_, catalog_, app_windows_, app_views_),
      downloads_(ctx_, catalog_, app_windows_),
      shortcuts_(ctx_, catalog_),
      launcher_updates_(ctx_),
      self_update_(ctx_, app_windows_, app_views_) {
  // Modules without a part of their own.
  register_frame_commands(ctx_);
  register_appearance_commands(ctx_);
  register_shell_fetch(ctx_);
  register_launcher_sign_in(ctx_);
  register_store_and_ads(ctx_);
  register_tool_sessions(ctx_);
  // Each app window shows its app's own icon once it has arrived, so docks tell apps apart.
  app_windows_.on_window_made([this](const MadeWindow& w) {
    if (w.kind == WindowKind::kApp) shortcuts_.give_window_icon(w.slug, w.id);
  });
}

Host::~Host() = default;

void Host::register_with_framework() {
  fw::Backend& b = ctx_.backend;
  b.set_command_handler([this](const fw::CommandCall& call, fw::CommandReply reply) {
    handle_command(call, std::move(reply));
  });
  // App pages reach the shell only through this scheme.
  const Status scheme = b.register_scheme(std::string(kBridgeScheme),
                                          [this](const fw::SchemeRequest& request, fw::SchemeResponder respond) {
                                            bridge_.handle_request(request, std::move(respond));
                                          });
  if (!scheme) diagnostic(DiagSource::kHost, scheme.error());
  b.set_event_hook([this](fw::Event& e) { handle_event(e); });
}

void Host::setup() {
  // The per-user data directory. A directory that is not the person's own, is open to others
  // or is not a directory at all is not used: the host runs as if the platform named none.
  ctx_.data_dir = ctx_.backend.data_dir();
  if (ctx_.data_dir) {
    if (auto st = ensure_private_dir(*ctx_.data_dir); !st) {
      diagnostic(DiagSource::kHost, "the data directory is unusable: " + st.error());
      ctx_.data_dir.reset();
    }
  }
  crash_.setup();
  // Stored parts, each from its own file; a missing or bad file gives the empty part.
  const bool cached = catalog_.load();
  grants_.load();
  handoff_.load();
  accounts_.load();
  app_views_.load();
  app_windows_.load_idle_sleep();
  // Fresh installation: neither the usage marker nor the catalog cache existed at start.
  if (ctx_.data_dir) {
    std::error_code ec;
    const bool known = fs::exists(*ctx_.data_dir / "usage.known", ec);
    ctx_.fresh_installation = !known && !cached;
  }
  // The launcher bundle to serve, chosen before any launcher content is served; the update
  // pass follows on its own thread.
  launcher_updates_.select_at_start();
  if (auto st = usage_.start_checkpoints(); !st) {
    diagnostic(DiagSource::kHost, "the usage checkpoints are not running: " + st.error());
  }
  if (auto st = launcher_updates_.start_pass(); !st) {
    diagnostic(DiagSource::kLauncherUpdate, "the update pass is not running: " + st.error());
  }
}

void Host::handle_command(const fw::CommandCall& call, fw::CommandReply reply) {
  std::string_view full = call.command;
  if (full.substr(0, kCommandPrefix.size()) != kCommandPrefix) {
    reply(fail("unknown command " + call.command));
    return;
  }
  auto prepared = prepare_call(ctx_.commands, call.label, full.substr(kCommandPrefix.size()), call.args);
  if (!prepared) {
    reply(fail(prepared.error().text()));
    return;
  }
  // Commands run on the runtime's workers; window work they start goes to the main thread.
  ctx_.backend.runtime().spawn([prepared = std::move(*prepared), reply = std::move(reply)] {
    run_call_async(prepared, [reply](Answer a) {
      if (a.ok()) {
        reply(Result<std::string>(std::move(a.value())));
      } else {
        reply(fail(a.error().text()));
      }
    });
  });
}

Answer Host::call_sync_past_window_permissions(std::string_view caller, std::string_view name,
                                               std::string_view args_json) {
  auto prepared = prepare_call(ctx_.commands, caller, name, args_json);
  if (!prepared) return refuse(std::move(prepared.error()));
  return run_call(*prepared);
}

bool Host::launcher_may_navigate(const std::string& url) const {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  if (parsed->href() == "about:blank") return true;
  // Only the origin the backend serves the launcher from: same scheme, same host, same port,
  // no credentials. (The asset scheme's origin is opaque, so the parts are compared.)
  auto asset = parse_url(ctx_.backend.asset_origin());
  if (!asset || !asset->has_host() || parsed->has_credentials()) return false;
  return parsed->scheme() == asset->scheme() && parsed->host() == asset->host() && parsed->port() == asset->port();
}

void Host::quit() { ctx_.backend.quit(0); }

void Host::deep_link_intake(const std::vector<std::string>& links) {
  for (const auto& link : links) {
    ctx_.backend.runtime().spawn_blocking([this, link] {
      // The launcher's sign-in callback is kept exactly as it arrived, for the launcher.
      auto url = parse_url(link);
      if (url && is_auth_callback_link(*url)) {
        if (auto box = ctx_.inboxes.auth_callback.lock()) **box = link;
        return;
      }
      handle_deep_link(link);
    });
  }
}

// ---------------------------------------------------------------------------------------
// Events

namespace {
constexpr const char* kTabs[] = {"home", "apps", "tools", "games", "search", "settings"};
}

void Host::menu_action(const std::string& id) {
  const auto pieces = split(id, '|');
  if (pieces.size() < 4 || pieces[0] != "pf") return;
  if (pieces[2] == "quit") {
    quit();
    return;
  }
  if (pieces[2] == "launcher") {
    show_launcher();
    for (const char* tab : kTabs) {
      if (pieces[3] == tab) {
        ctx_.tell_launcher("window.dispatchEvent(new CustomEvent('plenfold:launcher-tab',{detail:" +
                           to_compact(json(tab)) + "}))");
      }
    }
    return;
  }
  menus_.window_menu_action(std::string(pieces[1]), std::string(pieces[2]), std::string(pieces[3]));
}

// ---------------------------------------------------------------------------------------
// The closing rules

bool Host::other_windows_open(std::string_view except) const {
  for (const auto& l : ctx_.backend.window_labels()) {
    if (l != kLauncherLabel && l != except) return true;
  }
  return false;
}

bool Host::reminders_need_process() { return reminders_.need_process(); }

void Host::on_close_requested(fw::Event& event) {
  const bool launcher = event.label == kLauncherLabel;
  // The launcher should gather the reminders again: the app may have changed them.
  if (!launcher) reminders_.want_refresh();
  const ClosingFacts facts{.launcher = launcher,
                           .others_open = launcher && other_windows_open(kLauncherLabel),
                           .tray_made = tray_made_,
                           .launcher_put_away = put_away_,
                           .reminders_need = launcher && reminders_need_process()};
  if (close_requested_verdict(facts) == CloseVerdict::kPutAway) {
    event.prevent_close = true;
    (void)ctx_.backend.hide(std::string(kLauncherLabel));
    put_away_ = true;
  }
}

void Host::on_destroyed(const std::string& label) {
  if (label == kLauncherLabel) return;
  const ClosingFacts facts{.launcher = false,
                           .others_open = other_windows_open(label),
                           .tray_made = tray_made_,
                           .launcher_put_away = put_away_,
                           .reminders_need = reminders_need_process()};
  if (window_gone_verdict(facts) == CloseVerdict::kQuit) quit();
}

void Host::handle_event(fw::Event& event) {
  using K = fw::Event::Kind;
  switch (event.kind) {
    case K::kMenu:
      if (event.id == "pf-tray-open") {
        show_launcher();
      } else if (event.id == "pf-tray-quit") {
        quit();
      } else if (event.id.rfind("pf|", 0) == 0) {
        menu_action(event.id);
      }
      break;
    case K::kTrayClick:
      if (event.button == fw::Event::Button::kLeft && event.released && !event.double_click) show_launcher();
      break;
    case K::kFocused:
      usage_.focus_event(event.label, event.focused);
      app_windows_.window_focus(event.label, event.focused);
      if (event.label == kLauncherLabel && event.focused) put_away_ = false;
      break;
    case K::kCloseRequested:
      on_close_requested(event);
      break;
    case K::kDestroyed:
      usage_.focus_event(event.label, false);
      app_windows_.window_destroyed(event.label, event.window.value);
      on_destroyed(event.label);
      break;
    case K::kExit:
      usage_.loop_ending();
      app_views_.flush();
      break;
  }
}

}  // namespace plenfold::host
