#pragma once
// The asynchronous runtime: worker tasks, a blocking pool, timers, named long-lived threads
// and waits, all measured on the runtime's monotonic clock. The headless backend runs it on
// virtual time, so a test of a 60-second loop advances the clock instead of sleeping.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "plenfold/framework/clock.hpp"

namespace plenfold::fw {

using Task = std::function<void()>;
using TimerId = std::uint64_t;

// A wake-up flag that one thread waits on and others raise. Raising it before the wait
// makes the next wait return at once; a wait consumes the raised flag.
class Signal {
 public:
  virtual ~Signal() = default;
  virtual void notify() = 0;
};

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Runs the task on a worker thread.
  virtual void spawn(Task task) = 0;
  // Runs a task that may block for long (waits, file work) on the blocking pool.
  virtual void spawn_blocking(Task task) = 0;
  // Starts a long-lived thread with a name; an error when it cannot be created.
  virtual Status spawn_thread(const std::string& name, Task body) = 0;

  // Runs the task on a worker once `delay_ms` have passed on the monotonic clock.
  virtual TimerId set_timer(std::int64_t delay_ms, Task task) = 0;
  // A timer that has not fired yet does not fire.
  virtual void cancel_timer(TimerId id) = 0;

  virtual std::shared_ptr<Signal> make_signal() = 0;
  // Blocks the calling thread until the signal is raised (true) or the monotonic clock
  // reaches `deadline_ms` (false). Only for threads of spawn_blocking and spawn_thread.
  virtual bool wait(Signal& signal, std::int64_t deadline_ms) = 0;
  // Sleeps on the monotonic clock (a wait on a signal nobody raises).
  virtual void sleep_for(std::int64_t ms) = 0;

  // True once the program is ending: long-lived loops must check it and return, and waits
  // return at once.
  virtual bool stopping() const = 0;

  virtual const SystemClock& system_clock() const = 0;
  virtual const MonotonicClock& monotonic_clock() const = 0;
};

}  // namespace plenfold::fw
