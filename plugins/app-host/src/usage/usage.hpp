#pragma once
// The usage log as the host runs it: usage_records, usage_done and usage_clear; window focus
// events, the end of the event loop and the checkpoint thread. The recording does nothing
// without a data directory.

#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.hpp"
#include "core/result.hpp"
#include "core/usage.hpp"
#include "lib/context.hpp"

namespace plenfold::host {

// The usage log's files ("usage.jsonl", "usage.part.jsonl", "usage.taken.jsonl"): writing a
// stretch and the usage commands hold this part's lock. The focus tracker has its own lock,
// held only while a stretch is cut and never together with this one.
struct UsageFiles {};

class Usage {
 public:
  explicit Usage(HostContext& ctx);

  // A window gained or lost the focus; a destroyed window loses it.
  void focus_event(std::string_view label, bool focused);
  // The loop is ending: the stretch in progress is written, so at most the time since this
  // call is lost.
  void loop_ending();
  // Starts the thread that cuts the stretch in progress every 60 seconds on the runtime's
  // clock; it ends when the runtime stops.
  Status start_checkpoints();
  // The label of the window that holds the focus; empty when none does (or unreadable).
  std::string focused_label();

  Guarded<FocusTracker>& focus() { return focus_; }

 private:
  void register_commands();
  HostContext& ctx_;
  Guarded<FocusTracker> focus_;
  Guarded<UsageFiles> files_;
};

}  // namespace plenfold::host
