// The usage log: usage_records, usage_done and usage_clear, and the recording hooks.

#include "usage/usage.hpp"


namespace plenfold::host {


void Usage::focus_event(std::string_view label, bool focused) {
  // Without a data directory, focus changes are dropped and the focus tracker is left as it was.
  if (!ctx_.data_dir) return;
  usage_focus_changed(focus_, files_, *ctx_.data_dir, label, focused, ctx_.mono_now(), ctx_.unix_now());
}

void Usage::loop_ending() {
  if (!ctx_.data_dir) return;
  usage_checkpoint(focus_, files_, *ctx_.data_dir, ctx_.mono_now(), ctx_.unix_now());
}

std::string Usage::focused_label() {
  auto focus = focus_.lock();
  // If the focus lock cannot be taken, the label is empty, the same answer as when no window holds
  // the focus.
  if (!focus) return {};
  return (*focus)->label().value_or(std::string());
}

Status Usage::start_checkpoints() {
  if (!ctx_.data_dir) return {};
  // Unusable files are set aside under the files lock before the thread starts. If the lock cannot
  // be taken, this step is skipped and the thread is still started.
  if (auto files = files_.lock()) set_aside_unusable_usage_files(*ctx_.data_dir);
  return ctx_.backend.runtime().spawn_thread("usage-checkpoint", [this] {
    auto& rt = ctx_.backend.runtime();
    while (!rt.stopping()) {
      rt.sleep_for(kCheckpointIntervalMs);
      // Stopping is checked again after the sleep, so a stop during the sleep writes no further
      // checkpoint.
      if (rt.stopping()) return;
      usage_checkpoint(focus_, files_, *ctx_.data_dir, ctx_.mono_now(), ctx_.unix_now());
    }
  });
}

Usage::Usage(HostContext& ctx) : ctx_(ctx) {
  // The commands capture this, so this Usage must outlive every call to them.
  register_commands();
}

}  // namespace plenfold::host
