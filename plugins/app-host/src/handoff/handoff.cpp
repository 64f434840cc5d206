// The hand-off value: set_handoff, its file and the `_pf` pair of new windows.

#include "handoff/handoff.hpp"

#include <filesystem>

#include "core/files.hpp"

namespace plenfold::host {

Handoff::Handoff(HostContext& ctx, AppWindows& windows) : ctx_(ctx) {
  windows.set_first_address(
      [this](const std::string& address, std::string_view slug) { return with_handoff(address, slug); });

  ctx_.add_command({.name = "set_handoff",
                    .args = {{"value", ArgType::kString, true}},
                    .run = [this](const json& a) -> Answer {
                      const std::int64_t now = ctx_.unix_now();
                      std::optional<StoredHandoff> next;
                      if (a["value"].is_string() && is_handoff_value(a["value"].get_ref<const std::string&>())) {
                        next = StoredHandoff{a["value"].get<std::string>(), now};
                      }
                      // Held across the file change, so the file and the stored value change
                      // together.
                      auto g = value_.lock();
                      if (!g) return refuse(HostError(g.error()));
                      if (const auto path = ctx_.data_file(kHandoffFile)) {
                        if (next) {
                          HOST_TRY(write_atomically(*path, handoff_file_text(*next)));
                        } else {
                          std::error_code ignored;
                          std::filesystem::remove(*path, ignored);
                        }
                      }
                      **g = std::move(next);
                      return answer_null();
                    }});
}

void Handoff::load() {
  const auto path = ctx_.data_file(kHandoffFile);
  if (!path) return;
  std::optional<StoredHandoff> stored;
  // The file holds one value, one space and a number: a few hundred bytes at most.
  if (auto text = read_file(*path, 4096)) stored = parse_handoff_file(*text);
  if (auto g = value_.lock()) **g = std::move(stored);
}

bool Handoff::stored() {
  auto g = value_.lock();
  return g && (*g)->has_value();
}

std::string Handoff::with_handoff(const std::string& address, std::string_view slug) {
  std::optional<StoredHandoff> stored;
  if (auto g = value_.lock()) stored = **g;
  return add_handoff(address, slug, stored, ctx_.unix_now());
}

}  // namespace plenfold::host
