// The hand-off value: set_handoff, its file and the `_pf` pair of new windows.

#include "handoff/handoff.hpp"

#include <filesystem>

#include "core/diag.hpp"
#include "core/files.hpp"

namespace plenfold::host {

Handoff::Handoff(HostContext& ctx, AppWindows& windows) : ctx_(ctx) {
  windows.set_first_address(
      [this](const std::string& address, std::string_view slug) { return with_handoff(address, slug); });

  register_commands();
}

void Handoff::load() {
  const auto path = ctx_.data_file(kHandoffFile);
  if (!path) return;
  remove_leftover_temporaries(*path);
  std::optional<StoredHandoff> stored;
  // The file holds one value, one space and a number: a few hundred bytes at most.
  if (auto text = read_record(*path, 4096)) {
    stored = parse_handoff_file(*text);
    if (!stored && !text->empty()) diagnostic(DiagSource::kHost, "ignored " + path->string() + ": not a hand-off value");
  } else {
    diagnostic(DiagSource::kHost, "ignored " + path->string() + ": " + text.error());
  }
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
