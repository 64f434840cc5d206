#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plenfold::fw::gtk {
namespace {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pf-instance-XXXXXX";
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

  for (const auto& args : std::vector<std::vector<std::string>>{{"plenfold://open/notes"}, {}, {"a", "", "b c"}}) {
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
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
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
    const char junk[] = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_GT(::write(fd, junk, sizeof junk - 1), 0);
    char answer = 0;
    EXPECT_EQ(::read(fd, &answer, 1), 0);  // closed without an answer
    ::close(fd);
  }
  auto second = acquire_instance(sock, {"after"}, nullptr);
  ASSERT_TRUE(second && second->handed_over());
  EXPECT_EQ(received.wait_for(1), (std::vector<std::vector<std::string>>{{"after"}}));
}

TEST(SingleInstance, PathTooLongIsAnError) {
  TempDir dir;
  auto r = acquire_instance(dir.path() / std::string(120, 's'), {}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("too long"), std::string::npos);
}

}  // namespace
}  // namespace plenfold::fw::gtk
