/*
 * Icon checks, the reminder clock and the launcher's two reminder commands, all built on one
 * guarded ReminderState. Each command changes the record under its lock and writes any save job
 * before releasing it, then calls apply, which wakes the clock and starts icon downloads. The
 * "reminders" thread loops: under the lock it takes a clock pass (due reminders, a save job, a
 * wait), then shows the due reminders outside the lock and waits on the wake signal. A
 * notification click is routed back here, and clicked looks the id up in the ids that show
 * recorded.
 */
#include "reminders_host/reminders_host.hpp"

#include <filesystem>

#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/reminder_clock.hpp"
#include "core/slug.hpp"
#include "desktop/desktop.hpp"
#include "lib/host.hpp"
#include "lib/modules.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

namespace {
// The eight bytes every PNG file starts with; the explicit length keeps the view at exactly those
// bytes.
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
}

// The size is checked first, so a body of 7 bytes or one of 524,289 bytes is refused before the
// signature is compared.
bool usable_icon(std::string_view bytes) {
  return bytes.size() >= kIconMinBytes && bytes.size() <= kIconMaxBytes && bytes.substr(0, 8) == kPngSignature;
}

// The wake signal comes from the runtime and is held shared, so the clock thread and the resume
// handler both reach the same object.
RemindersHost::RemindersHost(fw::Backend& backend, ReminderState state)
    : backend_(backend), state_(std::move(state)), wake_(backend.runtime().make_signal()) {}

// The failure text may end in a newline; one trailing newline is dropped before the line goes to
// the diagnostic output.
void RemindersHost::write(const SaveJob& job) {
  if (auto st = write_atomically(job.path, job.bytes); !st) {
    std::string line = ReminderState::save_failure_line(st.error());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    diagnostic(DiagSource::Plain, line);
  }
}

// Commands call this only after releasing the record's lock, so the woken clock and fetch_icons
// can each take that lock themselves.
void RemindersHost::apply(Host& host, const ReminderEffects& fx) {
  if (fx.wake_clock) wake_->notify();
  if (!fx.icon_apps.empty()) fetch_icons(host, fx.icon_apps);
}

// A record whose lock cannot be taken gives false, so a failed thread never keeps the process
// alive.
bool RemindersHost::keep_running() {
  auto g = state_.lock();
  if (!g) return false;
  return (*g)->keeps_running(backend_.runtime().monotonic_clock().now_ms());
}

// ---- the clock -------------------------------------------------------------------------------

void RemindersHost::start(Host& host) {
  backend_.on_notification_click([this, &host](std::int32_t id) {
    // Opening a window takes the window-opening lock, which a worker may hold while it waits
    // for the main thread: the click is handled on a worker.
    backend_.runtime().spawn([this, &host, id] { clicked(host, id); });
  });
  // Waits run on the monotonic clock, which stands still while the computer sleeps: on
  // waking, the clock looks at once instead of finishing a wait that began before the sleep.
  backend_.on_resume([this] { wake_->notify(); });
  // The slugs are copied out under the lock and the lock is released first, because fetch_icons
  // takes the same lock again to read the icons folder.
  std::vector<std::string> apps;
  if (auto g = state_.lock()) apps = (*g)->icon_apps();
  fetch_icons(host, apps);
  // The thread is made last, after the handlers and the first downloads are set up.
  if (auto st = backend_.runtime().spawn_thread("reminders", [this, &host] { run_clock(host); }); !st) {
    diagnostic(DiagSource::Plain, "the reminder clock did not start: " + st.error());
  }
}

// Reminder times are read on the system clock and waits on the monotonic clock; a wait ends early
// whenever the wake signal is raised.
void RemindersHost::run_clock(Host& host) {
  fw::Runtime& rt = backend_.runtime();
  while (!rt.stopping()) {
    const std::int64_t now = rt.system_clock().now_ms();
    ClockPass pass;
    std::optional<fs::path> icons_dir;
    {
      auto g = state_.lock();
      if (!g) return;  // a thread failed while holding the record: no more reminders
      pass = clock_pass(**g, now, rt.monotonic_clock().now_ms());
      // The save job is written while the lock is still held, as write requires.
      if (pass.save) write(*pass.save);
      // The icons folder is copied, so show can build its notifications without holding the lock.
      icons_dir = (*g)->icons_dir;
    }
    for (const auto& due : pass.due) show(host, due, icons_dir);
    (void)rt.wait(*wake_, rt.monotonic_clock().now_ms() + pass.wait_ms);
  }
}

// The title falls back to the slug when the app is not found. The id is derived from the slot key
// and the due time, so each firing of a slot gets its own id.
void RemindersHost::show(Host& host, const DueReminder& due, const std::optional<fs::path>& icons_dir) {
  fw::Notification n;
  const auto app = host.find_app(due.slot.app);
  n.title = app ? app->name : due.slot.app;
  n.body = reminder_text(due);
  n.id = reminder_notification_id(due.slot.key, due.at_ms);
  n.data = {{"slug", due.slot.app}, {"path", due.slot.path}};
  // Only a valid slug is turned into a file name inside the icons folder, and an icon is attached
  // only when that file is a regular file.
  if (icons_dir && is_app_slug(due.slot.app)) {
    const fs::path icon = *icons_dir / (due.slot.app + ".png");
    std::error_code ec;
    if (fs::is_regular_file(icon, ec)) n.icon = icon;
  }
  {
    auto g = state_.lock();
    if (!g) return;
    // The id is recorded before the notification is shown, so a click that arrives at once already
    // finds it in shown_ids.
    record_shown(**g, n.id, due);
  }
  if (auto st = backend_.notify(n); !st) diagnostic(DiagSource::Plain, "could not show a reminder: " + st.error());
}

void RemindersHost::clicked(Host& host, std::int32_t id) {
  std::optional<ShownReminder> shown;
  {
    auto g = state_.lock();
    if (!g) return;
    // The backend passes a signed id while shown_ids is keyed by an unsigned one; the entry is
    // copied so the lock is released before any window opens.
    if (auto it = (*g)->shown_ids.find(static_cast<std::uint32_t>(id)); it != (*g)->shown_ids.end()) shown = it->second;
  }
  if (shown && host.find_app(shown->app)) {
    if (const Failure f = open_app_window(host, shown->app, shown->path); !f) return;
  }
  // An older notification, or one whose app is gone: the launcher comes forward.
  host.show_launcher();
}

// ---- icons -----------------------------------------------------------------------------------

void RemindersHost::fetch_icons(Host& host, const std::vector<std::string>& slugs) {
  // Without an icons folder in the record, no download is started.
  std::optional<fs::path> dir;
  if (auto g = state_.lock()) dir = (*g)->icons_dir;
  if (!dir) return;
  const HostConfig& c = host.config();
  const std::string user_agent =
      "Plenfold/" + c.version.text() + " (" + std::string(platform_name(c.platform)) + ")";
  for (const auto& slug : slugs) {
    if (!is_app_slug(slug)) continue;
    const fs::path file = *dir / (slug + ".png");
    std::error_code ec;
    // An icon already on disk is never downloaded again.
    if (fs::exists(file, ec)) continue;
    {
      std::lock_guard<std::mutex> lk(fetching_mu_);
      // A slug already in the set is being fetched; the insert fails and that slug is skipped, so
      // two calls never fetch it twice.
      if (!fetching_.insert(slug).second) continue;
    }
    fw::HttpRequest req;
    req.url = "https://" + slug + "." + c.apps_domain + "/icon-192.png";
    req.headers = {{"User-Agent", user_agent}};
    req.time_limit_ms = kIconTimeLimitMs;
    req.max_body_bytes = kIconMaxBytes;
    // The callback runs later, so it captures copies of the slug, folder and file. Only a 2xx
    // answer whose body passes usable_icon is written, with the folder made first. The slug leaves
    // the in-flight set on every outcome, so a failed download can be tried again on a later call.
    backend_.http().send(std::move(req), [this, slug, dir = *dir, file](Result<fw::HttpResponse> r) {
      if (r && r->status >= 200 && r->status < 300 && usable_icon(r->body)) {
        if (ensure_private_dir(dir)) (void)write_atomically(file, r->body);
      }
      std::lock_guard<std::mutex> lk(fetching_mu_);
      fetching_.erase(slug);
    });
  }
}

// ---- commands --------------------------------------------------------------------------------

void register_reminder_commands(Host& host) {
  // With no reminders host the answer is 0. A save job is written inside the lock, and apply runs
  // only after the lock is released.
  host.add_command({.name = "reminders_replace",
                    .args = {{.name = "apps", .type = ArgType::Array, .check = check_replace_apps}},
                    .run = [&host](const json& args) -> Answer {
                      RemindersHost* r = host.reminders();
                      if (!r) return answer(json(0));
                      ReminderEffects fx;
                      Result<json> out = json(0);
                      {
                        auto g = r->state().lock();
                        if (!g) return answer(json(0));
                        out = (*g)->reminders_replace(args, host.backend().runtime().monotonic_clock().now_ms(), fx);
                        if (out && fx.save) RemindersHost::write(*fx.save);
                      }
                      if (!out) return refuse(HostError::message(out.error()));
                      r->apply(host, fx);
                      return answer(*out);
                    }});

  // Same order as reminders_replace: change under the lock, write any save job there, then apply
  // outside it. Without a reminders host, or when the lock cannot be taken, a fixed status answer
  // is returned instead.
  host.add_command({.name = "reminders_status",
                    .args = {{"signedIn", ArgType::Bool, true},
                             {"wanted", ArgType::Bool, true},
                             {"answered", ArgType::Bool, true},
                             {"permission", ArgType::String, true},
                             {"user", ArgType::String, true}},
                    .run = [&host](const json& args) -> Answer {
                      RemindersHost* r = host.reminders();
                      if (!r) return answer(ReminderState::status_answer(false));
                      ReminderEffects fx;
                      Result<json> out = json(nullptr);
                      {
                        auto g = r->state().lock();
                        if (!g) return answer(ReminderState::status_answer(true));
                        out = (*g)->reminders_status(args, host.backend().runtime().monotonic_clock().now_ms(), fx);
                        if (out && fx.save) RemindersHost::write(*fx.save);
                      }
                      if (!out) return refuse(HostError::message(out.error()));
                      r->apply(host, fx);
                      return answer(*out);
                    }});
}

}  // namespace plenfold::host
