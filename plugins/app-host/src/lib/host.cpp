/*
 * Owns the host's shared state and command table, plugs them into the framework and routes its
 * events. The constructor fills the command table by running each registration in kModules.
 * register_with_framework then installs the command handler, bridge scheme and event hook, and
 * setup settles the data directory and loads the stored parts. Commands pass through prepare_call
 * and run on runtime workers; deep links go through deep_link_intake on blocking workers. Window
 * events drive the closing rules: the launcher is hidden while it is still needed, and the program
 * quits when the last app window goes after the launcher was put away.
 */
#include "lib/host.hpp"

#include <filesystem>

#include "accounts/accounts.hpp"
#include "bridge/bridge_host.hpp"
#include "core/deep_links.hpp"
#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "grants/grants.hpp"
#include "crash/crash_host.hpp"
#include "desktop/desktop.hpp"
#include "desktop/menus.hpp"
#include "desktop/handoff.hpp"
#include "lib/deep_links.hpp"
#include "lib/modules.hpp"
#include "usage/usage_host.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

Host::Host(fw::Backend& backend, HostConfig config) : backend_(backend), state_(std::make_unique<HostState>()) {
  state_->config = std::move(config);
  // Registration follows kModules' order; since a duplicate name keeps its first entry, an earlier
  // module wins a clash.
  for (auto register_module : kModules) register_module(*this);
}

void Host::add_command(CommandInfo info) {
  // A rejected registration is only reported; the host keeps running without that entry.
  if (auto st = commands_.add(std::move(info)); !st) diagnostic(DiagSource::Host, st.error());
}

std::optional<AppRecord> Host::find_app(std::string_view slug) {
  return plenfold::find_app(slug, state_->user_apps, state_->catalog);
}

std::optional<fs::path> Host::catalog_path() const {
  if (!state_->data_dir || state_->config.catalog_cache_file.empty()) return std::nullopt;
  return *state_->data_dir / state_->config.catalog_cache_file;
}

void Host::register_reminders(ReminderState state) {
  // Only the first registration is kept; a later call leaves the existing RemindersHost untouched.
  if (reminders_) return;
  reminders_ = std::make_unique<RemindersHost>(backend_, std::move(state));
}

void Host::set_tray_made() {
  // Without registered reminders, or with a broken lock, these setters do nothing and
  // launcher_put_away answers false.
  if (!reminders_) return;
  if (auto g = reminders_->state().lock()) (*g)->tray_made = true;
}

bool Host::launcher_put_away() {
  if (!reminders_) return false;
  auto g = reminders_->state().lock();
  return g && (*g)->launcher_put_away;
}

void Host::set_put_away(bool away) {
  if (!reminders_) return;
  if (auto g = reminders_->state().lock()) (*g)->launcher_put_away = away;
}

Host::~Host() = default;

void Host::register_with_framework() {
  backend_.set_command_handler([this](const fw::CommandCall& call, fw::CommandReply reply) {
    handle_command(call, std::move(reply));
  });
  // App pages reach the shell only through this scheme.
  const Status bridge = backend_.register_scheme(
      std::string(kBridgeScheme),
      [this](const fw::SchemeRequest& request, fw::SchemeResponder respond) {
        handle_bridge_request(*this, request, std::move(respond));
      });
  if (!bridge) diagnostic(DiagSource::Host, bridge.error());
  backend_.set_event_hook([this](fw::Event& e) { handle_event(e); });
}

void Host::setup() {
  // The per-user data directory. A directory that is not the person's own, is open to
  // others or is not a directory at all is not used: the host runs as if the platform named
  // none.
  state_->data_dir = backend_.data_dir();
  if (state_->data_dir) {
    if (auto st = ensure_private_dir(*state_->data_dir); !st) {
      diagnostic(DiagSource::Host, "the data directory is unusable: " + st.error());
      // Clearing the directory makes every later step that checks data_dir skip its file work, as
      // if the platform gave none.
      state_->data_dir.reset();
    }
  }
  crash_setup(*this);
  // Stored parts, each from its own file; a missing or bad file gives the empty part.
  bool cached = false;
  if (auto path = catalog_path()) {
    std::error_code ec;
    // Presence is recorded before loading, because freshness depends on whether the file existed,
    // not on whether it parsed.
    cached = fs::exists(*path, ec);
    if (auto g = state_->catalog.lock()) **g = load_catalog_cache_file(*path, state_->config.apps_domain);
  }
  if (state_->data_dir) {
    if (auto g = state_->grants.lock()) **g = load_grants(*state_->data_dir);
  }
  load_handoff(*this);
  load_current_account(*this);
  // Fresh installation: neither the usage marker nor the catalog cache existed at start.
  if (state_->data_dir) {
    std::error_code ec;
    const bool known = fs::exists(*state_->data_dir / "usage.known", ec);
    // No marker and no cache gives fresh; either file present gives not fresh. Without a data
    // directory the flag stays false.
    state_->fresh_installation = !known && !cached;
  }
  if (auto st = start_usage_checkpoints(*this); !st) {
    diagnostic(DiagSource::Host, "the usage checkpoints are not running: " + st.error());
  }
}

void Host::handle_command(const fw::CommandCall& call, fw::CommandReply reply) {
  std::string_view full = call.command;
  // For example "plugin:app-host|list_apps" becomes "list_apps"; a command without the prefix is
  // refused before any decoding.
  if (full.substr(0, kCommandPrefix.size()) != kCommandPrefix) {
    reply(fail("unknown command " + call.command));
    return;
  }
  auto prepared = prepare_call(commands_, call.label, full.substr(kCommandPrefix.size()), call.args);
  if (!prepared) {
    reply(fail(prepared.error().text()));
    return;
  }
  // Commands run on the runtime's workers; window work they start goes to the main thread.
  backend_.runtime().spawn([prepared = std::move(*prepared), reply = std::move(reply)] {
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
  auto prepared = prepare_call(commands_, caller, name, args_json);
  if (!prepared) return refuse(std::move(prepared.error()));
  // Runs on the calling thread, unlike handle_command.
  return run_call(*prepared);
}

bool Host::launcher_may_navigate(const std::string& url) const {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  if (parsed->href() == "about:blank") return true;
  // Only the origin the backend serves the launcher from: same scheme, same host, same port,
  // no credentials. (The asset scheme's origin is opaque, so the parts are compared.)
  auto asset = parse_url(backend_.asset_origin());
  // If the asset origin has no host, only about:blank passes; a url carrying credentials never
  // passes.
  if (!asset || !asset->has_host() || parsed->has_credentials()) return false;
  return parsed->scheme() == asset->scheme() && parsed->host() == asset->host() && parsed->port() == asset->port();
}

void Host::show_launcher() {
  const std::string label(kLauncherLabel);
  // With no launcher window this does nothing.
  if (!backend_.has_window(label)) return;
  (void)backend_.unminimize(label);
  (void)backend_.show(label);
  (void)backend_.focus(label);
}

void Host::quit() { backend_.quit(0); }

void Host::tell_launcher(const std::string& script) { (void)backend_.eval_script(std::string(kLauncherLabel), script); }

void Host::deep_link_intake(const std::vector<std::string>& links) {
  for (const auto& link : links) {
    Host* host = this;
    // Each link gets its own blocking task, so several links may be handled at once and finish in
    // any order; the Host must outlive these tasks.
    backend_.runtime().spawn_blocking([host, link] {
      // The launcher's sign-in callback is kept exactly as it arrived, for the launcher.
      auto url = parse_url(link);
      // An auth callback never reaches handle_deep_link; a newer one replaces an untaken older
      // one.
      if (url && is_auth_callback_link(*url)) {
        if (auto box = host->inboxes().auth_callback.lock()) **box = link;
        return;
      }
      handle_deep_link(*host, link);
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
  // Ids have the form "pf|<window>|<action>|<arg>": "pf|x|launcher|apps" shows the launcher and
  // switches to its apps tab. An unknown tab only shows the launcher, and ids with fewer than four
  // pieces are ignored.
  if (pieces.size() < 4 || pieces[0] != "pf") return;
  if (pieces[2] == "quit") {
    quit();
    return;
  }
  if (pieces[2] == "launcher") {
    show_launcher();
    for (const char* tab : kTabs) {
      if (pieces[3] == tab) {
        tell_launcher("window.dispatchEvent(new CustomEvent('plenfold:launcher-tab',{detail:" + to_compact(json(tab)) +
                      "}))");
      }
    }
    return;
  }
  // Any other action goes to window_menu_action with pieces 1 to 3.
  window_menu_action(*this, std::string(pieces[1]), std::string(pieces[2]), std::string(pieces[3]));
}

// Without registered reminders this is false.
bool Host::keep_running() { return reminders_ && reminders_->keep_running(); }

void Host::on_close_requested(fw::Event& event) {
  // Closing an app window only flags a reminder refresh; the close itself proceeds.
  if (event.label != kLauncherLabel) {
    // The launcher should gather the reminders again: the app may have changed them.
    if (reminders_) {
      if (auto g = reminders_->state().lock()) (*g)->wants_refresh = true;
    }
    return;
  }
  bool others = false;
  for (const auto& l : backend_.window_labels()) others = others || l != kLauncherLabel;
  // The launcher is hidden instead of closed while another window is open or the reminders keep
  // the program running. The put-away mark lets on_destroyed quit later.
  if (others || keep_running()) {
    event.prevent_close = true;
    (void)backend_.hide(std::string(kLauncherLabel));
    set_put_away(true);
  }
}

void Host::on_destroyed(const std::string& label) {
  if (label == kLauncherLabel) return;
  // A quit needs three things: the launcher put away, reminders not keeping the program alive, and
  // the destroyed window being the last besides the launcher. With labels {launcher, "chess"} and
  // "chess" destroyed, the program quits.
  if (!launcher_put_away() || keep_running()) return;
  for (const auto& l : backend_.window_labels()) {
    if (l != kLauncherLabel && l != label) return;
  }
  quit();
}

void Host::handle_event(fw::Event& event) {
  using K = fw::Event::Kind;
  switch (event.kind) {
    case K::Menu:
      if (event.id == "pf-tray-open") {
        show_launcher();
      } else if (event.id == "pf-tray-quit") {
        quit();
      } else if (event.id.rfind("pf|", 0) == 0) {
        menu_action(event.id);
      }
      break;
    case K::TrayClick:
      // Only a single left click, on release, shows the launcher; a double click does nothing
      // here.
      if (event.button == fw::Event::Button::Left && event.released && !event.double_click) show_launcher();
      break;
    case K::Focused:
      usage_focus_event(*this, event.label, event.focused);
      // Focusing the launcher again clears the put-away mark, so later window closings no longer
      // quit.
      if (event.label == kLauncherLabel && event.focused) set_put_away(false);
      break;
    case K::CloseRequested:
      on_close_requested(event);
      break;
    case K::Destroyed:
      // The window counts as losing focus before its app record is forgotten and the closing rules
      // run.
      usage_focus_event(*this, event.label, false);
      forget_destroyed_app(*state_, event.label, event.window.value);
      on_destroyed(event.label);
      break;
    case K::Exit:
      usage_loop_ending(*this);
      break;
  }
}

}  // namespace plenfold::host
