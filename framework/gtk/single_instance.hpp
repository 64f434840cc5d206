#pragma once
// The single-instance guard on a Unix socket.
//
// The first instance holds an exclusive lock on "<socket>.lock" for its whole life and
// listens on the socket; a later launch finds the lock taken, connects, checks that the
// listener is the same user, sends its arguments as one hand-over message (handover.hpp) and
// waits for the one-byte answer before it ends. The lock, not the socket file, decides who is
// first, so a socket left behind by a crashed instance is simply replaced, and two launches at
// the same moment cannot both win. A launch that finds the lock taken never becomes an
// instance of its own: it hands over or is refused.
//
// The listener serves every connection at once, each with an overall deadline, so a client
// that sends slowly or not at all delays nobody else. Only connections from the same user
// are read.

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
  // Set when this process is the first instance: it holds the lock (and listens, when it
  // could) until the listener is destroyed.
  std::unique_ptr<InstanceListener> listener;
  bool handed_over() const { return listener == nullptr; }
};

struct InstanceLimits {
  // How long a later launch keeps trying to reach the running instance.
  std::chrono::milliseconds handover_timeout = std::chrono::seconds(5);
  // How long the listener gives one connection to deliver its whole message.
  std::chrono::milliseconds connection_deadline = std::chrono::seconds(2);
};

// The arguments a later launch hands over: `args` when they fit in one message, else none at
// all (the running instance then only shows itself).
std::vector<std::string> handover_args(const std::vector<std::string>& args);

// Becomes the first instance (the callback then receives each later launch's arguments, on the
// listener's own thread) or hands `args` to the running one. An error when neither works: the
// lock is held by another process that does not answer, its listener is another user's, or the
// lock cannot be taken or examined. The caller must then end rather than run unguarded.
Result<InstanceOutcome> acquire_instance(const std::filesystem::path& socket_path, const std::vector<std::string>& args,
                                         std::function<void(std::vector<std::string>)> on_second_launch,
                                         InstanceLimits limits = {});

}  // namespace plenfold::fw::gtk
