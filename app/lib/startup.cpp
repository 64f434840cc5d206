#include "app/lib/startup.hpp"

#include <pthread.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/lib/launcher_content.hpp"
#include "core/crash_capture.hpp"
#include "core/diag.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace plenfold::app {

std::string base_user_agent(host::Platform platform) {
  switch (platform) {
    case host::Platform::kWindows:
      return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
             "Chrome/130.0.0.0 Safari/537.36 Edg/130.0.0.0";
    case host::Platform::kMacos:
      return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
             "Version/17.0 Safari/605.1.15";
    default:
      return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
             "Safari/605.1.15";
  }
}

Result<std::string> shell_user_agent(const ShellConfig& config) {
  auto v = host::parse_shell_version(config.version);
  if (!v) return fail("bad shell version");
  std::string ua = base_user_agent(config.platform) + " PlenfoldShell/" + v->text();
  if (config.store == host::StoreKind::kAppstore || config.store == host::StoreKind::kPlay) {
    ua += std::string(" PlenfoldStore/") + host::store_name(config.store);
  }
  return ua;
}

namespace {
struct LargeStackJob {
  const std::function<Result<ShellConfig>()>* build;
  std::optional<Result<ShellConfig>> result;
};
void* run_job(void* p) {
  auto* job = static_cast<LargeStackJob*>(p);
  const ThreadSignalStack signal_stack;
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->result.emplace(fail(std::string(e.what())));
  }
  return nullptr;
}
}  // namespace

Result<ShellConfig> materialise_on_large_stack(const std::function<Result<ShellConfig>()>& build) {
  LargeStackJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    diagnostic(DiagSource::kPlain, "unable to create thread with 8MiB stack");
    return fail("unable to create thread with 8MiB stack");
  }
  pthread_join(thread, nullptr);
  if (!job.result) return fail("the configuration was not built");
  return std::move(*job.result);
}

Result<int> run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty() || !argv[0].starts_with("/")) return fail("not an absolute program path");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (const int rc = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ); rc != 0)
    return fail(std::strerror(rc));
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return fail(std::strerror(errno));
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

Shell::Shell(fw::Backend& backend) : backend_(backend) {}
Shell::~Shell() {
  // The host's hooks and tasks go with it: the backend stops calling them first.
  backend_.shutdown();
}

std::optional<int> Shell::start(StartOptions options) {
  // 1. The configuration, built on a thread with a large stack.
  auto cfg = materialise_on_large_stack(options.configuration);
  if (!cfg) {
    diagnostic(DiagSource::kPlain, "the configuration could not be built: " + cfg.error());
    return 101;
  }
  config_ = std::move(*cfg);
  if (options.adjust) options.adjust(config_);

  // 2. The shell version.
  auto version = host::parse_shell_version(config_.version);
  if (!version) {
    diagnostic(DiagSource::kPlain, kNotThisSystem);
    return 1;
  }

  host::HostConfig hc;
  hc.apps_domain = config_.apps_domain;
  hc.service_host = config_.service_host;
  hc.version = *version;
  hc.store = config_.store;
  hc.platform = config_.platform;
  hc.api_origin = config_.api_origin;
  hc.bootstrap_origin = config_.bootstrap_origin;
  hc.dev_web_origin = config_.dev_web_origin;
  hc.dev_api_origin = config_.dev_api_origin;
  hc.download_host = config_.download_host;
  hc.play_subscriptions_url = config_.play_subscriptions_url;
  if (auto ua = shell_user_agent(config_)) hc.user_agent = *ua;
  hc.launcher_update = config_.launcher_update;
  hc.development_routing = options.development_routing;
  hc.hibernate_after_ms = options.hibernate_after_ms;
  host_ = std::make_unique<host::Host>(backend_, std::move(hc));

  // 3. Facilities, in order; the host plugin last.
  // A second launch brings the launcher forward; its links reach the deep-link intake from the
  // framework, as those of the first launch do.
  if (!backend_.acquire_single_instance([this](std::vector<std::string>) { host_->show_launcher(); })) {
    return 0;  // the running instance has our arguments
  }
  for (auto f : {fw::Facility::kDeepLinks, fw::Facility::kOpener, fw::Facility::kNotifications, fw::Facility::kAutostart,
                 fw::Facility::kUpdater, fw::Facility::kDialogs}) {
    if (auto st = backend_.enable_facility(f); !st) {
      diagnostic(DiagSource::kHost, std::string(fw::facility_name(f)) + " is not available: " + st.error());
    }
  }
  // The compiled launcher bundle, or the verified stored one the host chose at its set-up
  // (never a mix of the two). A bundle that has the kept-catalog module gets it filled with
  // the kept catalog; when the catalog cannot be read, the bundle's own file is served and
  // the page asks with catalog_cached, which says why.
  backend_.set_assets([this](const std::string& path) -> std::optional<fw::Asset> {
                        const auto* stored = host_->launcher_updates().served();
                        auto found = stored ? serve_stored_launcher(*stored, path) : serve_launcher(path);
                        if (found && is_kept_catalog_module(path)) {
                          if (auto g = host_->catalog().cache().lock()) return kept_catalog_module(catalog_cached_value(**g));
                        }
                        return found;
                      },
                      content_security_policy(config_));
  host_->register_with_framework();

  // 4. Build: the host's set-up, then the application's.
  host_->setup();
  if (auto st = application_setup(options); !st) {
    diagnostic(DiagSource::kPlain, "Plenfold failed to start: " + st.error());
    return 101;
  }
  return std::nullopt;
}

Status Shell::application_setup(const StartOptions& options) {
  // 1.-2. Deep links at launch, and later ones.
  backend_.on_deep_link([this](std::vector<std::string> links) { host_->deep_link_intake(links); });
  if (auto links = backend_.deep_links_at_launch(); !links.empty()) host_->deep_link_intake(links);

  // 3. The launcher window.
  fw::WindowParams w;
  w.label = config_.launcher.label;
  w.url = backend_.asset_origin() + "/" + config_.launcher.content;
  w.title = config_.launcher.title;
  w.size = config_.launcher.size;
  w.min_size = config_.launcher.min_size;
  if (auto ua = shell_user_agent(config_)) w.user_agent = *ua;
  const bool background = std::find(options.args.begin(), options.args.end(), "--background") != options.args.end();
  w.visible = config_.launcher.visible && !background;
  // The launcher may call every command of the host's table, and nothing else.
  w.commands = host_->launcher_commands();
  w.on_navigation = [this](const std::string& url) { return host_->launcher_may_navigate(url); };
  w.on_new_window = [](const std::string&) {};
  // A stored launcher bundle whose page dies before it reported in is not served again.
  w.on_web_process_failed = [this, watch = host_->crash().web_process_watch(config_.launcher.label)](
                                fw::WebProcessFailure failure) {
    watch(failure);
    if (failure != fw::WebProcessFailure::kOther) host_->launcher_updates().launcher_failed();
  };
  if (auto made = backend_.create_window(std::move(w)); !made) return fail(made.error());

  // 4. Reminders: the stored schedules, registered beside the host's state, and their clock.
  host_->register_reminders(
      ReminderState::start(host_->data_dir(), backend_.runtime().system_clock().now_ms()));
  // The reminder clock, with its icon downloads and the click on a reminder.
  host_->reminders()->start();

  // 5. The tray icon.
  make_tray();

  // 6. Start at login is refreshed when it is on. A run with the development routing leaves
  // the entry alone: it would point at a program that reaches the real service.
  if (options.development_routing) {
    diagnostic(DiagSource::kPlain, "start at login is not offered with the development routing");
  } else if (auto on = backend_.autostart_enabled(); on && *on) {
    if (auto st = backend_.set_autostart(true); !st) diagnostic(DiagSource::kPlain, "could not refresh start at login: " + st.error());
  }

  // 7. The apps open before a restart into an update come back, then the self-update task.
  backend_.runtime().spawn([this] { host_->self_update().reopen_listed_windows(); });
  start_update_task(options);
  return {};
}

void Shell::start_update_task(const StartOptions& options) {
  // No feed configured: the build has no self-update at all.
  if (config_.updater.endpoints.empty()) return;
  auto& su = host_->self_update();
  if (options.self_update_actions) {
    su.set_actions(*options.self_update_actions);
  } else {
    su.set_actions({.run = run_and_wait, .exec_again = options.restart_into});
  }
  host::SelfUpdateSettings settings;
  settings.feed_url = config_.updater.endpoints.front();
  if (!config_.updater.pubkey.empty()) {
    if (auto key = parse_minisign_public_key(config_.updater.pubkey)) {
      settings.key = *key;
    } else {
      diagnostic(DiagSource::kUpdater, "the release key is not usable: " + key.error());
    }
  }
  if (auto st = su.start(std::move(settings)); !st) diagnostic(DiagSource::kUpdater, "the update task is not running: " + st.error());
}

void Shell::make_tray() {
  fw::TrayParams tray;
  tray.id = "plenfold";
  tray.tooltip = "Plenfold";
  tray.menu = {fw::MenuItem::action("pf-tray-open", "Open Plenfold"), fw::MenuItem::action("pf-tray-quit", "Quit")};
  if (auto st = backend_.create_tray(tray); !st) {
    diagnostic(DiagSource::kPlain, "the tray icon could not be made: " + st.error());
    return;
  }
  host_->set_tray_made();
}

int Shell::run() { return backend_.run(); }

std::optional<std::int64_t> hibernate_after_from_env(const char* value) {
  if (!value) return std::nullopt;
  const std::string_view text(value);
  std::int64_t seconds = 0;
  bool ok = !text.empty() && text.size() <= 6;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    if (ok) seconds = seconds * 10 + (c - '0');
  }
  if (!ok || seconds > 604800) {
    diagnostic(DiagSource::kPlain, "PLENFOLD_HIBERNATE_SECONDS is not a number of seconds up to 604800; ignored");
    return std::nullopt;
  }
  return seconds * 1000;
}

}  // namespace plenfold::app
