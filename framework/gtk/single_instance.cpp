#include "core/crash_capture.hpp"
#include "core/diag.hpp"
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/files.hpp"
#include "handover.hpp"

namespace plenfold::fw::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// At most this many later launches are read at once; more wait in the backlog until one of
// them is answered or runs out of time.
constexpr std::size_t kMaxConnections = 32;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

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

// The address of the socket file. A path too long for sun_path is reached through a
// descriptor of its directory, which `dir` keeps open while the address is used.
Result<sockaddr_un> address_of(const std::filesystem::path& path, Fd& dir) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) {
    dir = Fd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return fail(errno_text("cannot open " + path.parent_path().string()));
    p = "/proc/self/fd/" + std::to_string(dir.get()) + "/" + path.filename().string();
    if (p.size() >= sizeof(addr.sun_path)) return fail("the instance socket name is too long: " + path.string());
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

void set_timeout(int fd, int option, Clock::duration d) {
  const auto us = std::max<std::int64_t>(1000, std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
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

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

int poll_timeout(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

// The first instance without a socket: it keeps the lock, so later launches are refused
// rather than started beside it.
class LockHolder final : public InstanceListener {
 public:
  explicit LockHolder(Fd lock) : lock_(std::move(lock)) {}

 private:
  Fd lock_;
};

class SocketListener final : public InstanceListener {
 public:
  SocketListener(Fd lock, Fd listen, Fd wake_read, Fd wake_write, std::filesystem::path path,
                 std::function<void(std::vector<std::string>)> cb, std::chrono::milliseconds deadline)
      : lock_(std::move(lock)),
        listen_(std::move(listen)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        path_(std::move(path)),
        cb_(std::move(cb)),
        deadline_(deadline) {
    thread_ = std::thread([this] {
      const ThreadSignalStack signal_stack;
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
  struct Connection {
    Fd fd;
    std::string buffer;
    Clock::time_point deadline;
  };

  void loop() {
    std::vector<Connection> conns;
    std::vector<pollfd> fds;
    for (;;) {
      const auto now = Clock::now();
      fds.clear();
      fds.push_back({wake_read_.get(), POLLIN, 0});
      fds.push_back({conns.size() < kMaxConnections ? listen_.get() : -1, POLLIN, 0});
      Clock::time_point next = Clock::time_point::max();
      for (const auto& c : conns) {
        fds.push_back({c.fd.get(), POLLIN, 0});
        next = std::min(next, c.deadline);
      }
      const int r = ::poll(fds.data(), fds.size(), conns.empty() ? -1 : poll_timeout(now, next));
      if (r < 0 && errno != EINTR) return;
      if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return;
      // Read what arrived; a connection is done once answered, refused or out of time.
      std::vector<bool> done(conns.size(), false);
      for (std::size_t i = 0; r > 0 && i < conns.size(); ++i) {
        if (fds[i + 2].revents) done[i] = read_from(conns[i]);
      }
      const auto after = Clock::now();
      for (std::size_t i = 0; i < conns.size(); ++i) done[i] = done[i] || conns[i].deadline <= after;
      std::size_t keep = 0;
      for (std::size_t i = 0; i < conns.size(); ++i) {
        if (done[i]) continue;
        if (keep != i) conns[keep] = std::move(conns[i]);
        ++keep;
      }
      conns.resize(keep);
      if (r > 0 && (fds[1].revents & POLLIN)) accept_one(conns, after);
    }
  }

  void accept_one(std::vector<Connection>& conns, Clock::time_point now) {
    Fd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (conn.get() < 0 || !same_user(conn.get())) return;
    conns.push_back(Connection{std::move(conn), {}, now + deadline_});
  }

  // True when the connection is finished with.
  bool read_from(Connection& c) {
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
      if (n == 0) return true;
      c.buffer.append(chunk, static_cast<std::size_t>(n));
      const HandoverDecode d = decode_handover(c.buffer);
      if (d.state == HandoverDecode::State::kInvalid) {
        plenfold::diagnosticf(plenfold::DiagSource::kPlain, "single instance: a second launch sent a bad message: %s", d.error.c_str());
        return true;
      }
      if (d.state == HandoverDecode::State::kComplete) {
        // One byte into an empty socket buffer is never short.
        (void)::send(c.fd.get(), "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (cb_) cb_(d.args);
        return true;
      }
    }
  }

  Fd lock_, listen_, wake_read_, wake_write_;
  std::filesystem::path path_;
  std::function<void(std::vector<std::string>)> cb_;
  std::chrono::milliseconds deadline_;
  std::thread thread_;
};

// The lock decides who is first; true when this process now holds it.
Result<bool> try_lock(Fd& lock, const std::filesystem::path& lock_path) {
  if (lock.get() < 0) {
    lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (lock.get() < 0) return fail(errno_text("cannot open " + lock_path.string()));
    struct stat st {};
    if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(lock_path.string() + " is not a regular file");
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return fail(errno_text("cannot lock the instance lock"));
}

// Holding the lock: listens on the socket. When that fails this process is still the one
// instance; later launches are refused instead of handed over.
Result<InstanceOutcome> listen_first(Fd lock, const std::filesystem::path& path, const sockaddr_un& addr,
                                     std::function<void(std::vector<std::string>)> cb,
                                     std::chrono::milliseconds deadline) {
  auto listening = [&]() -> Result<Fd> {
    // Holding the lock, any socket file left here belongs to an instance that is gone.
    ::unlink(path.c_str());
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return fail(errno_text("cannot make the instance socket"));
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      return fail(errno_text("cannot bind " + path.string()));
    }
    (void)::chmod(path.c_str(), 0600);
    if (::listen(sock.get(), 16) != 0) return fail(errno_text("cannot listen on the instance socket"));
    return sock;
  }();
  int pipe_fds[2] = {-1, -1};
  if (listening && ::pipe2(pipe_fds, O_CLOEXEC) != 0) listening = fail(errno_text("cannot make a pipe"));
  InstanceOutcome out;
  if (listening) {
    try {
      out.listener = std::make_unique<SocketListener>(std::move(lock), std::move(*listening), Fd(pipe_fds[0]),
                                                      Fd(pipe_fds[1]), path, std::move(cb), deadline);
      return out;
    } catch (const std::exception& e) {
      listening = fail(std::string("cannot start the instance listener: ") + e.what());
    }
  }
  plenfold::diagnosticf(plenfold::DiagSource::kPlain, "single instance: later launches cannot reach this instance: %s",
               listening.error().c_str());
  out.listener = std::make_unique<LockHolder>(std::move(lock));
  return out;
}

// One attempt to hand the message over. False when nobody listens (yet, or any more).
Result<bool> hand_over(const sockaddr_un& addr, const std::string& message, Clock::time_point deadline) {
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return fail(errno_text("cannot make a socket"));
  // The time limits hold for connecting (a full backlog), sending and the answer alike.
  set_timeout(sock.get(), SO_SNDTIMEO, deadline - Clock::now());
  set_timeout(sock.get(), SO_RCVTIMEO, deadline - Clock::now());
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) return false;
    return fail(errno_text("cannot reach the running instance"));
  }
  // The arguments may carry a sign-in code: they go only to a listener of the same user.
  if (!same_user(sock.get())) return fail("the instance socket belongs to another user");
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

std::vector<std::string> handover_args(const std::vector<std::string>& args) {
  if (encode_handover(args)) return args;
  return {};
}

Result<InstanceOutcome> acquire_instance(const std::filesystem::path& socket_path, const std::vector<std::string>& args,
                                         std::function<void(std::vector<std::string>)> on_second_launch,
                                         InstanceLimits limits) {
  if (auto st = ensure_private_dir(socket_path.parent_path()); !st) {
    return fail("the instance directory is unusable: " + st.error());
  }
  Fd dir;
  auto addr = address_of(socket_path, dir);
  if (!addr) return fail(addr.error());
  const std::vector<std::string> forwarded = handover_args(args);
  if (forwarded.size() != args.size()) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "single instance: the arguments are too large to hand over; none are");
  }
  auto message = encode_handover(forwarded);
  if (!message) return fail(message.error());
  const std::filesystem::path lock_path = socket_path.string() + ".lock";
  const auto deadline = Clock::now() + limits.handover_timeout;
  Fd lock;
  for (;;) {
    auto first = try_lock(lock, lock_path);
    if (!first) return fail(first.error());
    if (*first) {
      return listen_first(std::move(lock), socket_path, *addr, std::move(on_second_launch),
                          limits.connection_deadline);
    }
    auto sent = hand_over(*addr, *message, deadline);
    if (!sent) return fail(sent.error());
    if (*sent) return InstanceOutcome{};
    // The running instance holds the lock but is not listening yet (it is starting) or any
    // more (it is ending): look again shortly, until the deadline.
    if (Clock::now() >= deadline) return fail("another instance holds the lock and does not answer");
    ::poll(nullptr, 0, 20);
  }
}

}  // namespace plenfold::fw::gtk
