#pragma once
// The single-instance guard on a Unix socket.
//
// The first instance holds an exclusive lock on "<socket>.lock" for its whole life and
// listens on the socket; a later launch finds the lock taken, connects, sends its arguments
// as one hand-over message (helpers.hpp) and waits for the one-byte answer before it ends. The
// lock, not the socket file, decides who is first, so a socket left behind by a crashed
// instance is simply replaced, and two launches at the same moment cannot both win. Only
// connections from the same user are read.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace plenfold::fw::gtk {

class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
};

struct InstanceOutcome {
  // Set when this process is the first instance: it listens until the listener is destroyed.
  std::unique_ptr<InstanceListener> listener;
  bool handed_over() const { return listener == nullptr; }
};

// Becomes the first instance (the callback then receives each later launch's arguments, on the
// listener's own thread) or hands `args` to the running one. An error when neither works; the
// caller decides what to do then.
Result<InstanceOutcome> acquire_instance(const std::filesystem::path& socket_path, const std::vector<std::string>& args,
                                         std::function<void(std::vector<std::string>)> on_second_launch,
                                         std::chrono::milliseconds handover_timeout = std::chrono::seconds(5));

}  // namespace plenfold::fw::gtk
