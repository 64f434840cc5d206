#include "core/closing.hpp"

namespace plenfold {

CloseVerdict close_requested_verdict(const ClosingFacts& f) {
  if (!f.launcher) return CloseVerdict::kClose;
  if (f.others_open || keeps_running(f.tray_made, f.reminders_need)) return CloseVerdict::kPutAway;
  return CloseVerdict::kClose;
}

CloseVerdict window_gone_verdict(const ClosingFacts& f) {
  // The launcher's own end ends the loop through the framework's last-window rule.
  if (f.launcher) return CloseVerdict::kClose;
  if (!f.launcher_put_away || keeps_running(f.tray_made, f.reminders_need) || f.others_open) {
    return CloseVerdict::kClose;
  }
  return CloseVerdict::kQuit;
}

}  // namespace plenfold
