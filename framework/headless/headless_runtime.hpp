#pragma once
// Runtime of the headless backend: a deterministic pump on the main thread plus managed
// threads whose waits run on virtual time.

#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "plenfold/framework/runtime.hpp"

namespace plenfold::fw {

class HeadlessRuntime : public Runtime {
 public:
  HeadlessRuntime(std::thread::id main_thread, std::int64_t start_unix_ms);
  ~HeadlessRuntime() override;

  void spawn(Task task) override;
  void spawn_blocking(Task task) override;
  Status spawn_thread(const std::string& name, Task body) override;
  TimerId set_timer(std::int64_t delay_ms, Task task) override;
  void cancel_timer(TimerId id) override;
  std::shared_ptr<Signal> make_signal() override;
  bool wait(Signal& signal, std::int64_t deadline_ms) override;
  void sleep_for(std::int64_t ms) override;
  bool stopping() const override;
  const SystemClock& system_clock() const override { return sys_clock_; }
  const MonotonicClock& monotonic_clock() const override { return mono_clock_; }

  std::int64_t mono_ms() const;
  std::int64_t unix_ms() const;

  void post_main(Task task);
  void run_main_sync(const Task& task);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  void run_until_idle();
  void advance(std::int64_t ms);
  // Moves the system clock alone (the monotonic clock and its waits stay).
  void shift_system_clock(std::int64_t ms);
  // Fires the earliest pending timer or wake-up, if any; answers whether there was one.
  bool advance_to_next();
  void stop();

 private:
  class HeadlessSignal;
  struct Waiter {
    HeadlessSignal* signal;
    std::int64_t deadline;
    bool woken = false;
  };
  void wake(Waiter& w);  // mu_ held
  std::int64_t next_deadline() const;  // mu_ held; INT64_MAX when none
  void fire_due();  // mu_ held

  struct SysClock : SystemClock {
    const HeadlessRuntime* rt;
    std::int64_t now_ms() const override { return rt->unix_ms(); }
  };
  struct MonoClock : MonotonicClock {
    const HeadlessRuntime* rt;
    std::int64_t now_ms() const override { return rt->mono_ms(); }
  };
  SysClock sys_clock_;
  MonoClock mono_clock_;
  std::thread::id main_thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> main_queue_;
  std::deque<Task> workers_;
  std::map<std::pair<std::int64_t, TimerId>, Task> timers_;
  std::map<TimerId, std::int64_t> timer_deadlines_;
  std::list<Waiter*> waiters_;
  std::vector<std::thread> threads_;
  TimerId next_timer_ = 0;
  int running_ = 0;
  bool stopping_ = false;
  std::int64_t mono_ = 0;
  std::int64_t unix_start_;
  std::int64_t unix_shift_ = 0;
};

}  // namespace plenfold::fw
