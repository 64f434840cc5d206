// The bridge checks side by side with a bare parse of the same bytes: an accepted 150-byte
// message should cost little more than parsing it, and a body over 768 KiB is dropped before
// any parsing (its cost does not grow with its size).
#include <string>

#include <benchmark/benchmark.h>

#include "core/bridge.hpp"

namespace {

using namespace plenfold;

class NoGrants : public GrantView {
 public:
  std::optional<GrantDecision> grant_decision(std::string_view, std::string_view) const override { return std::nullopt; }
};

constexpr std::string_view kPage = "https://notes.apps.plenfold.example/list?x=1";

// An accepted notify.ask message of exactly 150 bytes.
std::string message_150() {
  const std::string head = R"({"v":1,"id":"req-0001","cap":"notify.ask","method":"state","activation":false,"args":{"user":")";
  const std::string tail = R"("}})";
  return head + std::string(150 - head.size() - tail.size(), 'u') + tail;
}

BridgeSession session() {
  return create_bridge_session("apps.plenfold.example", "plenfold.example", "notes", Platform::kWindows, {0, 3, 4},
                               std::vector<std::string>{"device:notify.ask"});
}

void BM_Check150Accepted(benchmark::State& state) {
  const std::string body = message_150();
  BridgeSession s = session();
  const CapabilityStatusMap status = capability_status_map(s);
  const NoGrants grants;
  for (auto _ : state) {
    s.count = 0;  // keep the rate window open
    auto outcome = check_bridge_message(s, body, kPage, 1000, status, grants);
    if (!std::holds_alternative<BridgeAccepted>(outcome)) state.SkipWithError("not accepted");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_BareParse150(benchmark::State& state) {
  const std::string body = message_150();
  for (auto _ : state) {
    auto v = json::parse(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_CheckDroppedOversized(benchmark::State& state) {
  const std::string body(static_cast<std::size_t>(state.range(0)), '[');
  BridgeSession s = session();
  const CapabilityStatusMap status = capability_status_map(s);
  const NoGrants grants;
  for (auto _ : state) {
    auto outcome = check_bridge_message(s, body, kPage, 1000, status, grants);
    if (!std::holds_alternative<BridgeDrop>(outcome)) state.SkipWithError("not dropped");
    benchmark::DoNotOptimize(outcome);
  }
}

BENCHMARK(BM_Check150Accepted);
BENCHMARK(BM_BareParse150);
// 768 KiB + 1 and sixteen times that: the same cost.
BENCHMARK(BM_CheckDroppedOversized)->Arg(786433)->Arg(16 * 786433);

}  // namespace
