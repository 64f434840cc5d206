#pragma once
// The proxy port: accepts "CONNECT host:port" for the hosts it is told to let through and
// joins each such tunnel to the local TLS server; every other request is refused.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace plenfold::demo {

class ConnectProxy {
 public:
  using Allow = std::function<bool(std::string_view host, std::uint16_t port)>;

  // Listens on 127.0.0.1:`port` (0: any free port) and tunnels allowed CONNECT requests to
  // 127.0.0.1:`target_port`.
  static Result<std::unique_ptr<ConnectProxy>> start(std::uint16_t port, std::uint16_t target_port, Allow allow);

  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const;
  // Closes the port and every open tunnel, and waits for their threads.
  void stop();

  struct Impl;

 private:
  explicit ConnectProxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The CONNECT target of a request head ("CONNECT host:port HTTP/1.1\r\n..."): the host in
// lower case and the port; nothing when the head is not a well-formed CONNECT request.
struct ConnectTarget {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<ConnectTarget> parse_connect_head(std::string_view head);

}  // namespace plenfold::demo
