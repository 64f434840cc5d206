// The usage log: usage_records, usage_done and usage_clear, and the recording hooks.

#include "core/usage.hpp"

#include "lib/host.hpp"
#include "lib/modules.hpp"
#include "usage/id_list.hpp"
#include "usage/usage_host.hpp"

namespace plenfold::host {

namespace {

// The system clock gives Unix milliseconds. The monotonic clock does not jump when the wall clock
// is set. Each call reads the clock afresh.
std::int64_t unix_now(Host& host) { return host.backend().runtime().system_clock().now_ms(); }
std::int64_t mono_now(Host& host) { return host.backend().runtime().monotonic_clock().now_ms(); }

// The records as a JSON array, each record's members in their fixed order.
std::string records_text(const std::vector<UsageRecord>& records) {
  // The array is assembled from usage_record_line texts, keeping each record's fixed member order.
  // Records A and B give "[A,B]"; none gives "[]".
  std::string out = "[";
  for (const auto& r : records) {
    // Only "[" is in out before the first record, so a size above 1 means a comma is needed.
    if (out.size() > 1) out += ',';
    out += usage_record_line(r);
  }
  return out + "]";
}

}  // namespace

void usage_focus_event(Host& host, std::string_view label, bool focused) {
  const auto& dir = host.state().data_dir;
  // Without a data directory, the event is dropped and the focus tracker is left as it was.
  if (!dir) return;
  usage_focus_changed(host.state().focus, host.state().usage, *dir, label, focused, mono_now(host), unix_now(host));
}

void usage_loop_ending(Host& host) {
  const auto& dir = host.state().data_dir;
  if (!dir) return;
  // The stretch in progress is written on the way out, so at most the time since this call is
  // lost.
  usage_checkpoint(host.state().focus, host.state().usage, *dir, mono_now(host), unix_now(host));
}

Status start_usage_checkpoints(Host& host) {
  // No data directory means nothing to checkpoint, so no thread is started and the status is
  // success.
  if (!host.state().data_dir) return {};
  // The thread holds host by reference, so host must outlive it. The thread ends only once the
  // runtime is stopping.
  return host.backend().runtime().spawn_thread("usage-checkpoint", [&host] {
    auto& rt = host.backend().runtime();
    while (!rt.stopping()) {
      rt.sleep_for(kCheckpointIntervalMs);
      // A stop that arrives during the sleep ends the thread here, without one more checkpoint.
      if (rt.stopping()) return;
      usage_checkpoint(host.state().focus, host.state().usage, *host.state().data_dir, mono_now(host),
                       unix_now(host));
    }
  });
}

void register_usage_commands(Host& host) {
  host.add_command({.name = "usage_records", .run = [&host](const json&) -> Answer {
                      // Each usage command takes the files lock first. If it cannot be taken, the
                      // lock's error is refused and the data directory is never touched.
                      auto files = host.state().usage.lock();
                      if (!files) return refuse(HostError::message(files.error()));
                      // With no data directory there is no log, so the answer is an empty array
                      // rather than a refusal.
                      if (!host.state().data_dir) return answer(json::array());
                      auto records = usage_records(*host.state().data_dir, unix_now(host));
                      if (!records) return refuse(HostError::message(records.error()));
                      return Answer(records_text(*records));
                    }});
  host.add_command({.name = "usage_done", .args = {id_list_arg()}, .run = [&host](const json& args) -> Answer {
                      auto files = host.state().usage.lock();
                      if (!files) return refuse(HostError::message(files.error()));
                      if (!host.state().data_dir) return answer_null();
                      // The ids are marked done at the current Unix time. A failure is refused
                      // with the error's message, and success answers null.
                      if (auto st = usage_done(*host.state().data_dir, id_list(args["ids"]), unix_now(host)); !st) {
                        return refuse(HostError::message(st.error()));
                      }
                      return answer_null();
                    }});
  host.add_command({.name = "usage_clear", .run = [&host](const json&) -> Answer {
                      auto files = host.state().usage.lock();
                      if (!files) return refuse(HostError::message(files.error()));
                      // Clearing needs a data directory, but the answer is null either way.
                      if (host.state().data_dir) usage_clear(*host.state().data_dir);
                      return answer_null();
                    }});
}

}  // namespace plenfold::host
