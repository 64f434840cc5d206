/*
 * Shows due reminders as desktop notifications and keeps app icons on disk for them. The
 * ReminderState sits behind a guard that register_state creates once, and the methods that can run
 * without it check for it first. start wires notification clicks and system resume into the clock,
 * fetches missing icons and spawns run_clock. run_clock loops: under the lock it takes a clock
 * pass and writes any save, then shows what is due and waits on wake_. Commands and resume cut
 * that wait short by notifying wake_. A clicked notification reopens its app window from the
 * recorded ids, or else brings the launcher forward.
 */
#include "reminders/reminders.hpp"

#include <filesystem>

#include "core/bridge.hpp"
#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/reminder_clock.hpp"
#include "core/slug.hpp"
#include "lib/config.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

namespace {
// Every PNG file begins with these eight bytes.
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
}

// A fetched body counts as an icon only when its size lies between kIconMinBytes and kIconMaxBytes
// and it starts with the PNG signature.
bool usable_icon(std::string_view bytes) {
  return bytes.size() >= kIconMinBytes && bytes.size() <= kIconMaxBytes && bytes.substr(0, 8) == kPngSignature;
}

Reminders::Reminders(HostContext& ctx, Catalog& catalog, AppWindows& windows)
    : ctx_(ctx), catalog_(catalog), windows_(windows), wake_(ctx.backend.runtime().make_signal()) {
  register_commands();
}

void Reminders::register_state(ReminderState state) {
  // A second registration is ignored, so the guard that callbacks and the clock thread use never
  // changes.
  if (state_) return;
  state_ = std::make_unique<Guarded<ReminderState>>(std::move(state));
}

void Reminders::write(const SaveJob& job) {
  if (auto st = write_atomically(job.path, job.bytes); !st) {
    std::string line = ReminderState::save_failure_line(st.error());
    // The failure line may end in a newline, which is dropped before the line goes to diagnostic.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    diagnostic(DiagSource::kPlain, line);
  }
}

void Reminders::apply(const ReminderEffects& fx) {
  if (fx.wake_clock) wake_->notify();
  if (!fx.icon_apps.empty()) fetch_icons(fx.icon_apps);
}

bool Reminders::need_process() {
  if (!state_) return false;
  auto g = state_->lock();
  if (!g) return false;
  return (*g)->needs_process(ctx_.mono_now());
}

void Reminders::want_refresh() {
  if (!state_) return;
  if (auto g = state_->lock()) (*g)->wants_refresh = true;
}

std::string Reminders::notify_ask(std::string_view method, const json& args) {
  auto user = notify_ask_args(method, args);
  if (!user || !state_) return "unavailable";
  // Each call locks anew. For "ask", the word returned at the end is therefore read after
  // asked_at_mono_ms has been set.
  auto word = [&]() -> std::string {
    auto g = state_->lock();
    if (!g) return "unavailable";
    return std::string(notify_ask_state(**g, *user, ctx_.mono_now()));
  };
  // The launcher is told only after the lock from the line above has been released.
  if (method == "ask") {
    if (notify_ask_should_ask(word())) {
      if (auto g = state_->lock()) (*g)->asked_at_mono_ms = ctx_.mono_now();
      ctx_.tell_launcher("window.dispatchEvent(new Event('plenfold:notify-ask'))");
    }
  } else if (method == "changed") {
    want_refresh();
  }
  return word();
}

// ---- the clock -------------------------------------------------------------------------------

void Reminders::start() {
  if (!state_) return;
  fw::Backend& backend = ctx_.backend;
  backend.on_notification_click([this](std::int32_t id) {
    // Opening a window takes the window-opening lock, which a worker may hold while it waits
    // for the main thread: the click is handled on a worker.
    ctx_.backend.runtime().spawn([this, id] { clicked(id); });
  });
  // Waits run on the monotonic clock, which stands still while the computer sleeps: on
  // waking, the clock looks at once instead of finishing a wait that began before the sleep.
  backend.on_resume([this] { wake_->notify(); });
  // The slugs are collected under the lock but fetched outside it, because fetch_icons locks the
  // state again.
  std::vector<std::string> apps;
  if (auto g = state_->lock()) apps = (*g)->icon_apps();
  fetch_icons(apps);
  // A failed thread start is only logged. Commands still work, but no reminder is shown.
  if (auto st = backend.runtime().spawn_thread("reminders", [this] { run_clock(); }); !st) {
    diagnostic(DiagSource::kPlain, "the reminder clock did not start: " + st.error());
  }
}

void Reminders::run_clock() {
  fw::Runtime& rt = ctx_.backend.runtime();
  while (!rt.stopping()) {
    const std::int64_t now = rt.system_clock().now_ms();
    ClockPass pass;
    std::optional<fs::path> icons_dir;
    {
      auto g = state_->lock();
      if (!g) return;  // a thread failed while holding the record: no more reminders
      // The pass gets both wall-clock and monotonic time. Its wait_ms is added to the monotonic
      // clock for the wait that ends each loop.
      pass = clock_pass(**g, now, rt.monotonic_clock().now_ms());
      if (pass.save) write(*pass.save);
      icons_dir = (*g)->icons_dir;
    }
    // Notifications are shown after the lock is released, because show locks the state to record
    // each one. Afterwards the loop sleeps until wait_ms runs out or wake_ is notified.
    for (const auto& due : pass.due) show(due, icons_dir);
    (void)rt.wait(*wake_, rt.monotonic_clock().now_ms() + pass.wait_ms);
  }
}

void Reminders::show(const DueReminder& due, const std::optional<fs::path>& icons_dir) {
  fw::Notification n;
  const auto app = catalog_.find_app(due.slot.app);
  n.title = app ? app->name : due.slot.app;
  n.body = reminder_text(due);
  n.id = reminder_notification_id(due.slot.key, due.at_ms);
  n.data = {{"slug", due.slot.app}, {"path", due.slot.path}};
  // The slug is checked before it becomes part of a file name under icons_dir.
  if (icons_dir && is_app_slug(due.slot.app)) {
    const fs::path icon = *icons_dir / (due.slot.app + ".png");
    std::error_code ec;
    // An icon is attached only if its file already exists; an icon still being fetched is left
    // out.
    if (fs::is_regular_file(icon, ec)) n.icon = icon;
  }
  {
    auto g = state_->lock();
    if (!g) return;
    record_shown(**g, n.id, due);
  }
  if (auto st = ctx_.backend.notify(n); !st) diagnostic(DiagSource::kPlain, "could not show a reminder: " + st.error());
}

void Reminders::clicked(std::int32_t id) {
  std::optional<ShownReminder> shown;
  {
    auto g = state_->lock();
    if (!g) return;
    // Ids come in as int32 but are stored as uint32; the cast keeps the same bits, so a negative
    // id still matches.
    if (auto it = (*g)->shown_ids.find(static_cast<std::uint32_t>(id)); it != (*g)->shown_ids.end()) shown = it->second;
  }
  if (shown && catalog_.find_app(shown->app)) {
    // If the window cannot be opened, control falls through and the launcher is shown instead.
    if (windows_.open_app_window(shown->app, shown->path)) return;
  }
  // An older notification, or one whose app is gone: the launcher comes forward.
  ctx_.show_launcher();
}

// ---- icons -----------------------------------------------------------------------------------

void Reminders::fetch_icons(const std::vector<std::string>& slugs) {
  if (!state_) return;
  std::optional<fs::path> dir;
  if (auto g = state_->lock()) dir = (*g)->icons_dir;
  if (!dir) return;
  const HostConfig& c = ctx_.config;
  const std::string user_agent = host_user_agent(c);
  for (const auto& slug : slugs) {
    if (!is_app_slug(slug)) continue;
    const fs::path file = *dir / (slug + ".png");
    std::error_code ec;
    // An icon already on disk is never fetched again.
    if (fs::exists(file, ec)) continue;
    {
      std::lock_guard<std::mutex> lk(fetching_mu_);
      // fetching_ holds the slugs in flight, so a slug requested twice before its first fetch
      // finishes is fetched only once.
      if (!fetching_.insert(slug).second) continue;
    }
    fw::HttpRequest req;
    req.url = "https://" + slug + "." + c.apps_domain + "/icon-192.png";
    req.headers = {{"User-Agent", user_agent}};
    req.time_limit_ms = kIconTimeLimitMs;
    req.max_body_bytes = kIconMaxBytes;
    ctx_.backend.http().send(std::move(req), [this, slug, dir = *dir, file](Result<fw::HttpResponse> r) {
      // Only a 2xx answer whose body passes usable_icon is written, after its directory is made
      // private. Any other outcome writes nothing.
      if (r && r->status >= 200 && r->status < 300 && usable_icon(r->body)) {
        if (ensure_private_dir(dir)) (void)write_atomically(file, r->body);
      }
      // The slug leaves fetching_ whatever the outcome, so a failed icon can be fetched again on a
      // later call.
      std::lock_guard<std::mutex> lk(fetching_mu_);
      fetching_.erase(slug);
    });
  }
}

// ---- commands --------------------------------------------------------------------------------

}  // namespace plenfold::host
