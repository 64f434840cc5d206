// Crash records: crash_records, crash_done and crash_clear, capture set-up and the web
// process record.

#include "crash/crash.hpp"

#include "core/crash.hpp"
#include "core/crash_capture.hpp"
#include "core/diag.hpp"
#include "core/files.hpp"
#include "lib/id_list.hpp"

namespace plenfold::host {

Crash::Crash(HostContext& ctx, Catalog& catalog, Usage& usage, AppWindows& windows) : ctx_(ctx), catalog_(catalog), usage_(usage) {
  windows.set_web_process_watch([this](const std::string& label) { return web_process_watch(label); });

  register_commands();
}

void Crash::setup() {
  const auto& dir = ctx_.data_dir;
  if (!dir) return;
  if (auto log = log_.lock()) {
    (*log)->file = *dir / kCrashFile;
    // Something else in the file's place would keep every new failure from being recorded.
    (void)set_aside_if_unusable(*(*log)->file, kCrashReadBytes);
  }
  if (auto st = install_crash_capture(*dir, ctx_.config.version.text()); !st) {
    diagnostic(DiagSource::kHost, "crash capture is not installed: " + st.error());
  }
}

void Crash::record_web_process_failure(std::string_view label, bool foreground) {
  // The record's lock is held for the append, so that crash_done or crash_clear rewriting the
  // file at the same moment cannot drop the new line. (Crash capture in a failing process
  // appends without it: it takes no locks.)
  auto log = log_.lock();
  if (!log || !(*log)->file) return;
  (void)append_crash_record(*(*log)->file,
                            web_process_record(label, foreground, ctx_.unix_now(), ctx_.config.version.text()));
}

fw::WebProcessHook Crash::web_process_watch(std::string label) {
  return [this, label = std::move(label)](fw::WebProcessFailure failure) {
    if (failure == fw::WebProcessFailure::kOther) return;
    record_web_process_failure(label, usage_.focused_label() == label);
  };
}

}  // namespace plenfold::host
