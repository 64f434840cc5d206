/*
 * Runs acquire_instance end to end with real Unix sockets and lock files in fresh directories
 * under /tmp, where later calls from the same test process play the later launches. A Received
 * object collects what the first instance is handed on its listener thread, and tests wait on it
 * with a deadline. The cases cover stale socket files, junk and silent clients, size limits on
 * handed-over arguments, long socket paths, one socket for many spellings of a data directory, and
 * the shapes that must be refused. Each first instance lives in a local outcome, so its lock and
 * listener end with that scope.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "directories.hpp"
#include "plenfold/framework/paths.hpp"

namespace plenfold::fw::gtk {
namespace {

// A fresh directory for one test, removed with everything in it when the object is destroyed.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pf-instance-XXXXXX";
    // mkdtemp rewrites the XXXXXX part in place, which is why the template is a writable local
    // array rather than a literal.
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What the first instance was handed, waited for with a deadline.
class Received {
 public:
  // The callback runs on the listener's own thread, so each list is appended under mu_, and
  // waiters are woken once the lock is released.
  std::function<void(std::vector<std::string>)> callback() {
    return [this](std::vector<std::string> args) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        got_.push_back(std::move(args));
      }
      cv_.notify_all();
    };
  }
  std::vector<std::vector<std::string>> wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    // Gives up after ten seconds and returns whatever arrived, so a missing delivery fails the
    // test's comparison instead of hanging it.
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> got_;
};

TEST(SingleInstance, SecondLaunchHandsItsArgumentsOver) {
  TempDir dir;
  const auto sock = dir.path() / "run" / "p.sock";
  Received received;
  auto first = acquire_instance(sock, {"--background"}, received.callback());
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->handed_over());

  // A link, an empty list, and a list holding an empty string and a string with a space must each
  // arrive intact; the comparison below expects them in launch order.
  for (const auto& args : std::vector<std::vector<std::string>>{{"plenfold://open/notes"}, {}, {"a", "", "b c"}}) {
    // A launch that hands over never listens, so it needs no callback.
    auto second = acquire_instance(sock, args, nullptr);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->handed_over());
  }
  const auto got = received.wait_for(3);
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"plenfold://open/notes"}, {}, {"a", "", "b c"}}));
}

TEST(SingleInstance, NextLaunchIsFirstOnceTheInstanceEnds) {
  TempDir dir;
  const auto sock = dir.path() / "p.sock";
  {
    // Destroying the outcome at the end of this block releases the lock, which lets the next call
    // become first.
    auto first = acquire_instance(sock, {}, nullptr);
    ASSERT_TRUE(first && !first->handed_over());
  }
  auto again = acquire_instance(sock, {}, nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->handed_over());
}

TEST(SingleInstance, LeftoverSocketFileIsReplaced) {
  TempDir dir;
  const auto sock = dir.path() / "p.sock";
  // A socket file nobody listens on, as a crashed instance leaves it.
  {
    // Binding creates the socket file, and closing without listening leaves that file behind with
    // nobody on it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // The lock, not the file, decides who is first, so the stale file must not block this launch.
  auto first = acquire_instance(sock, {}, nullptr);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->handed_over());
}

TEST(SingleInstance, GarbageOnTheSocketIsIgnored) {
  TempDir dir;
  const auto sock = dir.path() / "p.sock";
  Received received;
  auto first = acquire_instance(sock, {}, received.callback());
  ASSERT_TRUE(first && !first->handed_over());
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Text that is not a hand-over message at all.
    const char junk[] = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_GT(::write(fd, junk, sizeof junk - 1), 0);
    char answer = 0;
    // read returns 0 at end of file: the listener closed the connection without writing its
    // one-byte answer.
    EXPECT_EQ(::read(fd, &answer, 1), 0);  // closed without an answer
    ::close(fd);
  }
  // The listener must still serve a proper launch after dropping the junk.
  auto second = acquire_instance(sock, {"after"}, nullptr);
  ASSERT_TRUE(second && second->handed_over());
  EXPECT_EQ(received.wait_for(1), (std::vector<std::vector<std::string>>{{"after"}}));
}

// A raw connection to the instance socket, as a client that sends slowly or not at all.
int connect_raw(const std::filesystem::path& sock) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  // Returns -1 on failure so callers can assert on it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whatever a later launch passes, it ends handed over; what reaches the running instance is
// the argument list, or nothing when the list does not fit in one message.
TEST(SingleInstance, HandOverShapes) {
  using Args = std::vector<std::string>;
  // One hand-over: what the later launch passes, what the instance should receive, whether the
  // socket path is made too long for sun_path, and how many clients begin a message and stall.
  struct Case {
    const char* name;
    Args args;
    Args received;
    bool long_path = false;
    int silent_clients = 0;
  };
  // fits is exactly 64 KiB (65536 bytes) and big one byte more, bracketing the per-argument limit
  // the cases expect; likewise 256 and 257 arguments bracket the count, and 20 arguments of 60 KiB
  // total 1,228,800 bytes, over 1 MiB although each alone fits.
  const std::string big(64 * 1024 + 1, 'a');
  const std::string fits(64 * 1024, 'a');
  const std::vector<Case> cases = {
      {"one link", {"plenfold://open/notes"}, {"plenfold://open/notes"}},
      {"nothing", {}, {}},
      {"an argument of 64 KiB", {fits}, {fits}},
      {"an argument over 64 KiB", {big}, {}},
      {"a link and an argument over 64 KiB", {"plenfold://open/notes", big}, {}},
      {"256 arguments", Args(256, "x"), Args(256, "x")},
      {"257 arguments", Args(257, "x"), {}},
      {"more than 1 MiB in all", Args(20, std::string(60 * 1024, 'b')), {}},
      {"a socket path over 107 bytes", {"plenfold://open/notes"}, {"plenfold://open/notes"}, true},
      {"silent clients hold connections", {"plenfold://open/notes"}, {"plenfold://open/notes"}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The mkdtemp directory is 23 bytes, so the long form is 23 + 1 + 100 + 7 = 131 bytes, beyond
    // the 107 that sun_path can hold with its terminator; the short form is 30.
    const auto sock = c.long_path ? dir.path() / std::string(100, 'd') / "p.sock" : dir.path() / "p.sock";
    ASSERT_EQ(c.long_path, sock.string().size() > 107);
    Received received;
    auto first = acquire_instance(sock, {}, received.callback());
    ASSERT_TRUE(first) << first.error();
    ASSERT_FALSE(first->handed_over());
    std::vector<int> silent;
    for (int i = 0; i < c.silent_clients; ++i) {
      silent.push_back(connect_raw(sock));
      ASSERT_GE(silent.back(), 0);
      // These connections stay open through the hand-over below, so its success shows the listener
      // does not serve connections one at a time.
      ASSERT_EQ(::write(silent.back(), "PFS", 3), 3);  // a message begun and never finished
    }
    auto second = acquire_instance(sock, c.args, nullptr);
    for (int fd : silent) ::close(fd);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->handed_over());
    // Exactly one delivery is expected even when the arguments are dropped: an oversized list
    // arrives as an empty one.
    const auto got = received.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.received);
  }
}

// A client that never finishes its message is dropped at its deadline.
TEST(SingleInstance, SilentClientIsDroppedAtItsDeadline) {
  TempDir dir;
  const auto sock = dir.path() / "p.sock";
  InstanceLimits limits;
  // A 50 ms deadline ends the connection well inside the 10-second poll below.
  limits.connection_deadline = std::chrono::milliseconds(50);
  auto first = acquire_instance(sock, {}, nullptr, limits);
  ASSERT_TRUE(first && !first->handed_over());
  const int fd = connect_raw(sock);
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  // End of file counts as readable, so poll returns once the listener closes the connection.
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  char answer = 0;
  EXPECT_EQ(::read(fd, &answer, 1), 0);  // closed without an answer
  ::close(fd);
}

// The same data directory, however it is spelled, names one instance socket; each spelling's
// launch hands over to the instance started with the plain one.
TEST(SingleInstance, OneSocketPerDataDirectory) {
  TempDir dir;
  const std::string id = "plenfold.example";
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  // The symlink gives the same directory a second name that must lead to the same socket.
  std::filesystem::create_directory_symlink(data, dir.path() / "alias");
  const std::string plain = data.string();
  // Trailing and doubled slashes, a dot, a dot-dot, the symlink and a path relative to the current
  // directory all name the one data directory.
  const std::vector<std::string> spellings = {
      plain + "/",
      plain + "//",
      plain + "/./",
      (dir.path() / "alias").string(),
      (dir.path() / "alias").string() + "/",
      (dir.path() / "data" / ".." / "data").string(),
      std::filesystem::relative(data, std::filesystem::current_path()).string(),
      std::filesystem::relative(data, std::filesystem::current_path()).string() + "/",
  };
  // Runs once with XDG_RUNTIME_DIR set and once without it, which the trace labels as the socket
  // sitting in the data directory.
  for (const bool runtime_dir : {true, false}) {
    SCOPED_TRACE(runtime_dir ? "under XDG_RUNTIME_DIR" : "in the data directory");
    // The lookup answers only PLENFOLD_DATA_DIR and, in the first pass, XDG_RUNTIME_DIR; every
    // other name reads as unset. data_dir is captured by value so the lookup keeps its own copy.
    auto env_for = [&](const std::string& data_dir) -> EnvLookup {
      return [&, data_dir](const char* name) -> std::optional<std::string> {
        const std::string n = name;
        if (n == "PLENFOLD_DATA_DIR") return data_dir;
        if (n == "XDG_RUNTIME_DIR" && runtime_dir) return (dir.path() / "run").string();
        return std::nullopt;
      };
    };
    auto socket_for = [&](const std::string& data_dir) {
      const auto env = env_for(data_dir);
      return instance_socket_path(id, resolve_data_dir(id, env), env);
    };
    const auto sock = socket_for(plain);
    ASSERT_TRUE(sock);
    Received received;
    auto first = acquire_instance(*sock, {}, received.callback());
    ASSERT_TRUE(first && !first->handed_over()) << (first ? "" : first.error());
    std::size_t handed = 0;
    for (const auto& spelled : spellings) {
      SCOPED_TRACE(spelled);
      const auto other = socket_for(spelled);
      // Each spelling must yield exactly the result the plain spelling gave.
      EXPECT_EQ(other, sock);
      if (!other) continue;
      auto second = acquire_instance(*other, {spelled}, nullptr);
      ASSERT_TRUE(second) << second.error();
      EXPECT_TRUE(second->handed_over());
      ++handed;
    }
    // Waits only for launches that actually handed over, so a failed spelling does not leave it
    // waiting for deliveries that cannot come.
    EXPECT_EQ(received.wait_for(handed).size(), handed);
  }
}

// When the running instance cannot be reached, or the place of the socket cannot be trusted,
// a later launch is refused: it never becomes a second instance.
TEST(SingleInstance, UnreachableOrUntrustedIsRefused) {
  enum class Shape { LockHeldWithoutListener, ListenerThatNeverAnswers, OpenRuntimeDirectory, LockIsAFifo };
  struct Case {
    const char* name;
    Shape shape;
    const char* error;
  };
  const Case cases[] = {
      {"the lock is held and nobody listens", Shape::LockHeldWithoutListener, "does not answer"},
      {"the listener reads but never answers", Shape::ListenerThatNeverAnswers, "did not answer"},
      {"the socket's directory is writable by others", Shape::OpenRuntimeDirectory, "writable by other users"},
      {"the lock is a FIFO", Shape::LockIsAFifo, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto run = dir.path() / "run";
    ASSERT_TRUE(std::filesystem::create_directory(run));
    const auto sock = run / "p.sock";
    int held = -1;
    int listener = -1;
    switch (c.shape) {
      case Shape::LockHeldWithoutListener:
      case Shape::ListenerThatNeverAnswers: {
        // The test itself holds the lock, so the launch under test finds it taken and must hand
        // over or be refused.
        held = ::open((sock.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        if (c.shape == Shape::ListenerThatNeverAnswers) {
          listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
          sockaddr_un addr{};
          addr.sun_family = AF_UNIX;
          std::strcpy(addr.sun_path, sock.c_str());
          ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
          // The socket listens but never accepts, so connecting completes through the backlog
          // while no answer ever comes back.
          ASSERT_EQ(::listen(listener, 4), 0);
        }
        break;
      }
      case Shape::OpenRuntimeDirectory:
        // perms::all sets mode 0777 on the directory, making it writable by other users.
        std::filesystem::permissions(run, std::filesystem::perms::all);
        break;
      case Shape::LockIsAFifo:
        ASSERT_EQ(::mkfifo((sock.string() + ".lock").c_str(), 0600), 0);
        break;
    }
    InstanceLimits limits;
    // 200 ms keeps the cases that never get an answer short.
    limits.handover_timeout = std::chrono::milliseconds(200);
    auto r = acquire_instance(sock, {"plenfold://open/notes"}, nullptr, limits);
    ASSERT_FALSE(r);
    // The error text tells which of the refusals happened.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    if (listener >= 0) ::close(listener);
    if (held >= 0) ::close(held);
  }
}

// The first instance keeps the lock even when it cannot listen: later launches are refused.
TEST(SingleInstance, FirstInstanceWithoutSocketStillHoldsTheLock) {
  TempDir dir;
  // A directory where the socket file should be: bind fails.
  const auto sock = dir.path() / "p.sock";
  std::filesystem::create_directories(sock / "x");
  auto first = acquire_instance(sock, {}, nullptr);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->handed_over());
  InstanceLimits limits;
  limits.handover_timeout = std::chrono::milliseconds(100);
  auto second = acquire_instance(sock, {}, nullptr, limits);
  // The lock is held but nothing listens, so this launch can neither become first nor hand over.
  EXPECT_FALSE(second);
}

}  // namespace
}  // namespace plenfold::fw::gtk
