// The launcher's commands of this module.

#include "usage/usage.hpp"

#include "lib/id_list.hpp"

namespace plenfold::host {

namespace {

// The records as a JSON array, each record's members in their fixed order.
std::string records_text(const std::vector<UsageRecord>& records) {
  // The array is assembled from usage_record_line texts so each record keeps its members' fixed
  // order. For example, records A and B give "[A,B]", and no records give "[]".
  std::string out = "[";
  for (const auto& r : records) {
    // Until the first record is added, out holds only "[". A size above 1 therefore means a record
    // came before and a comma is needed.
    if (out.size() > 1) out += ',';
    out += usage_record_line(r);
  }
  return out + "]";
}

}  // namespace

void Usage::register_commands() {
  ctx_.add_command({.name = "usage_records", .run = [this](const json&) -> Answer {
                      // The files lock is taken before the data directory is looked at. If it
                      // cannot be taken, its error is refused as a HostError and nothing is read.
                      auto files = files_.lock();
                      if (!files) return refuse(HostError(files.error()));
                      // With no data directory there is no log to read, so the answer is an empty
                      // array rather than a refusal.
                      if (!ctx_.data_dir) return answer(json::array());
                      auto records = usage_records(*ctx_.data_dir, ctx_.unix_now());
                      if (!records) return refuse(HostError(records.error()));
                      return Answer(records_text(*records));
                    }});
  ctx_.add_command({.name = "usage_done", .args = {id_list_arg()}, .run = [this](const json& args) -> Answer {
                      auto files = files_.lock();
                      if (!files) return refuse(HostError(files.error()));
                      // With no data directory there is nothing to mark done, and the answer is
                      // null as on success.
                      if (!ctx_.data_dir) return answer_null();
                      HOST_TRY(usage_done(*ctx_.data_dir, id_list(args["ids"]), ctx_.unix_now()));
                      return answer_null();
                    }});
  ctx_.add_command({.name = "usage_clear", .run = [this](const json&) -> Answer {
                      auto files = files_.lock();
                      if (!files) return refuse(HostError(files.error()));
                      // Clearing is skipped without a data directory, but the answer is null
                      // either way.
                      if (ctx_.data_dir) usage_clear(*ctx_.data_dir);
                      return answer_null();
                    }});
}

}  // namespace plenfold::host
