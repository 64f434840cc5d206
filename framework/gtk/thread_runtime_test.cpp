#include "thread_runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

namespace plenfold::fw::gtk {
namespace {

// A count that tests wait on: every wait is for something the code under test does, with a
// generous deadline so that a fault fails the test instead of hanging it.
class Latch {
 public:
  // Notifies under the lock: a waiter that sees the count may destroy the latch at once.
  void arrive() {
    std::lock_guard<std::mutex> lk(mu_);
    ++count_;
    cv_.notify_all();
  }
  bool wait_for(int n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lk(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

std::int64_t far(const Runtime& rt) { return rt.monotonic_clock().now_ms() + 60000; }

TEST(ThreadRuntime, WorkersRunTasksConcurrently) {
  ThreadRuntime rt(1);  // raised to two workers
  Latch both;
  // Each task waits for the other: only two threads running at once finish them.
  for (int i = 0; i < 2; ++i) {
    rt.spawn([&] {
      both.arrive();
      both.wait_for(2);
    });
  }
  EXPECT_TRUE(both.wait_for(2));
  Latch many;
  std::mutex mu;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 200; ++i) {
    rt.spawn([&] {
      {
        std::lock_guard<std::mutex> lk(mu);
        threads.insert(std::this_thread::get_id());
      }
      many.arrive();
    });
  }
  EXPECT_TRUE(many.wait_for(200));
  EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

TEST(ThreadRuntime, BlockingPoolGrowsForWaitingTasks) {
  ThreadRuntime rt(2);
  constexpr int kTasks = 12;
  Latch started;
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn_blocking([&] {
      started.arrive();
      started.wait_for(kTasks);  // blocks until every task runs at the same time
    });
  }
  EXPECT_TRUE(started.wait_for(kTasks));
}

// Whether the calling thread has an alternate signal stack, so a stack overflow on it can be
// recorded by crash capture.
bool has_signal_stack() {
  stack_t st{};
  return ::sigaltstack(nullptr, &st) == 0 && !(st.ss_flags & SS_DISABLE) && st.ss_size > 0;
}

TEST(ThreadRuntime, EveryThreadHasASignalStack) {
  ThreadRuntime rt(2);
  Latch done;
  std::atomic<int> with_stack{0};
  auto check = [&] {
    if (has_signal_stack()) ++with_stack;
    done.arrive();
  };
  rt.spawn(check);
  rt.spawn_blocking(check);
  ASSERT_TRUE(rt.spawn_thread("checkpoint", check));
  rt.set_timer(1, check);
  ASSERT_TRUE(done.wait_for(4));
  EXPECT_EQ(with_stack, 4);
}

TEST(ThreadRuntime, NamedThreads) {
  ThreadRuntime rt(2);
  Latch done;
  std::string seen;
  ASSERT_TRUE(rt.spawn_thread("reminders-and-more", [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
    done.arrive();
  }));
  ASSERT_TRUE(done.wait_for(1));
  EXPECT_EQ(seen, "reminders-and-m");  // the kernel keeps 15 bytes
}

TEST(ThreadRuntime, TimersFireOnWorkersAndCancelledOnesDoNot) {
  ThreadRuntime rt(2);
  Latch fired;
  std::atomic<bool> cancelled_ran{false};
  // Real time: the cancelled timer is due late enough that the cancel always comes first,
  // and before the last timer that the test waits for.
  const TimerId cancelled = rt.set_timer(200, [&] { cancelled_ran = true; });
  rt.cancel_timer(cancelled);
  std::thread::id timer_thread;
  rt.set_timer(300, [&] {
    timer_thread = std::this_thread::get_id();
    fired.arrive();
  });
  rt.set_timer(0, [&] { fired.arrive(); });
  rt.set_timer(-5, [&] { fired.arrive(); });
  ASSERT_TRUE(fired.wait_for(3));
  EXPECT_FALSE(cancelled_ran);  // due before the last one fired, yet never run
  EXPECT_NE(timer_thread, std::this_thread::get_id());
  rt.cancel_timer(cancelled);  // cancelling twice, or an unknown id, is harmless
  rt.cancel_timer(9999);
}

TEST(ThreadRuntime, SignalsAndDeadlines) {
  ThreadRuntime rt(2);
  auto sig = rt.make_signal();
  const auto& clock = rt.monotonic_clock();
  // Raised before the wait: the wait returns at once and consumes it.
  sig->notify();
  EXPECT_TRUE(rt.wait(*sig, far(rt)));
  // A deadline already passed: false at once.
  EXPECT_FALSE(rt.wait(*sig, clock.now_ms() - 1));
  // Raised from another thread while waiting.
  rt.spawn([sig] { sig->notify(); });
  EXPECT_TRUE(rt.wait(*sig, far(rt)));
  // A short deadline passes on the monotonic clock.
  const auto start = clock.now_ms();
  EXPECT_FALSE(rt.wait(*sig, start + 5));
  EXPECT_GE(clock.now_ms(), start + 5);
}

TEST(ThreadRuntime, StoppingWakesWaitersAndEndsLongLivedThreads) {
  ThreadRuntime rt(2);
  auto sig = rt.make_signal();
  Latch waiting, woke;
  std::atomic<bool> answer{true};
  ASSERT_TRUE(rt.spawn_thread("checkpoint", [&] {
    waiting.arrive();
    answer = rt.wait(*sig, far(rt));  // woken by the stop (or returns at once after it)
    rt.sleep_for(60000);              // returns at once once stopping
    woke.arrive();
  }));
  ASSERT_TRUE(waiting.wait_for(1));
  EXPECT_FALSE(rt.stopping());
  rt.request_stop();
  EXPECT_TRUE(rt.stopping());
  ASSERT_TRUE(woke.wait_for(1));
  EXPECT_FALSE(answer);
  int pumped = 0;
  EXPECT_EQ(rt.shutdown(std::chrono::seconds(10), [&] { ++pumped; std::this_thread::yield(); }), 0);
  EXPECT_EQ(rt.live_threads(), 0);
  // After shutdown nothing new runs.
  std::atomic<bool> ran{false};
  rt.spawn([&] { ran = true; });
  EXPECT_FALSE(rt.spawn_thread("late", [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(ThreadRuntime, ShutdownLetsQueuedWorkFinish) {
  Latch done;
  {
    ThreadRuntime rt(2);
    for (int i = 0; i < 50; ++i) rt.spawn([&] { done.arrive(); });
    EXPECT_EQ(rt.shutdown(std::chrono::seconds(10), nullptr), 0);
  }
  EXPECT_EQ(done.count(), 50);
}

// A command that is running when the program ends finishes before shutdown answers: it may
// still use what its owner frees afterwards. Work offered meanwhile is refused.
TEST(ThreadRuntime, ShutdownWaitsForRunningWorkAndRefusesNewWork) {
  ThreadRuntime rt(2);
  Latch started, release;
  std::atomic<bool> finished{false}, late{false};
  rt.spawn([&] {
    started.arrive();
    release.wait_for(1);  // the task is busy (e.g. waiting for the main thread)
    finished = true;
  });
  ASSERT_TRUE(started.wait_for(1));
  int pumped = 0;
  const int left = rt.shutdown(std::chrono::seconds(10), [&] {
    // The main loop turns while the runtime waits; what it tries to start is refused.
    if (++pumped == 1) {
      rt.spawn([&] { late = true; });
      rt.spawn_blocking([&] { late = true; });
      EXPECT_FALSE(rt.spawn_thread("late", [&] { late = true; }));
      release.arrive();
    }
    std::this_thread::yield();
  });
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(late);
  EXPECT_EQ(rt.live_threads(), 0);
}

// Counts, as a thread ends, that it ended; takes a while about it.
struct Teardown {
  std::atomic<int>* done = nullptr;
  ~Teardown() {
    if (!done) return;
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    ++*done;
  }
};
thread_local Teardown teardown;

// Every thread the runtime started has fully ended when shutdown answers: what a thread tears
// down after its task (thread-local values, as the TLS library keeps them) must not race the
// program's exit handlers.
TEST(ThreadRuntime, ShutdownAnswersOnceEveryThreadHasFullyEnded) {
  std::atomic<int> done{0};
  std::mutex mu;
  std::set<std::thread::id> marked;
  Latch ran;
  {
    ThreadRuntime rt(2);
    auto mark = [&] {
      teardown.done = &done;
      {
        std::lock_guard<std::mutex> lk(mu);
        marked.insert(std::this_thread::get_id());
      }
      ran.arrive();
    };
    for (int i = 0; i < 2; ++i) rt.spawn(mark);
    for (int i = 0; i < 4; ++i) {
      rt.spawn_blocking([&, mark] {
        mark();
        ran.wait_for(7);  // all four at once: four blocking threads
      });
    }
    ASSERT_TRUE(rt.spawn_thread("named", mark));
    ASSERT_TRUE(ran.wait_for(7));
    EXPECT_EQ(rt.shutdown(std::chrono::seconds(10), nullptr), 0);
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_GE(marked.size(), 5u);  // the two worker tasks may have run on one worker
    EXPECT_EQ(done.load(), static_cast<int>(marked.size()));
  }
}

TEST(ThreadRuntime, Clocks) {
  ThreadRuntime rt(2);
  const auto a = rt.monotonic_clock().now_ms();
  const auto b = rt.monotonic_clock().now_ms();
  EXPECT_LE(a, b);
  const auto wall = rt.system_clock().now_ms();
  EXPECT_NEAR(static_cast<double>(wall / 1000), static_cast<double>(std::time(nullptr)), 2.0);
}

}  // namespace
}  // namespace plenfold::fw::gtk
