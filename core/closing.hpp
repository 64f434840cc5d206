#pragma once
// The closing rules: what closing a window does to the program. The launcher is only put away
// (hidden) while other windows are open or reminders need the process; the program ends when
// the last other window goes after the launcher was put away, unless reminders need it.

namespace plenfold {

// What the host knows when a window is closed or gone.
struct ClosingFacts {
  bool launcher = false;        // the window is the launcher
  bool others_open = false;     // a window other than the launcher (and than this one) is open
  bool tray_made = false;       // an icon in the panel can bring the launcher back
  bool launcher_put_away = false;
  bool reminders_need = false;  // reminders are on and some are to ring, or to be gathered
};

// The closing rules' answers.
enum class CloseVerdict {
  kClose,         // the window closes; nothing else happens
  kPutAway,       // the launcher is hidden instead of closed
  kQuit,          // the program ends
};

// The person asked to close a window (its close button, Ctrl+W).
CloseVerdict close_requested_verdict(const ClosingFacts& facts);

// A window is gone (destroyed).
CloseVerdict window_gone_verdict(const ClosingFacts& facts);

// Whether the process stays for reminders: only while an icon can bring the launcher back.
inline bool keeps_running(bool tray_made, bool reminders_need) { return tray_made && reminders_need; }

}  // namespace plenfold
