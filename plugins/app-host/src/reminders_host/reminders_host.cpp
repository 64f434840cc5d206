#include "reminders_host/reminders_host.hpp"

#include "core/files.hpp"
#include "core/diag.hpp"
#include "lib/host.hpp"
#include "lib/modules.hpp"

namespace plenfold::host {

RemindersHost::RemindersHost(fw::Backend& backend, ReminderState state)
    : backend_(backend), state_(std::move(state)), wake_(backend.runtime().make_signal()) {}

void RemindersHost::write(const SaveJob& job) {
  if (auto st = write_atomically(job.path, job.bytes); !st) {
    std::string line = ReminderState::save_failure_line(st.error());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    diagnostic(DiagSource::Plain, line);
  }
}

void RemindersHost::apply(const ReminderEffects& fx) {
  if (fx.wake_clock) wake_->notify();
}

bool RemindersHost::keep_running() {
  auto g = state_.lock();
  if (!g) return false;
  const ReminderState& s = **g;
  return s.tray_made && s.enabled && (s.wants_refresh || !s.slots.empty());
}

void register_reminder_commands(Host& host) {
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
                      r->apply(fx);
                      return answer(*out);
                    }});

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
                      r->apply(fx);
                      return answer(*out);
                    }});
}

}  // namespace plenfold::host
