// The launcher's commands of this module.

#include "crash/crash.hpp"

#include "core/crash.hpp"
#include "lib/id_list.hpp"

namespace plenfold::host {

void Crash::register_commands() {
  // Every command takes the log's lock first, so its read or rewrite of the crash file cannot
  // overlap an append from record_web_process_failure.
  ctx_.add_command({.name = "crash_records", .run = [this](const json&) -> Answer {
                      auto log = log_.lock();
                      if (!log) return refuse(HostError(log.error()));
                      // Without a data directory there are no records, and an empty array is
                      // answered after the lock is taken.
                      if (!ctx_.data_dir) return answer(json::array());
                      auto records = crash_records(*ctx_.data_dir, ctx_.unix_now(),
                                                   [this](std::string_view slug) { return catalog_.find_app(slug); });
                      if (!records) return refuse(HostError(records.error()));
                      return answer(*records);
                    }});
  ctx_.add_command({.name = "crash_done", .args = {id_list_arg()}, .run = [this](const json& args) -> Answer {
                      auto log = log_.lock();
                      if (!log) return refuse(HostError(log.error()));
                      if (!ctx_.data_dir) return answer_null();
                      // The listed ids are handed to crash_done with the current wall-clock time.
                      HOST_TRY(crash_done(*ctx_.data_dir, id_list(args["ids"]), ctx_.unix_now()));
                      return answer_null();
                    }});
  ctx_.add_command({.name = "crash_clear", .run = [this](const json&) -> Answer {
                      auto log = log_.lock();
                      if (!log) return refuse(HostError(log.error()));
                      // Without a data directory there is nothing to clear, and null is answered.
                      if (!ctx_.data_dir) return answer_null();
                      HOST_TRY(crash_clear(*ctx_.data_dir));
                      return answer_null();
                    }});
}

}  // namespace plenfold::host
