#include "core/diag.hpp"
#include "core/crash_capture.hpp"
#include "thread_runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

namespace plenfold::fw::gtk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxBlockingThreads = 64;
constexpr auto kBlockingIdle = std::chrono::seconds(30);

void run_task(const Task& task) {
  try {
    if (task) task();
  } catch (const std::exception& e) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "runtime: a task failed: %s", e.what());
  } catch (...) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "runtime: a task failed");
  }
}

void name_thread(const std::string& name) {
  // The kernel keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// A deadline past what the clock's nanoseconds can hold (send_and_wait's INT64_MAX: "no
// deadline") is clamped; converted as it stands it wraps to the past and the wait returns at once.
Clock::time_point from_ms(std::int64_t ms) {
  constexpr std::int64_t kLatest =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count() / 2;
  return Clock::time_point(std::chrono::milliseconds(std::min(ms, kLatest)));
}

struct SteadyMonotonic : MonotonicClock {
  std::int64_t now_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }
};

struct WallClock : SystemClock {
  std::int64_t now_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

// Everything the threads touch lives here, shared with them, so a thread that outlives the
// runtime object (see shutdown) never reads freed memory of the runtime itself.
struct ThreadRuntime::Core : std::enable_shared_from_this<Core> {
  mutable std::mutex mu;
  std::condition_variable work_cv;     // workers
  std::condition_variable blocking_cv; // blocking pool
  std::condition_variable timer_cv;    // timer thread
  std::condition_variable signal_cv;   // waits on signals
  std::condition_variable live_cv;     // thread ends
  std::deque<Task> work;
  std::deque<Task> blocking;
  int blocking_threads = 0;
  int blocking_idle = 0;
  std::multimap<Clock::time_point, TimerId> timer_order;
  std::map<TimerId, std::pair<Clock::time_point, Task>> timers;
  TimerId next_timer = 0;
  bool timer_thread = false;
  bool stopping = false;
  bool closing = false;
  int live = 0;  // threads whose body has not returned
  // Threads started and not joined yet, by id; the ids of those whose body returned.
  std::map<std::uint64_t, pthread_t> threads;
  std::vector<std::uint64_t> ended;
  std::uint64_t next_thread = 0;
  int reaping = 0;  // start() calls joining ended threads right now
  std::function<void()> exit_hook;
  SteadyMonotonic mono;
  WallClock wall;

  // Starts a thread holding the core; false when it cannot be created (or the runtime is
  // closing). Its handle is kept until the thread is joined: by shutdown, or by a later start
  // once the thread has ended on its own (an idle blocking thread).
  bool start(std::string name, std::function<void(Core&)> body, std::string* error) {
    reap_ended();
    auto* launch = new Launch{shared_from_this(), std::move(name), std::move(body), 0};
    std::lock_guard<std::mutex> lk(mu);
    if (closing) {
      delete launch;
      if (error) *error = "the runtime is shutting down";
      return false;
    }
    // The new thread owns `launch` and may free it at once: nothing here reads it after the start.
    const std::uint64_t id = ++next_thread;
    launch->id = id;
    pthread_t handle;
    if (const int rc = pthread_create(&handle, nullptr, &Core::run_thread, launch); rc != 0) {
      delete launch;
      if (error) *error = std::strerror(rc);
      return false;
    }
    ++live;
    threads.emplace(id, handle);
    return true;
  }

  struct Launch {
    std::shared_ptr<Core> core;
    std::string name;
    std::function<void(Core&)> body;
    std::uint64_t id;
  };

  static void* run_thread(void* arg) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
    name_thread(launch->name);
    {
      // A stack overflow on this thread still reaches the crash handler.
      const plenfold::ThreadSignalStack signal_stack;
      launch->body(*launch->core);
    }
    auto core = std::move(launch->core);
    const std::uint64_t id = launch->id;
    launch.reset();
    core->thread_ended(id);
    return nullptr;
  }

  // Joins the threads that ended on their own (an idle blocking thread); their bodies have
  // returned, so each join waits only for the thread's teardown.
  void reap_ended() {
    std::vector<pthread_t> handles;
    {
      std::lock_guard<std::mutex> lk(mu);
      if (ended.empty()) return;
      for (const std::uint64_t id : ended) {
        if (auto it = threads.find(id); it != threads.end()) {
          handles.push_back(it->second);
          threads.erase(it);
        }
      }
      ended.clear();
      ++reaping;
    }
    for (const pthread_t h : handles) pthread_join(h, nullptr);
    {
      std::lock_guard<std::mutex> lk(mu);
      --reaping;
    }
    live_cv.notify_all();
  }

  void thread_ended(std::uint64_t id) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lk(mu);
      --live;
      ended.push_back(id);
      hook = exit_hook;
    }
    live_cv.notify_all();
    if (hook) hook();
  }

  void worker_loop() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      work_cv.wait(lk, [&] { return !work.empty() || closing; });
      if (work.empty()) return;
      Task t = std::move(work.front());
      work.pop_front();
      lk.unlock();
      run_task(t);
      lk.lock();
    }
  }

  void blocking_loop() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      if (blocking.empty()) {
        ++blocking_idle;
        const bool got = blocking_cv.wait_for(lk, kBlockingIdle, [&] { return !blocking.empty() || closing; });
        --blocking_idle;
        if (!got || blocking.empty()) {
          --blocking_threads;
          return;
        }
      }
      Task t = std::move(blocking.front());
      blocking.pop_front();
      lk.unlock();
      run_task(t);
      lk.lock();
    }
  }

  void timer_loop() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      if (stopping || closing) return;
      if (timer_order.empty()) {
        timer_cv.wait(lk);
        continue;
      }
      const auto next = timer_order.begin()->first;
      if (Clock::now() < next) {
        timer_cv.wait_until(lk, next);
        continue;
      }
      const TimerId id = timer_order.begin()->second;
      timer_order.erase(timer_order.begin());
      auto it = timers.find(id);
      if (it == timers.end()) continue;
      Task t = std::move(it->second.second);
      timers.erase(it);
      if (closing) return;
      work.push_back(std::move(t));
      work_cv.notify_one();
    }
  }
};

ThreadRuntime::ThreadRuntime(int workers) : core_(std::make_shared<Core>()) {
  const int n = std::max(2, workers);
  for (int i = 0; i < n; ++i) {
    std::string error;
    if (!core_->start("pf-worker-" + std::to_string(i), [](Core& c) { c.worker_loop(); }, &error)) {
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "runtime: a worker thread did not start: %s", error.c_str());
    }
  }
}

ThreadRuntime::~ThreadRuntime() { (void)shutdown(std::chrono::milliseconds(2000), nullptr); }

void ThreadRuntime::spawn(Task task) {
  {
    std::lock_guard<std::mutex> lk(core_->mu);
    if (core_->closing) return;
    core_->work.push_back(std::move(task));
  }
  core_->work_cv.notify_one();
}

void ThreadRuntime::spawn_blocking(Task task) {
  bool grow = false;
  {
    std::lock_guard<std::mutex> lk(core_->mu);
    if (core_->closing) return;
    core_->blocking.push_back(std::move(task));
    if (core_->blocking_idle < static_cast<int>(core_->blocking.size()) &&
        core_->blocking_threads < kMaxBlockingThreads) {
      ++core_->blocking_threads;
      grow = true;
    }
  }
  if (grow) {
    std::string error;
    if (!core_->start("pf-blocking", [](Core& c) { c.blocking_loop(); }, &error)) {
      std::lock_guard<std::mutex> lk(core_->mu);
      --core_->blocking_threads;
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "runtime: a blocking thread did not start: %s", error.c_str());
    }
  }
  core_->blocking_cv.notify_one();
}

Status ThreadRuntime::spawn_thread(const std::string& name, Task body) {
  {
    std::lock_guard<std::mutex> lk(core_->mu);
    if (core_->closing) return fail("the runtime is shutting down");
  }
  std::string error;
  if (!core_->start(name, [body = std::move(body)](Core&) { run_task(body); }, &error)) return fail(error);
  return {};
}

TimerId ThreadRuntime::set_timer(std::int64_t delay_ms, Task task) {
  const auto due = Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, delay_ms));
  bool start_thread = false;
  TimerId id;
  {
    std::lock_guard<std::mutex> lk(core_->mu);
    id = ++core_->next_timer;
    if (core_->closing || core_->stopping) return id;
    core_->timers.emplace(id, std::make_pair(due, std::move(task)));
    core_->timer_order.emplace(due, id);
    if (!core_->timer_thread) {
      core_->timer_thread = true;
      start_thread = true;
    }
  }
  if (start_thread) {
    std::string error;
    if (!core_->start("pf-timers", [](Core& c) { c.timer_loop(); }, &error)) {
      std::lock_guard<std::mutex> lk(core_->mu);
      core_->timer_thread = false;
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "runtime: the timer thread did not start: %s", error.c_str());
    }
  }
  core_->timer_cv.notify_all();
  return id;
}

void ThreadRuntime::cancel_timer(TimerId id) {
  std::lock_guard<std::mutex> lk(core_->mu);
  auto it = core_->timers.find(id);
  if (it == core_->timers.end()) return;
  auto range = core_->timer_order.equal_range(it->second.first);
  for (auto o = range.first; o != range.second; ++o) {
    if (o->second == id) {
      core_->timer_order.erase(o);
      break;
    }
  }
  core_->timers.erase(it);
}

namespace {
class CvSignal : public Signal {
 public:
  explicit CvSignal(std::shared_ptr<ThreadRuntime::Core> core) : core_(std::move(core)) {}
  void notify() override;
  bool raised = false;  // guarded by the core's mutex
  ThreadRuntime::Core& core() { return *core_; }

 private:
  std::shared_ptr<ThreadRuntime::Core> core_;
};
}  // namespace

void CvSignal::notify() {
  {
    std::lock_guard<std::mutex> lk(core_->mu);
    raised = true;
  }
  core_->signal_cv.notify_all();
}

std::shared_ptr<Signal> ThreadRuntime::make_signal() { return std::make_shared<CvSignal>(core_); }

bool ThreadRuntime::wait(Signal& signal, std::int64_t deadline_ms) {
  auto& s = static_cast<CvSignal&>(signal);
  std::unique_lock<std::mutex> lk(core_->mu);
  core_->signal_cv.wait_until(lk, from_ms(deadline_ms), [&] { return s.raised || core_->stopping; });
  const bool got = s.raised;
  s.raised = false;
  return got;
}

void ThreadRuntime::sleep_for(std::int64_t ms) {
  CvSignal s(core_);
  (void)wait(s, core_->mono.now_ms() + std::max<std::int64_t>(0, ms));
}

bool ThreadRuntime::stopping() const {
  std::lock_guard<std::mutex> lk(core_->mu);
  return core_->stopping;
}

const SystemClock& ThreadRuntime::system_clock() const { return core_->wall; }
const MonotonicClock& ThreadRuntime::monotonic_clock() const { return core_->mono; }

void ThreadRuntime::request_stop() {
  {
    std::lock_guard<std::mutex> lk(core_->mu);
    core_->stopping = true;
    core_->timers.clear();
    core_->timer_order.clear();
  }
  core_->signal_cv.notify_all();
  core_->timer_cv.notify_all();
}

int ThreadRuntime::shutdown(std::chrono::milliseconds limit, const std::function<void()>& pump) {
  request_stop();
  {
    std::lock_guard<std::mutex> lk(core_->mu);
    core_->closing = true;
  }
  core_->work_cv.notify_all();
  core_->blocking_cv.notify_all();
  core_->timer_cv.notify_all();
  const auto deadline = Clock::now() + limit;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(core_->mu);
      if ((core_->live == 0 && core_->reaping == 0) || Clock::now() >= deadline) break;
      if (!pump) {
        core_->live_cv.wait_until(lk, deadline, [&] { return core_->live == 0 && core_->reaping == 0; });
        continue;
      }
    }
    pump();
  }
  // A thread whose body returned still runs its thread-local destructors (the TLS library's
  // among them) and frees what its task held: join it, so that nothing of the runtime runs
  // while the program goes on to its exit handlers.
  std::map<std::uint64_t, pthread_t> threads;
  std::vector<std::uint64_t> ended;
  {
    std::lock_guard<std::mutex> lk(core_->mu);
    threads.swap(core_->threads);
    ended.swap(core_->ended);
  }
  int left = 0;
  for (const auto& [id, handle] : threads) {
    bool joined = false;
    if (std::find(ended.begin(), ended.end(), id) != ended.end()) {
      const auto remaining = std::max(deadline - Clock::now(), Clock::duration::zero());
      const auto until = std::chrono::system_clock::now() + remaining;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
      const timespec abs{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      joined = pthread_timedjoin_np(handle, nullptr, &abs) == 0;
    }
    if (!joined) {
      pthread_detach(handle);
      ++left;
    }
  }
  if (left > 0) plenfold::diagnosticf(plenfold::DiagSource::kPlain, "runtime: %d threads still running at exit", left);
  return left;
}

void ThreadRuntime::set_thread_exit_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lk(core_->mu);
  core_->exit_hook = std::move(hook);
}

int ThreadRuntime::live_threads() const {
  std::lock_guard<std::mutex> lk(core_->mu);
  return core_->live;
}

}  // namespace plenfold::fw::gtk
