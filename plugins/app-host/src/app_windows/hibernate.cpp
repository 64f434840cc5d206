// Idle app windows put their pages to sleep, and wake them where they were.

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app_windows/app_windows.hpp"
#include "core/allowlist.hpp"
#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/idle_sleep.hpp"
#include "core/slug.hpp"

namespace plenfold::host {

void AppWindows::add_keep_awake(std::function<bool(const std::string& label)> busy) {
  keep_awake_.push_back(std::move(busy));
}

void AppWindows::window_focus(const std::string& label, bool focused) {
  if (!is_app_slug(label)) return;
  if (!focused) {
    start_idle(label, true);
    return;
  }
  stop_idle(label);
  // The person is looking at it: bring its page back. Waking takes the main thread, which
  // runs this hook, so it is done from a worker.
  ctx_.backend.runtime().spawn([this, label] {
    if (auto woke = wake_app_window(label); !woke) {
      diagnostic(DiagSource::kHost, "window " + label + " did not wake: " + woke.error().text());
    }
  });
}

std::int64_t AppWindows::idle_limit_ms() const {
  if (ctx_.config.hibernate_after_ms) return *ctx_.config.hibernate_after_ms;
  return idle_sleep_ms(idle_minutes_.load());
}

namespace {

// The diagnostic line of the idle time in force.
std::string idle_sleep_line(int minutes, const std::optional<std::int64_t>& fixed_ms) {
  std::string line = minutes == 0 ? std::string("idle app windows never sleep")
                                  : "idle app windows sleep after " + std::to_string(minutes) + " minutes";
  if (fixed_ms) {
    line += " (this run is fixed at ";
    line += *fixed_ms == 0 ? std::string("never") : std::to_string(*fixed_ms / 1000) + " s";
    line += ")";
  }
  return line;
}

}  // namespace

void AppWindows::load_idle_sleep() {
  // Said at start only when something other than the default decides.
  bool say = ctx_.config.hibernate_after_ms.has_value();
  if (const auto path = ctx_.data_file(kIdleSleepFile)) {
    remove_leftover_temporaries(*path);
    std::error_code ec;
    if (std::filesystem::exists(*path, ec)) {
      auto text = read_file(*path, kIdleSleepMaxBytes);
      Result<int> minutes = text ? parse_idle_sleep(*text) : Result<int>(fail(text.error()));
      if (minutes) {
        idle_minutes_ = *minutes;
        say = true;
      } else {
        diagnostic(DiagSource::kHost, std::string(kIdleSleepFile) + " is not used: " + minutes.error());
      }
    }
  }
  if (say) diagnostic(DiagSource::kHost, idle_sleep_line(idle_minutes_.load(), ctx_.config.hibernate_after_ms));
}

AppWindows::IdleSleep AppWindows::idle_sleep() const {
  return {idle_minutes_.load(), ctx_.config.hibernate_after_ms.has_value()};
}

Done AppWindows::set_idle_sleep(int minutes) {
  if (!is_idle_sleep_choice(minutes)) return fail(HostError::message("unknown idle time: " + std::to_string(minutes)));
  {
    // Held across the file change, so the file and the value change together.
    std::lock_guard<std::mutex> setting(setting_mu_);
    if (const auto path = ctx_.data_file(kIdleSleepFile)) HOST_TRY(write_atomically(*path, write_idle_sleep(minutes)));
    idle_minutes_ = minutes;
  }
  diagnostic(DiagSource::kHost, idle_sleep_line(minutes, ctx_.config.hibernate_after_ms));
  // The windows idle now are counted against the new time from when each went idle: one idle
  // longer than that already sleeps at once.
  std::vector<std::string> idle;
  {
    std::lock_guard<std::mutex> lk(idle_mu_);
    for (const auto& [label, state] : idle_) {
      if (state.since && !state.asleep_at) idle.push_back(label);
    }
  }
  for (const auto& label : idle) arm_idle(label);
  return {};
}

void AppWindows::start_idle(const std::string& label, bool restart) {
  if (!is_app_slug(label)) return;
  const std::int64_t now = ctx_.mono_now();
  {
    std::lock_guard<std::mutex> lk(idle_mu_);
    Idle& idle = idle_[label];
    if (idle.asleep_at || (idle.since && !restart)) return;
    idle.since = now;
  }
  arm_idle(label);
}

void AppWindows::arm_idle(const std::string& label) {
  const std::int64_t limit = idle_limit_ms();
  const std::int64_t now = ctx_.mono_now();
  std::optional<fw::TimerId> old;
  std::uint64_t generation = 0;
  std::int64_t wait = 0;
  {
    std::lock_guard<std::mutex> lk(idle_mu_);
    auto it = idle_.find(label);
    if (it == idle_.end() || it->second.asleep_at || !it->second.since) return;
    Idle& idle = it->second;
    old = std::exchange(idle.timer, std::nullopt);
    generation = idle.generation = ++idle_generation_;
    wait = std::max<std::int64_t>(0, *idle.since + limit - now);
  }
  if (old) ctx_.backend.runtime().cancel_timer(*old);
  if (limit <= 0) return;
  const fw::TimerId timer =
      ctx_.backend.runtime().set_timer(wait, [this, label, generation] { idle_reached(label, generation); });
  std::lock_guard<std::mutex> lk(idle_mu_);
  auto it = idle_.find(label);
  if (it != idle_.end() && it->second.generation == generation) it->second.timer = timer;
}

void AppWindows::stop_idle(const std::string& label) {
  const bool gone = !ctx_.backend.has_window(label);
  std::optional<fw::TimerId> old;
  {
    std::lock_guard<std::mutex> lk(idle_mu_);
    auto it = idle_.find(label);
    if (it == idle_.end()) return;
    it->second.generation = ++idle_generation_;
    it->second.since.reset();
    old = it->second.timer;
    it->second.timer.reset();
    // A window that is gone keeps no address.
    if (gone) idle_.erase(it);
  }
  if (old) ctx_.backend.runtime().cancel_timer(*old);
}

void AppWindows::idle_reached(const std::string& label, std::uint64_t generation) {
  {
    std::lock_guard<std::mutex> lk(idle_mu_);
    auto it = idle_.find(label);
    if (it == idle_.end() || it->second.generation != generation) return;
    it->second.timer.reset();
  }
  fw::Backend& b = ctx_.backend;
  bool busy = false;
  for (const auto& ask : keep_awake_) busy = busy || ask(label);
  if (auto audio = b.is_playing_audio(label); !audio || *audio) busy = true;
  // Only a page of the app's own is kept to wake at: anything else (a failed load, a blank
  // window) stays awake rather than coming back somewhere else.
  std::optional<std::string> address;
  if (auto page = b.current_url(label)) {
    const auto owner = app_slug_of_url(ctx_.config.apps_domain, *page);
    if (owner && *owner == label) address = *page;
  }
  if (busy || !address) {
    // Look again after another idle period.
    {
      std::lock_guard<std::mutex> lk(idle_mu_);
      auto it = idle_.find(label);
      if (it == idle_.end() || it->second.generation != generation) return;
    }
    start_idle(label, true);
    return;
  }
  {
    // Kept before the page goes, so that a focus arriving meanwhile finds it.
    std::lock_guard<std::mutex> lk(idle_mu_);
    auto it = idle_.find(label);
    if (it == idle_.end() || it->second.generation != generation) return;
    it->second.asleep_at = address;
  }
  if (auto st = b.sleep_page(label); !st) {
    std::lock_guard<std::mutex> lk(idle_mu_);
    if (auto it = idle_.find(label); it != idle_.end()) it->second.asleep_at.reset();
    diagnostic(DiagSource::kHost, "window " + label + " stays awake: " + st.error());
    return;
  }
  diagnostic(DiagSource::kHost, "window " + label + " hibernated");
  // Focus that came while the page was going found it still awake: wake it now.
  bool woken_meanwhile = false;
  {
    std::lock_guard<std::mutex> lk(idle_mu_);
    auto it = idle_.find(label);
    if (it != idle_.end() && it->second.generation != generation) {
      woken_meanwhile = true;
      if (!it->second.asleep_at) it->second.asleep_at = address;
    }
  }
  if (woken_meanwhile) {
    if (auto woke = wake_app_window(label); !woke) {
      diagnostic(DiagSource::kHost, "window " + label + " did not wake: " + woke.error().text());
    }
  }
}

Done AppWindows::wake_app_window(const std::string& slug) {
  std::optional<std::string> address;
  {
    std::lock_guard<std::mutex> lk(idle_mu_);
    auto it = idle_.find(slug);
    if (it == idle_.end() || !it->second.asleep_at) return {};
    address = std::move(it->second.asleep_at);
    it->second.asleep_at.reset();
    // Awake, the window counts as idle again only from its next loss of focus or hiding.
    it->second.since.reset();
  }
  fw::Backend& b = ctx_.backend;
  auto asleep = b.is_asleep(slug);
  if (!asleep) return fail(HostError(asleep.error()));
  // Woken already by a navigation to a new address.
  if (!*asleep) return {};
  // The kept address is loaded like any other: the window's navigation rules judge it again.
  if (auto st = b.wake_page(slug, *address); !st) {
    std::lock_guard<std::mutex> lk(idle_mu_);
    if (auto it = idle_.find(slug); it != idle_.end() && !it->second.asleep_at) it->second.asleep_at = address;
    return done_of(st);
  }
  diagnostic(DiagSource::kHost, "window " + slug + " woke");
  return {};
}

}  // namespace plenfold::host
