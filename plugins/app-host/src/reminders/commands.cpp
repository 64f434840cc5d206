// The launcher's commands of this module.

#include "reminders/reminders.hpp"

namespace plenfold::host {

// Both commands follow one order. They lock the reminder state, let it compute an answer and a set
// of effects, and write any save job while the lock is still held. Only after the guard's scope
// closes do they apply the effects.
void Reminders::register_commands() {
  ctx_.add_command({.name = "reminders_replace",
                    .args = {{.name = "apps", .type = ArgType::kArray, .check = check_replace_apps}},
                    .run = [this](const json& args) -> Answer {
                      // With no registered state, or a broken lock, the answer is 0 rather than an
                      // error.
                      if (!state_) return answer(json(0));
                      ReminderEffects fx;
                      Result<json> out = json(0);
                      {
                        auto g = state_->lock();
                        if (!g) return answer(json(0));
                        out = (*g)->reminders_replace(args, ctx_.mono_now(), fx);
                        // Writing inside the lock keeps the saved files in the same order as the
                        // state changes they record.
                        if (out && fx.save) write(*fx.save);
                      }
                      if (!out) return refuse(HostError(out.error()));
                      // apply may start icon fetches, and fetch_icons locks the state itself, so
                      // apply runs only after this command's guard is released.
                      apply(fx);
                      return answer(*out);
                    }});

  ctx_.add_command({.name = "reminders_status",
                    .args = {{"signedIn", ArgType::kBool, true},
                             {"wanted", ArgType::kBool, true},
                             {"answered", ArgType::kBool, true},
                             {"permission", ArgType::kString, true},
                             {"user", ArgType::kString, true}},
                    .run = [this](const json& args) -> Answer {
                      // With no state the answer is status_answer(false). A broken lock gives
                      // status_answer(true) rather than a refusal.
                      if (!state_) return answer(ReminderState::status_answer(false));
                      ReminderEffects fx;
                      Result<json> out = json(nullptr);
                      {
                        auto g = state_->lock();
                        if (!g) return answer(ReminderState::status_answer(true));
                        out = (*g)->reminders_status(args, ctx_.mono_now(), fx);
                        if (out && fx.save) write(*fx.save);
                      }
                      if (!out) return refuse(HostError(out.error()));
                      apply(fx);
                      return answer(*out);
                    }});
}

}  // namespace plenfold::host
