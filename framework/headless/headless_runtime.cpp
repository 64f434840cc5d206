/*
 * Runs a test runtime on virtual time: worker and main-thread tasks wait in queues that only the
 * main thread's pump runs, while managed threads are real threads whose waits block on one
 * condition variable until virtual time or a signal wakes them. running_ counts managed threads
 * that are not waiting, and run_until_idle drains both queues and then blocks until that count is
 * zero. advance and advance_to_next move mono_ to the next timer or waiter deadline, queue the
 * timers that are due, wake the waiters that are due, and pump between steps. All shared state is
 * guarded by mu_, and stop refuses new work while it finishes work already accepted.
 */
#include "core/crash_capture.hpp"
#include "core/diag.hpp"
#include "headless_runtime.hpp"

#include <pthread.h>

#include <climits>
#include <cstdio>
#include <exception>

namespace plenfold::fw {

class HeadlessRuntime::HeadlessSignal : public Signal {
 public:
  explicit HeadlessSignal(HeadlessRuntime* rt) : rt_(rt) {}
  // A raise is remembered in raised, so a notify with no waiter makes the next wait on this signal
  // return true at once.
  void notify() override {
    std::lock_guard<std::mutex> lk(rt_->mu_);
    raised = true;
    for (Waiter* w : rt_->waiters_) {
      if (w->signal == this && !w->woken) rt_->wake(*w);
    }
  }
  bool raised = false;  // guarded by the runtime's mutex

 private:
  HeadlessRuntime* rt_;
};

namespace {
// Catches every exception, so a failing task is logged and stops neither the pump nor a managed
// thread.
void run_task(const Task& t) {
  try {
    t();
  } catch (const std::exception& e) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "headless: a task failed: %s", e.what());
  } catch (...) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "headless: a task failed");
  }
}
}  // namespace

HeadlessRuntime::HeadlessRuntime(std::thread::id main_thread, std::int64_t start_unix_ms)
    : main_thread_(main_thread), unix_start_(start_unix_ms) {
  // The clocks read time through the runtime, so they take mu_ and see mono_ as advance moves it.
  sys_clock_.rt = this;
  mono_clock_.rt = this;
}

HeadlessRuntime::~HeadlessRuntime() { stop(); }

void HeadlessRuntime::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = true;
    timers_.clear();
    timer_deadlines_.clear();
    for (Waiter* w : waiters_) {
      if (!w->woken) wake(*w);
    }
    threads.swap(threads_);
  }
  cv_.notify_all();
  // Work accepted before the stop finishes: queued tasks run, and the managed threads are
  // waited for without a limit (waits return at once now) while whatever they post to the
  // main thread or the workers is run for them. Nothing new is accepted.
  auto pump = [this] {
    // Only the main thread runs queued tasks; from any other thread, stop only waits for the
    // threads.
    if (!on_main_thread()) return;
    std::unique_lock<std::mutex> lk(mu_);
    while (!main_queue_.empty() || !workers_.empty()) {
      auto& queue = !main_queue_.empty() ? main_queue_ : workers_;
      Task task = std::move(queue.front());
      queue.pop_front();
      lk.unlock();
      run_task(task);
      lk.lock();
    }
  };
  for (auto& t : threads) {
    while (t.joinable()) {
      {
        std::unique_lock<std::mutex> lk(mu_);
        // Returns early when there is work to pump or no managed thread is running; otherwise it
        // checks again after 5 ms.
        cv_.wait_for(lk, std::chrono::milliseconds(5),
                     [&] { return !main_queue_.empty() || !workers_.empty() || running_ == 0; });
      }
      pump();
      std::unique_lock<std::mutex> lk(mu_);
      // Once stopping_ is set, wait returns at once, so no thread can stay parked, and a running_
      // of zero means each managed thread has left its body; join then only waits for the thread
      // to exit.
      if (running_ == 0) {
        lk.unlock();
        t.join();
      }
    }
  }
  pump();
}

void HeadlessRuntime::spawn(Task task) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (stopping_) return;
    workers_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void HeadlessRuntime::spawn_blocking(Task task) { (void)spawn_thread("blocking", std::move(task)); }

Status HeadlessRuntime::spawn_thread(const std::string& name, Task body) {
  std::lock_guard<std::mutex> lk(mu_);
  if (stopping_) return fail("the runtime is stopping");
  // The thread is counted as running before it starts, so a pump that begins right after waits for
  // it to reach a wait or end; the count is undone if creating the thread throws.
  ++running_;
  try {
    threads_.emplace_back([this, name, body = std::move(body)] {
      const ThreadSignalStack signal_stack;
      // Linux thread names hold at most 15 characters plus the terminator, so longer names are
      // cut.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      run_task(body);
      {
        std::lock_guard<std::mutex> lk2(mu_);
        --running_;
      }
      cv_.notify_all();
    });
  } catch (const std::exception& e) {
    --running_;
    return fail(std::string(e.what()));
  }
  return {};
}

TimerId HeadlessRuntime::set_timer(std::int64_t delay_ms, Task task) {
  std::lock_guard<std::mutex> lk(mu_);
  // The id is taken even while stopping, so the caller gets an id that cancel_timer ignores, and
  // its task never runs.
  const TimerId id = ++next_timer_;
  if (stopping_) return id;
  const std::int64_t deadline = mono_ + (delay_ms > 0 ? delay_ms : 0);
  // Timers are keyed by deadline, then id, so timers with equal deadlines fire in the order they
  // were set; timer_deadlines_ gives the key back to cancel_timer.
  timers_.emplace(std::make_pair(deadline, id), std::move(task));
  timer_deadlines_.emplace(id, deadline);
  return id;
}

void HeadlessRuntime::cancel_timer(TimerId id) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = timer_deadlines_.find(id);
  if (it == timer_deadlines_.end()) return;
  timers_.erase(std::make_pair(it->second, id));
  timer_deadlines_.erase(it);
}

std::shared_ptr<Signal> HeadlessRuntime::make_signal() { return std::make_shared<HeadlessSignal>(this); }

void HeadlessRuntime::wake(Waiter& w) {
  w.woken = true;
  // The woken thread counts as running again until it waits or ends, which keeps the pump waiting
  // for it.
  ++running_;
  cv_.notify_all();
}

bool HeadlessRuntime::wait(Signal& signal, std::int64_t deadline_ms) {
  auto& s = static_cast<HeadlessSignal&>(signal);
  std::unique_lock<std::mutex> lk(mu_);
  if (s.raised) {
    s.raised = false;
    return true;
  }
  // The main thread pumps virtual time; it never blocks on it.
  if (stopping_ || mono_ >= deadline_ms || on_main_thread()) return false;
  // The Waiter lives on this thread's stack and is listed so that notify, fire_due and stop can
  // find it; lowering running_ tells the pump that this thread now waits.
  Waiter w{&s, deadline_ms};
  waiters_.push_back(&w);
  --running_;
  cv_.notify_all();
  cv_.wait(lk, [&] { return w.woken; });
  waiters_.remove(&w);
  // A wake by deadline or by stop leaves raised false, so the result is false. Clearing raised
  // keeps a notify from also satisfying the next wait.
  const bool got = s.raised;
  s.raised = false;
  return got;
}

void HeadlessRuntime::sleep_for(std::int64_t ms) {
  // No one else can notify this private signal, so the wait ends only at the deadline or at stop;
  // on the main thread it returns at once.
  HeadlessSignal s(this);
  std::int64_t deadline;
  {
    std::lock_guard<std::mutex> lk(mu_);
    deadline = mono_ + ms;
  }
  (void)wait(s, deadline);
}

bool HeadlessRuntime::stopping() const {
  std::lock_guard<std::mutex> lk(mu_);
  return stopping_;
}

std::int64_t HeadlessRuntime::mono_ms() const {
  std::lock_guard<std::mutex> lk(mu_);
  return mono_;
}

std::int64_t HeadlessRuntime::unix_ms() const {
  std::lock_guard<std::mutex> lk(mu_);
  // The system clock runs with monotonic time, plus any shifts from shift_system_clock.
  return unix_start_ + unix_shift_ + mono_;
}

void HeadlessRuntime::shift_system_clock(std::int64_t ms) {
  std::lock_guard<std::mutex> lk(mu_);
  unix_shift_ += ms;
}

void HeadlessRuntime::post_main(Task task) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    main_queue_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void HeadlessRuntime::run_main_sync(const Task& task) {
  if (on_main_thread()) {
    run_task(task);
    return;
  }
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The task is captured by reference, which holds only because the caller blocks below until
    // done is set.
    main_queue_.push_back([this, &task, done] {
      run_task(task);
      std::lock_guard<std::mutex> lk2(mu_);
      *done = true;
      cv_.notify_all();
    });
  }
  cv_.notify_all();
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return *done; });
}

void HeadlessRuntime::run_until_idle() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    // Each round runs main-thread tasks before worker tasks.
    if (!main_queue_.empty()) {
      Task t = std::move(main_queue_.front());
      main_queue_.pop_front();
      lk.unlock();
      run_task(t);
      lk.lock();
    } else if (!workers_.empty()) {
      Task t = std::move(workers_.front());
      workers_.pop_front();
      lk.unlock();
      run_task(t);
      lk.lock();
    } else if (running_ > 0) {
      cv_.wait(lk);
    } else {
      return;
    }
  }
}

std::int64_t HeadlessRuntime::next_deadline() const {
  std::int64_t next = INT64_MAX;
  if (!timers_.empty()) next = timers_.begin()->first.first;
  for (const Waiter* w : waiters_) {
    if (!w->woken && w->deadline < next) next = w->deadline;
  }
  return next;
}

void HeadlessRuntime::fire_due() {
  // Due timers are queued as worker tasks instead of being run here, because mu_ is held; the pump
  // runs them.
  while (!timers_.empty() && timers_.begin()->first.first <= mono_) {
    auto it = timers_.begin();
    timer_deadlines_.erase(it->first.second);
    workers_.push_back(std::move(it->second));
    timers_.erase(it);
  }
  for (Waiter* w : waiters_) {
    if (!w->woken && w->deadline <= mono_) wake(*w);
  }
}

void HeadlessRuntime::advance(std::int64_t ms) {
  std::int64_t target;
  {
    std::lock_guard<std::mutex> lk(mu_);
    target = mono_ + (ms > 0 ? ms : 0);
  }
  // Example: with timers at 100 and 300, advance(250) from 0 pumps, steps mono_ to 100 and fires
  // the first timer. If that task sets a 50 ms timer, the next round finds its deadline of 150 and
  // fires it. 300 lies beyond the target, so mono_ becomes 250 and the pump runs once more.
  for (;;) {
    run_until_idle();
    std::unique_lock<std::mutex> lk(mu_);
    const std::int64_t next = next_deadline();
    if (next > target) {
      mono_ = target;
      lk.unlock();
      run_until_idle();
      return;
    }
    // mono_ never goes back; a deadline that has already passed is fired at the current time.
    if (next > mono_) mono_ = next;
    fire_due();
  }
}

bool HeadlessRuntime::advance_to_next() {
  run_until_idle();
  {
    std::lock_guard<std::mutex> lk(mu_);
    const std::int64_t next = next_deadline();
    // Nothing is pending, so time does not move.
    if (next == INT64_MAX) return false;
    if (next > mono_) mono_ = next;
    fire_due();
  }
  run_until_idle();
  return true;
}

}  // namespace plenfold::fw
