// Crash records: crash_records, crash_done and crash_clear, capture set-up and the web
// process record.

#include "core/crash.hpp"

#include "core/crash_capture.hpp"
#include "core/diag.hpp"
#include "crash/crash_host.hpp"
#include "lib/host.hpp"
#include "lib/modules.hpp"
#include "usage/id_list.hpp"

namespace plenfold::host {

namespace {
// Wall-clock milliseconds, used for record times, crash_records and crash_done.
std::int64_t unix_now(Host& host) { return host.backend().runtime().system_clock().now_ms(); }
}  // namespace

// Without a data directory nothing happens: no file is remembered and no capture is installed.
void crash_setup(Host& host) {
  const auto& dir = host.state().data_dir;
  if (!dir) return;
  // If this lock fails the file stays unset, and later web-process failures then append nothing.
  if (auto log = host.state().crashes.lock()) (*log)->file = *dir / kCrashFile;
  // A capture that cannot be installed is only reported as a diagnostic; set-up goes on.
  if (auto st = install_crash_capture(*dir, host.config().version.text()); !st) {
    diagnostic(DiagSource::Host, "crash capture is not installed: " + st.error());
  }
}

void record_web_process_failure(Host& host, std::string_view label, bool foreground) {
  // The record's lock is held for the append, so that crash_done or crash_clear rewriting the
  // file at the same moment cannot drop the new line. (Crash capture in a failing process
  // appends without it: it takes no locks.)
  auto log = host.state().crashes.lock();
  // No record is written when the lock fails or when no file was remembered at set-up.
  if (!log || !(*log)->file) return;
  (void)append_crash_record(*(*log)->file,
                            web_process_record(label, foreground, unix_now(host), host.config().version.text()));
}

fw::WebProcessHook web_process_watch(Host& host, std::string label) {
  return [&host, label = std::move(label)](fw::WebProcessFailure failure) {
    // Other covers a process the program ended itself, which is not recorded.
    if (failure == fw::WebProcessFailure::Other) return;
    bool foreground = false;
    // Counts as foreground only when the focus lock succeeds and its label equals this window's; a
    // failed lock counts as background.
    if (auto focus = host.state().focus.lock()) foreground = (*focus)->label() == label;
    record_web_process_failure(host, label, foreground);
  };
}

void register_crash_commands(Host& host) {
  // Each command holds the crashes lock, so reading or rewriting the file cannot drop a line being
  // appended.
  host.add_command({.name = "crash_records", .run = [&host](const json&) -> Answer {
                      auto log = host.state().crashes.lock();
                      if (!log) return refuse(HostError::message(log.error()));
                      // Without a data directory there are no records, and an empty array is
                      // answered.
                      if (!host.state().data_dir) return answer(json::array());
                      auto records = crash_records(*host.state().data_dir, unix_now(host),
                                                   [&host](std::string_view slug) { return host.find_app(slug); });
                      if (!records) return refuse(HostError::message(records.error()));
                      return answer(*records);
                    }});
  host.add_command({.name = "crash_done", .args = {id_list_arg()}, .run = [&host](const json& args) -> Answer {
                      auto log = host.state().crashes.lock();
                      if (!log) return refuse(HostError::message(log.error()));
                      if (!host.state().data_dir) return answer_null();
                      // The listed ids are marked done at the current wall-clock time; a failure
                      // is refused with its message.
                      if (auto st = crash_done(*host.state().data_dir, id_list(args["ids"]), unix_now(host)); !st) {
                        return refuse(HostError::message(st.error()));
                      }
                      return answer_null();
                    }});
  host.add_command({.name = "crash_clear", .run = [&host](const json&) -> Answer {
                      auto log = host.state().crashes.lock();
                      if (!log) return refuse(HostError::message(log.error()));
                      if (!host.state().data_dir) return answer_null();
                      // Clearing without a data directory is a no-op answered with null; a failed
                      // clear is refused.
                      if (auto st = crash_clear(*host.state().data_dir); !st) return refuse(HostError::message(st.error()));
                      return answer_null();
                    }});
}

}  // namespace plenfold::host
