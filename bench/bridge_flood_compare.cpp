// One app's bridge round trip while another app's page floods the bridge, side by side with
// the same round trip on a quiet bridge. The flood is 200 malformed bodies of 768 KiB from
// "notes"; the measured message is a small well-formed request from "todo". The bridge runs
// in the host on real worker threads (the desktop backend's runtime); the benchmark's own
// thread plays the main thread, which hands each request to the bridge as the scheme handler
// does. A flood that held up the other app's turn would show as a round trip far above the
// quiet one; the main thread's time to hand the flood over is the counter
// main_thread_handover_ms.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/host.hpp"
#include "plenfold/framework/headless.hpp"
#include "thread_runtime.hpp"

namespace {

using namespace plenfold;

constexpr int kFloodBodies = 200;
constexpr const char* kDomain = "apps.plenfold.example";

// The in-memory backend with the desktop backend's runtime: workers are real threads.
class ThreadedBackend : public fw::HeadlessBackend {
 public:
  fw::Runtime& runtime() override { return threads_; }

 private:
  fw::gtk::ThreadRuntime threads_{2};
};

class Answers {
 public:
  // Notifies under the lock: a waiter that sees the count may destroy this at once.
  void arrive() {
    std::lock_guard<std::mutex> lk(mu_);
    ++count_;
    cv_.notify_all();
  }
  void wait_for(int n) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return count_ >= n; });
  }
  void reset() {
    std::lock_guard<std::mutex> lk(mu_);
    count_ = 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

fw::SchemeRequest request(const std::string& slug, std::string body) {
  fw::SchemeRequest r;
  r.label = slug;
  r.page_url = "https://" + slug + "." + kDomain + "/";
  r.method = "POST";
  r.url = "plenfold-bridge://localhost/";
  r.headers = {{"Origin", "https://" + slug + "." + kDomain}};
  r.body = std::move(body);
  return r;
}

// A body of exactly 768 KiB that is JSON but not a request (an unknown member), with an id.
std::string malformed_body() {
  constexpr std::size_t kSize = 786432;
  std::string body = R"({"v":1,"id":"flood","cap":"notify.ask","method":"state","pad":[)";
  while (body.size() + 2 + 3 <= kSize) body += "1,";
  body += "1]}";
  body.append(kSize - body.size(), ' ');
  return body;
}

struct Rig {
  ThreadedBackend backend;
  host::Host host;
  std::string flood_body = malformed_body();

  Rig() : host(backend, config()) {}

  static host::HostConfig config() {
    host::HostConfig c;
    c.apps_domain = kDomain;
    c.service_host = "plenfold.example";
    c.version = {0, 3, 4};
    return c;
  }

  void fresh_sessions() {
    host.bridge().create_session_for_window("notes", fw::WindowId{1});
    host.bridge().create_session_for_window("todo", fw::WindowId{2});
  }
};

// arg 0: quiet bridge; arg 1: "notes" floods it just before "todo" sends.
void BM_OtherAppRoundTrip(benchmark::State& state) {
  static Rig rig;
  const bool flood = state.range(0) == 1;
  Answers flood_answers;
  double handover_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.fresh_sessions();  // a fresh rate window for each round
    flood_answers.reset();
    std::vector<fw::SchemeRequest> bodies;
    if (flood) {
      for (int i = 0; i < kFloodBodies; ++i) bodies.push_back(request("notes", rig.flood_body));
    }
    fw::SchemeRequest small = request("todo", R"({"v":1,"id":"t1","cap":"notify.ask","method":"state"})");
    Answers answered;
    int status = 0;
    // The main thread's share of the flood (handing each body over) is counted apart; the
    // timed part is the other app's round trip while the flood is in flight.
    const auto handover_start = std::chrono::steady_clock::now();
    for (auto& b : bodies) {
      rig.host.bridge().handle_request(std::move(b), [&](fw::SchemeResponse) { flood_answers.arrive(); });
    }
    handover_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - handover_start).count();
    state.ResumeTiming();

    rig.host.bridge().handle_request(std::move(small), [&](fw::SchemeResponse r) {
      status = r.status;
      answered.arrive();
    });
    answered.wait_for(1);

    state.PauseTiming();
    if (status != 200) state.SkipWithError("the small message got no reply");
    flood_answers.wait_for(flood ? kFloodBodies : 0);
    state.ResumeTiming();
  }
  state.counters["main_thread_handover_ms"] = handover_ms / static_cast<double>(state.iterations());
}

// Alternating which goes first: quiet, flood, flood, quiet.
BENCHMARK(BM_OtherAppRoundTrip)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OtherAppRoundTrip)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OtherAppRoundTrip)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OtherAppRoundTrip)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
