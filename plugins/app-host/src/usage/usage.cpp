// The usage log: usage_records, usage_done and usage_clear, and the recording hooks.

#include "usage/usage.hpp"

#include "lib/id_list.hpp"

namespace plenfold::host {

namespace {

// The records as a JSON array, each record's members in their fixed order.
std::string records_text(const std::vector<UsageRecord>& records) {
  std::string out = "[";
  for (const auto& r : records) {
    if (out.size() > 1) out += ',';
    out += usage_record_line(r);
  }
  return out + "]";
}

}  // namespace

void Usage::focus_event(std::string_view label, bool focused) {
  if (!ctx_.data_dir) return;
  usage_focus_changed(focus_, files_, *ctx_.data_dir, label, focused, ctx_.mono_now(), ctx_.unix_now());
}

void Usage::loop_ending() {
  if (!ctx_.data_dir) return;
  usage_checkpoint(focus_, files_, *ctx_.data_dir, ctx_.mono_now(), ctx_.unix_now());
}

std::string Usage::focused_label() {
  auto focus = focus_.lock();
  if (!focus) return {};
  return (*focus)->label().value_or(std::string());
}

Status Usage::start_checkpoints() {
  if (!ctx_.data_dir) return {};
  return ctx_.backend.runtime().spawn_thread("usage-checkpoint", [this] {
    auto& rt = ctx_.backend.runtime();
    while (!rt.stopping()) {
      rt.sleep_for(kCheckpointIntervalMs);
      if (rt.stopping()) return;
      usage_checkpoint(focus_, files_, *ctx_.data_dir, ctx_.mono_now(), ctx_.unix_now());
    }
  });
}

Usage::Usage(HostContext& ctx) : ctx_(ctx) {
  ctx_.add_command({.name = "usage_records", .run = [this](const json&) -> Answer {
                      auto files = files_.lock();
                      if (!files) return refuse(HostError(files.error()));
                      if (!ctx_.data_dir) return answer(json::array());
                      auto records = usage_records(*ctx_.data_dir, ctx_.unix_now());
                      if (!records) return refuse(HostError(records.error()));
                      return Answer(records_text(*records));
                    }});
  ctx_.add_command({.name = "usage_done", .args = {id_list_arg()}, .run = [this](const json& args) -> Answer {
                      auto files = files_.lock();
                      if (!files) return refuse(HostError(files.error()));
                      if (!ctx_.data_dir) return answer_null();
                      HOST_TRY(usage_done(*ctx_.data_dir, id_list(args["ids"]), ctx_.unix_now()));
                      return answer_null();
                    }});
  ctx_.add_command({.name = "usage_clear", .run = [this](const json&) -> Answer {
                      auto files = files_.lock();
                      if (!files) return refuse(HostError(files.error()));
                      if (ctx_.data_dir) usage_clear(*ctx_.data_dir);
                      return answer_null();
                    }});
}

}  // namespace plenfold::host
