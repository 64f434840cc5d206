// The launcher's commands of this module.

#include "handoff/handoff.hpp"

#include <filesystem>

#include "core/files.hpp"

namespace plenfold::host {

void Handoff::register_commands() {
  ctx_.add_command({.name = "set_handoff",
                    .args = {{"value", ArgType::kString, true}},
                    .run = [this](const json& a) -> Answer {
                      const std::int64_t now = ctx_.unix_now();
                      std::optional<StoredHandoff> next;
                      // A missing, non-string or rejected value leaves next empty, so the command
                      // clears the stored hand-off instead of failing.
                      if (a["value"].is_string() && is_handoff_value(a["value"].get_ref<const std::string&>())) {
                        next = StoredHandoff{a["value"].get<std::string>(), now};
                      }
                      // Held across the file change, so the file and the stored value change
                      // together.
                      auto g = value_.lock();
                      if (!g) return refuse(HostError(g.error()));
                      // Without a data directory only the in-memory value changes.
                      if (const auto path = ctx_.data_file(kHandoffFile)) {
                        if (next) {
                          // A failed write returns before memory changes, leaving the old file and
                          // value in place.
                          HOST_TRY(write_atomically(*path, handoff_file_text(*next)));
                        } else {
                          std::error_code ignored;
                          // A missing file is not an error here; any removal error is ignored.
                          std::filesystem::remove(*path, ignored);
                        }
                      }
                      **g = std::move(next);
                      return answer_null();
                    }});
}

}  // namespace plenfold::host
