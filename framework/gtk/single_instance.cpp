#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/files.hpp"
#include "helpers.hpp"

namespace plenfold::fw::gtk {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) return fail("the instance socket path is too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

void set_timeout(int fd, int option, Clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;
  (void)setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

class SocketListener final : public InstanceListener {
 public:
  SocketListener(Fd lock, Fd listen, Fd wake_read, Fd wake_write, std::filesystem::path path,
                 std::function<void(std::vector<std::string>)> cb)
      : lock_(std::move(lock)),
        listen_(std::move(listen)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        path_(std::move(path)),
        cb_(std::move(cb)) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "pf-instance");
      loop();
    });
  }

  ~SocketListener() override {
    const char b = 'q';
    (void)!::write(wake_write_.get(), &b, 1);
    if (thread_.joinable()) thread_.join();
    listen_.reset();
    ::unlink(path_.c_str());
    // The lock goes last: a launch that now finds it free becomes the first instance.
    lock_.reset();
  }

 private:
  void loop() {
    for (;;) {
      pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() < 0) continue;
      serve(conn.get());
    }
  }

  void serve(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;
    set_timeout(fd, SO_RCVTIMEO, std::chrono::seconds(2));
    set_timeout(fd, SO_SNDTIMEO, std::chrono::seconds(2));
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      const HandoverDecode d = decode_handover(buffer);
      if (d.state == HandoverDecode::State::Invalid) {
        std::fprintf(stderr, "single instance: a second launch sent a bad message: %s\n", d.error.c_str());
        return;
      }
      if (d.state == HandoverDecode::State::Complete) {
        (void)write_all(fd, "k");
        if (cb_) cb_(d.args);
        return;
      }
    }
  }

  Fd lock_, listen_, wake_read_, wake_write_;
  std::filesystem::path path_;
  std::function<void(std::vector<std::string>)> cb_;
  std::thread thread_;
};

// The lock decides who is first; true when this process now holds it.
Result<bool> try_lock(Fd& lock, const std::filesystem::path& lock_path) {
  if (lock.get() < 0) {
    lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return fail(errno_text(("cannot open " + lock_path.string()).c_str()));
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return fail(errno_text("cannot lock the instance lock"));
}

Result<InstanceOutcome> listen_first(Fd lock, const std::filesystem::path& path, const sockaddr_un& addr,
                                     std::function<void(std::vector<std::string>)> cb) {
  // Holding the lock, any socket file left here belongs to an instance that is gone.
  ::unlink(path.c_str());
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return fail(errno_text("cannot make the instance socket"));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(errno_text(("cannot bind " + path.string()).c_str()));
  }
  (void)::chmod(path.c_str(), 0600);
  if (::listen(sock.get(), 8) != 0) return fail(errno_text("cannot listen on the instance socket"));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(errno_text("cannot make a pipe"));
  InstanceOutcome out;
  try {
    out.listener = std::make_unique<SocketListener>(std::move(lock), std::move(sock), Fd(pipe_fds[0]), Fd(pipe_fds[1]),
                                                    path, std::move(cb));
  } catch (const std::exception& e) {
    return fail(std::string("cannot start the instance listener: ") + e.what());
  }
  return out;
}

// One attempt to hand the arguments over; nothing when nobody listens yet.
Result<bool> hand_over(const sockaddr_un& addr, const std::string& message, Clock::time_point deadline) {
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return fail(errno_text("cannot make a socket"));
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return false;
    return fail(errno_text("cannot reach the running instance"));
  }
  set_timeout(sock.get(), SO_SNDTIMEO, deadline - Clock::now());
  set_timeout(sock.get(), SO_RCVTIMEO, deadline - Clock::now());
  if (!write_all(sock.get(), message)) return fail(errno_text("cannot send to the running instance"));
  char answer = 0;
  ssize_t n;
  do {
    n = ::recv(sock.get(), &answer, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n != 1 || answer != 'k') return fail("the running instance did not answer");
  return true;
}

}  // namespace

Result<InstanceOutcome> acquire_instance(const std::filesystem::path& socket_path, const std::vector<std::string>& args,
                                         std::function<void(std::vector<std::string>)> on_second_launch,
                                         std::chrono::milliseconds handover_timeout) {
  auto addr = address_of(socket_path);
  if (!addr) return fail(addr.error());
  if (auto st = ensure_private_dir(socket_path.parent_path()); !st) return fail(st.error());
  auto message = encode_handover(args);
  if (!message) return fail(message.error());
  const std::filesystem::path lock_path = socket_path.string() + ".lock";
  const auto deadline = Clock::now() + handover_timeout;
  Fd lock;
  for (;;) {
    auto first = try_lock(lock, lock_path);
    if (!first) return fail(first.error());
    if (*first) return listen_first(std::move(lock), socket_path, *addr, std::move(on_second_launch));
    auto sent = hand_over(*addr, *message, deadline);
    if (!sent) return fail(sent.error());
    if (*sent) return InstanceOutcome{};
    // The running instance holds the lock but is not listening yet (it is starting) or any
    // more (it is ending): look again shortly, until the deadline.
    if (Clock::now() >= deadline) return fail("the running instance does not answer");
    ::poll(nullptr, 0, 20);
  }
}

}  // namespace plenfold::fw::gtk
