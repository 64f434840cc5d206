#include "tools/demo-service/proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace plenfold::demo {
namespace {

// A head longer than this, or one that stays silent for a whole poll timeout, is dropped with no
// answer.
constexpr std::size_t kMaxHeadBytes = 8192;
constexpr int kHeadTimeoutMs = 10000;

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// MSG_NOSIGNAL stops a departed peer from raising SIGPIPE. A partial send loops on the remainder
// and an interrupted one retries. A zero or failed send returns false.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Answers with an empty body and Connection: close, and a 405 also names CONNECT as the only
// method allowed. A failed send is ignored, since the caller closes the socket next.
void refuse(int fd, std::string_view status) {
  std::string answer = "HTTP/1.1 ";
  answer += status;
  answer += "\r\nContent-Length: 0\r\nConnection: close\r\n";
  if (status.starts_with("405")) answer += "Allow: CONNECT\r\n";
  answer += "\r\n";
  send_all(fd, answer);
}

// Returns -1 on any failure. Nagle's delay is turned off on the upstream end, as it is on each
// accepted client.
int connect_local(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

// Only the request line is read, and the version must follow the single space after the target.
// rfind takes the last colon, and the host before it must be non-empty and made only of letters,
// digits, '-' and '.'. So "Example.org:443" gives host "example.org" and port 443, while
// "[::1]:443" is refused.
std::optional<ConnectTarget> parse_connect_head(std::string_view head) {
  const auto eol = head.find("\r\n");
  if (eol == std::string_view::npos) return std::nullopt;
  std::string_view line = head.substr(0, eol);
  if (!line.starts_with("CONNECT ")) return std::nullopt;
  line.remove_prefix(8);
  const auto sp = line.find(' ');
  if (sp == std::string_view::npos || !line.substr(sp + 1).starts_with("HTTP/1.")) return std::nullopt;
  const std::string_view target = line.substr(0, sp);
  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view port_text = target.substr(colon + 1);
  // At most five digits keeps the accumulated value at or below 99999 before the range check. So
  // "x:00443" still gives 443, "x:65536" fails on value and "x:123456" fails on length.
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  ConnectTarget out;
  for (char c : target.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return std::nullopt;
    out.host.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  out.port = static_cast<std::uint16_t>(port);
  return out;
}

// Owned by ConnectProxy. The acceptor and tunnel threads hold this object's address, so it must
// outlive them, which stop's joins ensure.
struct ConnectProxy::Impl {
  int listen_fd = -1;
  int stop_read = -1;   // readable once stop() has run: every poll loop watches it
  // stop writes one byte here that is never read, so stop_read stays readable for every later
  // poll.
  int stop_write = -1;
  std::uint16_t port = 0;
  std::uint16_t target_port = 0;
  Allow allow;
  std::thread acceptor;
  std::mutex mutex;
  // done is shared with the thread's lambda and set once serve returns, so reap_locked can join
  // that thread without waiting.
  struct Tunnel {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // A list, so erasing one entry leaves the others in place. It is guarded by mutex.
  std::list<Tunnel> tunnels;
  bool stopped = false;


  // Reads the request head; what follows it (a client that did not wait) is kept in `rest`.
  bool read_head(int fd, std::string& head, std::string& rest) {
    std::string buf;
    while (buf.size() < kMaxHeadBytes) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_read, POLLIN, 0}};
      // Returns false on a timeout, a poll error or the stop signal. In each case the caller
      // closes the client without answering.
      if (::poll(p, 2, kHeadTimeoutMs) <= 0 || (p[1].revents & POLLIN)) return false;
      char chunk[2048];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      // The whole buffer is searched after each recv, so a terminator split across two reads is
      // still found.
      if (const auto end = buf.find("\r\n\r\n"); end != std::string::npos) {
        head = buf.substr(0, end + 4);
        rest = buf.substr(end + 4);
        return true;
      }
    }
    return false;
  }

  // Copies both ways until both sides have finished sending. When one side ends, the other is shut
  // for writing so the half-close passes through, and only that direction stops. POLLHUP and
  // POLLERR also lead to a recv, which reports the close or the error. It returns at once on stop,
  // a recv error or a failed send, and the caller closes both sockets.
  void splice(int a, int b) {
    bool a_open = true, b_open = true;  // whether each side may still send to us
    char buf[16384];
    while (a_open || b_open) {
      pollfd p[3] = {{a, static_cast<short>(a_open ? POLLIN : 0), 0},
                     {b, static_cast<short>(b_open ? POLLIN : 0), 0},
                     {stop_read, POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[2].revents & POLLIN) return;
      for (int side = 0; side < 2; ++side) {
        const int from = side == 0 ? a : b, to = side == 0 ? b : a;
        bool& open = side == 0 ? a_open : b_open;
        if (!open || !(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(from, buf, sizeof buf, 0);
        // An interrupted recv skips this side for this round; the next poll tries it again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          open = false;
          ::shutdown(to, SHUT_WR);
          if (n < 0) return;
          continue;
        }
        if (!send_all(to, std::string_view(buf, static_cast<std::size_t>(n)))) return;
      }
    }
  }

  // The checks run in a fixed order. An unreadable head closes silently, a request other than
  // CONNECT gets 405, a malformed CONNECT 400, a refused target 403, and an unreachable local
  // server 502. Bytes the client sent early in rest are forwarded only after the 200 is sent.
  void serve(int client) {
    std::string head, rest;
    if (!read_head(client, head, rest)) {
      ::close(client);
      return;
    }
    const auto target = parse_connect_head(head);
    if (!target) {
      refuse(client, head.starts_with("CONNECT ") ? "400 Bad Request" : "405 Method Not Allowed");
    } else if (!allow(target->host, target->port)) {
      refuse(client, "403 Forbidden");
    } else if (const int upstream = connect_local(target_port); upstream < 0) {
      refuse(client, "502 Bad Gateway");
    } else {
      if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") && send_all(upstream, rest)) {
        splice(client, upstream);
      }
      ::close(upstream);
    }
    ::close(client);
  }

  // Caller holds mutex. Only threads whose done flag is set are joined, so this never waits on a
  // live tunnel.
  void reap_locked() {
    for (auto it = tunnels.begin(); it != tunnels.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = tunnels.erase(it);
      } else {
        ++it;
      }
    }
  }

  void accept_loop() {
    for (;;) {
      pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_read, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents & POLLIN) return;
      const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      // Any accept failure is skipped and the loop waits again.
      if (client < 0) continue;
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // stop joins the acceptor before taking the list under this lock, so no tunnel is added
      // after stop has taken it.
      std::lock_guard lock(mutex);
      reap_locked();
      auto done = std::make_shared<std::atomic<bool>>(false);
      tunnels.push_back(Tunnel{std::thread([this, client, done] {
                                 serve(client);
                                 done->store(true);
                               }),
                               done});
    }
  }
};

ConnectProxy::ConnectProxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ConnectProxy::~ConnectProxy() { stop(); }

std::uint16_t ConnectProxy::port() const { return impl_->port; }

Result<std::unique_ptr<ConnectProxy>> ConnectProxy::start(std::uint16_t port, std::uint16_t target_port,
                                                          Allow allow) {
  auto impl = std::make_unique<Impl>();
  impl->target_port = target_port;
  impl->allow = std::move(allow);
  int pipe_fds[2];
  // The stop pipe exists before the listening socket, so every poll loop started later can watch
  // it.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(errno_text("could not make a pipe"));
  impl->stop_read = pipe_fds[0];
  impl->stop_write = pipe_fds[1];
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return fail(errno_text("could not open the proxy port"));
  const int one = 1;
  ::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listen_fd, 64) != 0) {
    const std::string err = errno_text("could not listen on 127.0.0.1:" + std::to_string(port));
    ::close(impl->listen_fd);
    ::close(impl->stop_read);
    ::close(impl->stop_write);
    return fail(err);
  }
  // Reads back the port the kernel chose, which matters when port is 0.
  socklen_t len = sizeof addr;
  ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl->port = ntohs(addr.sin_port);
  // The Impl object stays at the same address after the unique_ptr moves into ConnectProxy, so the
  // acceptor can hold the raw pointer.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<ConnectProxy>(new ConnectProxy(std::move(impl)));
}

// Runs once; later calls, including the destructor's, return at once. The stop byte ends the
// acceptor and every tunnel's poll, and the threads are joined before their descriptors are
// closed.
void ConnectProxy::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  const char byte = 1;
  while (::write(impl_->stop_write, &byte, 1) < 0 && errno == EINTR) {
  }
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  // The list is swapped out under the lock and joined outside it.
  std::list<Impl::Tunnel> tunnels;
  {
    std::lock_guard lock(impl_->mutex);
    tunnels.swap(impl_->tunnels);
  }
  for (auto& t : tunnels) t.thread.join();
  ::close(impl_->listen_fd);
  ::close(impl_->stop_read);
  ::close(impl_->stop_write);
}

}  // namespace plenfold::demo
