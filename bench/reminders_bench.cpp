// The reminder clock asks for the earliest firing over all slots on every tick, with the
// record's lock held; these measure that and the rebuild after a replace at the 2000-slot cap.

#include <benchmark/benchmark.h>

#include <string>

#include "core/reminder_clock.hpp"
#include "core/reminders.hpp"
#include "core/time.hpp"

namespace plenfold {
namespace {

// 5 apps of 400 schedules, one slot each: every rule kind, ten zones, times across the day.
AppSchedules mixed_apps() {
  const char* zones[] = {"Europe/Berlin",    "America/New_York", "Australia/Sydney", "Asia/Tokyo",
                         "UTC",              "America/Sao_Paulo", "Asia/Kolkata",    "Pacific/Auckland",
                         "Europe/London",    "America/Los_Angeles"};
  const char* rules[] = {
      R"({"kind":"daily","times":["TIME"]})",
      R"({"kind":"weekdays","times":["TIME"],"days":["MO","WE","FR"]})",
      R"({"kind":"every_days","times":["TIME"],"everyDays":3,"anchor":"2025-01-06"})",
      R"({"kind":"monthly","times":["TIME"],"day":31})",
      R"({"kind":"yearly","times":["TIME"],"month":2,"day":29})",
      R"({"kind":"once","at":"2025-12-24TTIME"})",
      R"({"kind":"daily","times":["TIME"],"startDate":"2025-06-01","endDate":"2025-09-30"})",
      R"({"kind":"every_hours","everyHours":24,"from":"TIME","to":"23:59","days":["SA"]})",
  };
  AppSchedules apps;
  int n = 0;
  for (int a = 0; a < 5; ++a) {
    auto& list = apps["app-" + std::to_string(a)];
    for (int i = 0; i < 400; ++i, ++n) {
      std::string rule = rules[n % 8];
      rule.replace(rule.find("TIME"), 4, format_time_of_day(static_cast<std::uint32_t>((n * 37 % 1440) * 60)));
      list.push_back(json{{"id", "s" + std::to_string(i)},
                          {"rule", json::parse(rule)},
                          {"tz", zones[n % 10]},
                          {"payload", {{"title", "Reminder"}, {"body", "text"}}}});
    }
  }
  return apps;
}

void BM_EarliestFiring2000(benchmark::State& state) {
  const SlotMap slots = slot_map(build_slots(mixed_apps()));
  if (slots.size() != 2000) state.SkipWithError("expected 2000 slots");
  std::int64_t t = *parse_rfc3339("2025-03-01T07:00:00Z");
  for (auto _ : state) {
    auto first = earliest_firing(slots, t);
    benchmark::DoNotOptimize(first);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(slots.size()));
}
BENCHMARK(BM_EarliestFiring2000)->Unit(benchmark::kMicrosecond);

void BM_BuildSlots2000(benchmark::State& state) {
  const AppSchedules apps = mixed_apps();
  ZoneDatabase::system().find("Europe/Berlin");
  for (auto _ : state) {
    auto slots = slot_map(build_slots(apps));
    benchmark::DoNotOptimize(slots);
  }
}
BENCHMARK(BM_BuildSlots2000)->Unit(benchmark::kMicrosecond);

// One minute of the clock with 2000 slots, as its thread runs it: a pass, then the wait that
// the pass answers, on simulated time. The counter core_share is the CPU time of that minute
// over the minute itself, printed with an SI prefix: "100u" is 0.0001 of one core (0.01%).
// Next to BM_EarliestFiring2000 it shows what a pass costs beyond one earliest_firing.
void BM_ClockMinute2000(benchmark::State& state) {
  ReminderState s;
  s.apps = mixed_apps();
  s.rebuild_slots();
  if (s.slots.size() != 2000) state.SkipWithError("expected 2000 slots");
  s.enabled = true;
  std::int64_t now = *parse_rfc3339("2025-03-01T07:00:00Z");
  std::int64_t mono = 0;
  s.last_tick_ms = now;
  std::int64_t passes = 0;
  for (auto _ : state) {
    const std::int64_t end = mono + 60'000;
    while (mono < end) {
      const ClockPass pass = clock_pass(s, now, mono);
      benchmark::DoNotOptimize(pass.due.data());
      now += pass.wait_ms;
      mono += pass.wait_ms;
      ++passes;
    }
  }
  state.counters["passes_per_minute"] =
      benchmark::Counter(static_cast<double>(passes) / static_cast<double>(state.iterations()));
  // CPU seconds per simulated minute, over the minute's 60 seconds: time / (iterations * 60).
  state.counters["core_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * 60.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClockMinute2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plenfold
