#pragma once
// The hand-off value: set_handoff, the file "handoff" it is kept in, and the `_pf` pair that
// new app and tool windows get from it.

#include <optional>
#include <string>
#include <string_view>

#include "app_windows/app_windows.hpp"
#include "core/guarded.hpp"
#include "core/handoff.hpp"
#include "lib/context.hpp"

namespace plenfold::host {

class Handoff {
 public:
  // Every new app and tool window's first address gets the pair.
  Handoff(HostContext& ctx, AppWindows& windows);

  // Set-up: the stored value from the data directory's "handoff" file; nothing without a file
  // or a data directory, or when the file does not hold a value and a time.
  void load();

  // Whether a hand-off value is stored now (fresh or not; a broken lock counts as none).
  bool stored();

  // The address of a new window of `slug` (an app's or a tool's) with the hand-off pair added
  // to its query at the current time; unchanged when the rules of add_handoff say so.
  std::string with_handoff(const std::string& address, std::string_view slug);

  Guarded<std::optional<StoredHandoff>>& value() { return value_; }

 private:
  void register_commands();
  HostContext& ctx_;
  Guarded<std::optional<StoredHandoff>> value_;
};

}  // namespace plenfold::host
