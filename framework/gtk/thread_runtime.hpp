#pragma once
// The runtime of the desktop backend on real threads and the real clocks: a worker pool, a
// blocking pool that grows on demand, a timer thread, named long-lived threads, and waits on
// condition variables measured on std::chrono::steady_clock.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "plenfold/framework/runtime.hpp"

namespace plenfold::fw::gtk {

class ThreadRuntime final : public Runtime {
 public:
  // `workers` is raised to at least 2.
  explicit ThreadRuntime(int workers);
  ~ThreadRuntime() override;
  ThreadRuntime(const ThreadRuntime&) = delete;
  ThreadRuntime& operator=(const ThreadRuntime&) = delete;

  void spawn(Task task) override;
  void spawn_blocking(Task task) override;
  Status spawn_thread(const std::string& name, Task body) override;
  TimerId set_timer(std::int64_t delay_ms, Task task) override;
  void cancel_timer(TimerId id) override;
  std::shared_ptr<Signal> make_signal() override;
  bool wait(Signal& signal, std::int64_t deadline_ms) override;
  void sleep_for(std::int64_t ms) override;
  bool stopping() const override;
  const SystemClock& system_clock() const override;
  const MonotonicClock& monotonic_clock() const override;

  // The program is ending: stopping() turns true, every wait returns at once and timers no
  // longer fire. Tasks already queued still run.
  void request_stop();

  // Ends the pools and waits until every thread the runtime started has ended, at most
  // `limit`: each is joined, so its thread-local values are gone when this answers. `pump` is called repeatedly while waiting (the backend runs its main loop there so
  // that a thread waiting for main-thread work can finish); it should return when woken by
  // the thread-exit hook or after a short while. Threads still running at the limit are left
  // running; their count is the answer.
  int shutdown(std::chrono::milliseconds limit, const std::function<void()>& pump);

  // Called on the ending thread whenever a thread of the runtime returns.
  void set_thread_exit_hook(std::function<void()> hook);

  // The number of threads currently started by the runtime (for tests).
  int live_threads() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace plenfold::fw::gtk
