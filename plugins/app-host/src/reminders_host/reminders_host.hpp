#pragma once
// The reminder state beside HostState: created by the application set-up, changed by the
// launcher's two reminder commands, read by the closing rules, and worked by the reminder
// clock: the thread "reminders" that shows due reminders as desktop notifications, the icon
// downloads for them, and what a click on one does.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/guarded.hpp"
#include "core/reminders_wire.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::host {

class Host;

inline constexpr std::int64_t kIconTimeLimitMs = 15'000;
inline constexpr std::size_t kIconMaxBytes = 524'288;
inline constexpr std::size_t kIconMinBytes = 8;

class RemindersHost {
 public:
  RemindersHost(fw::Backend& backend, ReminderState state);

  Guarded<ReminderState>& state() { return state_; }
  // Raised whenever the schedules or the enabled flag change, and when the computer wakes;
  // the clock waits on it.
  fw::Signal& wake_signal() { return *wake_; }

  // Writes a save job (lock held by the caller); a failure is reported on stderr.
  static void write(const SaveJob& job);
  // After a command: wake the clock (lock released) when asked to, and fetch the icons of
  // the apps named.
  void apply(Host& host, const ReminderEffects& fx);

  // The keep-running rule of the closing rules: the tray was made, reminders are on, and
  // either the launcher should gather them again or some slot is scheduled.
  bool keep_running();

  // Starts the clock: the click and wake handlers, the icon downloads for the stored apps,
  // then the thread "reminders". When the thread cannot be made the shell runs without
  // reminders (the reason goes to stderr).
  void start(Host& host);

  // Fetches "/icon-192.png" of every valid slug here that has no icon kept yet and is not
  // being fetched; a PNG of 8 to 524,288 bytes becomes "reminder-icons/<slug>.png". Failures
  // are silent.
  void fetch_icons(Host& host, const std::vector<std::string>& slugs);

  // A click on notification `id` (any thread): the reminder's app opens at its path; an
  // unknown id, or an app that is gone, shows the launcher instead.
  void clicked(Host& host, std::int32_t id);

 private:
  void run_clock(Host& host);
  void show(Host& host, const DueReminder& due, const std::optional<std::filesystem::path>& icons_dir);

  fw::Backend& backend_;
  Guarded<ReminderState> state_;
  std::shared_ptr<fw::Signal> wake_;
  std::mutex fetching_mu_;
  std::set<std::string> fetching_;  // slugs whose icon is being fetched
};

// Whether downloaded bytes may be kept as a notification icon: 8 to 524,288 bytes that begin
// with the PNG signature.
bool usable_icon(std::string_view bytes);

}  // namespace plenfold::host
