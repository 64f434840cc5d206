#pragma once
// The reminder state beside HostState: created by the application set-up, changed by the
// launcher's two reminder commands, read by the closing rules, waited on by the clock.

#include <memory>
#include <optional>

#include "core/guarded.hpp"
#include "core/reminders_wire.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::host {

class Host;

class RemindersHost {
 public:
  RemindersHost(fw::Backend& backend, ReminderState state);

  Guarded<ReminderState>& state() { return state_; }
  // Raised whenever the schedules or the enabled flag change; the clock waits on it.
  fw::Signal& wake_signal() { return *wake_; }

  // Writes a save job (lock held by the caller); a failure is reported on stderr.
  static void write(const SaveJob& job);
  // After a command: wake the clock (lock released) when asked to.
  void apply(const ReminderEffects& fx);

  // The keep-running rule of the closing rules: the tray was made, reminders are on, and
  // either the launcher should gather them again or some slot is scheduled.
  bool keep_running();

 private:
  fw::Backend& backend_;
  Guarded<ReminderState> state_;
  std::shared_ptr<fw::Signal> wake_;
};

}  // namespace plenfold::host
