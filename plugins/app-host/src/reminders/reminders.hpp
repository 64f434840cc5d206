#pragma once
// Reminders in the host: the reminder record (registered by the application set-up), the
// launcher's two reminder commands, notify.ask's state, and the reminder clock: the thread
// "reminders" that shows due reminders as desktop notifications, the icon downloads for them,
// and what a click on one does.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app_windows/app_windows.hpp"
#include "catalog/catalog.hpp"
#include "core/guarded.hpp"
#include "core/reminders_wire.hpp"
#include "lib/context.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::host {

inline constexpr std::int64_t kIconTimeLimitMs = 15'000;
inline constexpr std::size_t kIconMaxBytes = 524'288;
inline constexpr std::size_t kIconMinBytes = 8;

class Reminders {
 public:
  Reminders(HostContext& ctx, Catalog& catalog, AppWindows& windows);

  // The reminder record, registered by the application set-up; nothing happens before. A
  // second registration is dropped, the first stays.
  void register_state(ReminderState state);
  bool registered() const { return state_ != nullptr; }
  // The record; only once registered.
  Guarded<ReminderState>& state() { return *state_; }
  // Raised whenever the schedules or the enabled flag change, and when the computer wakes;
  // the clock waits on it.
  fw::Signal& wake_signal() { return *wake_; }

  // Whether reminders need the process: they are on, and either the launcher should gather
  // them again or some slot is scheduled.
  bool need_process();
  // An app window is closing: the launcher should gather the reminders again, since the app
  // may have changed them.
  void want_refresh();
  // notify.ask's state word for the method and arguments; `ask` and `changed` act first.
  std::string notify_ask(std::string_view method, const json& args);

  // Writes a save job (lock held by the caller); a failure is reported on stderr.
  static void write(const SaveJob& job);
  // After a command: wake the clock (lock released) when asked to, and fetch the icons of the
  // apps named.
  void apply(const ReminderEffects& fx);

  // Starts the clock: the click and wake handlers, the icon downloads for the stored apps,
  // then the thread "reminders". When the thread cannot be made the shell runs without
  // reminders (the reason goes to stderr).
  void start();

  // Fetches "/icon-192.png" of every valid slug here that has no icon kept yet and is not
  // being fetched; a PNG of 8 to 524,288 bytes becomes "reminder-icons/<slug>.png". Failures
  // are silent.
  void fetch_icons(const std::vector<std::string>& slugs);

  // A click on notification `id` (any thread): the reminder's app opens at its path; an
  // unknown id, or an app that is gone, shows the launcher instead.
  void clicked(std::int32_t id);

 private:
  void register_commands();
  void run_clock();
  void show(const DueReminder& due, const std::optional<std::filesystem::path>& icons_dir);

  HostContext& ctx_;
  Catalog& catalog_;
  AppWindows& windows_;
  std::unique_ptr<Guarded<ReminderState>> state_;
  std::shared_ptr<fw::Signal> wake_;
  std::mutex fetching_mu_;
  std::set<std::string> fetching_;  // slugs whose icon is being fetched
};

// Whether downloaded bytes may be kept as a notification icon: 8 to 524,288 bytes that begin
// with the PNG signature.
bool usable_icon(std::string_view bytes);

}  // namespace plenfold::host
