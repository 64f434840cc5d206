// The hand-off value: set_handoff, its file and the `_pf` pair of new windows.

#include "desktop/handoff.hpp"

#include <filesystem>

#include "core/files.hpp"
#include "core/handoff.hpp"
#include "lib/host.hpp"
#include "lib/modules.hpp"

namespace plenfold::host {

namespace {

std::int64_t now_ms(Host& host) { return host.backend().runtime().system_clock().now_ms(); }

std::optional<std::filesystem::path> handoff_path(Host& host) {
  // Without a data directory there is no file, so loading reads nothing and set_handoff keeps the
  // value only in memory.
  if (!host.state().data_dir) return std::nullopt;
  return *host.state().data_dir / kHandoffFile;
}

}  // namespace

void load_handoff(Host& host) {
  const auto path = handoff_path(host);
  if (!path) return;
  std::optional<StoredHandoff> stored;
  // The file holds one value, one space and a number: a few hundred bytes at most.
  if (auto text = read_file(*path, 4096)) stored = parse_handoff_file(*text);
  // An unreadable or unparsable file clears any value held in memory, because stored is then
  // empty; a broken lock leaves the value unchanged.
  if (auto g = host.state().handoff.lock()) **g = std::move(stored);
}

bool handoff_stored(Host& host) {
  auto g = host.state().handoff.lock();
  // False also when the lock fails.
  return g && (*g)->has_value();
}

std::string with_handoff(Host& host, const std::string& address, std::string_view slug) {
  std::optional<StoredHandoff> stored;
  // The value is copied out, so the lock is released before add_handoff runs.
  if (auto g = host.state().handoff.lock()) stored = **g;
  return add_handoff(address, slug, stored, now_ms(host));
}

void register_handoff_commands(Host& host) {
  host.add_command({.name = "set_handoff",
                    .args = {{"value", ArgType::String, true}},
                    .run = [&host](const json& a) -> Answer {
                      const std::int64_t now = now_ms(host);
                      std::optional<StoredHandoff> next;
                      // A missing, non-string or rejected value clears the hand-off rather than
                      // being refused; a kept value is stamped with the time of the call.
                      if (a["value"].is_string() && is_handoff_value(a["value"].get_ref<const std::string&>())) {
                        next = StoredHandoff{a["value"].get<std::string>(), now};
                      }
                      // Held across the file change, so the file and the stored value change
                      // together.
                      auto g = host.state().handoff.lock();
                      if (!g) return refuse(HostError::message(g.error()));
                      if (const auto path = handoff_path(host)) {
                        if (next) {
                          // A failed write refuses the command and leaves the in-memory value as
                          // it was.
                          if (auto st = write_atomically(*path, handoff_file_text(*next)); !st) {
                            return refuse(HostError::message(st.error()));
                          }
                        } else {
                          // Removal errors are ignored, so clearing succeeds when there is no
                          // file.
                          std::error_code ignored;
                          std::filesystem::remove(*path, ignored);
                        }
                      }
                      **g = std::move(next);
                      return answer_null();
                    }});
}

}  // namespace plenfold::host
