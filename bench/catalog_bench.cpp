// The kept catalog at its largest (1000 entries, about 2 MiB): the lookup by slug and the
// keep of a new body, each beside one plain parse of the same bytes.

#include <benchmark/benchmark.h>

#include <string>

#include "core/catalog_cache.hpp"
#include "core/json.hpp"
#include "core/user_apps.hpp"

namespace plenfold {
namespace {

constexpr std::string_view kDomain = "apps.plenfold.example";
constexpr std::size_t kEntries = 1000;
constexpr std::size_t kTargetBytes = 2'080'000;  // a little under the 2 MiB bound

std::string slug_of(std::size_t i) { return "app-" + std::to_string(10000 + i); }

json entry_of(std::size_t i, std::size_t pad) {
  const std::string slug = slug_of(i);
  json tabs = json::array();
  for (const char* id : {"home", "list", "stats"}) {
    tabs.push_back({{"id", id}, {"label", id}, {"icon", "home"}, {"kind", "link"}, {"href", std::string("/") + id}});
  }
  json menu = json::array();
  for (const char* id : {"help", "about", "share"}) {
    menu.push_back({{"id", id}, {"label", std::string("About ") + id}, {"icon", "info"}, {"kind", "event"}});
  }
  return {{"slug", slug},
          {"name", "App number " + std::to_string(i) + " \u00e9t\u00e9"},
          {"icon", "https://" + slug + "." + std::string(kDomain) + "/icons/icon-512.png"},
          {"themeColor", "#3a6ea5"},
          {"installable", i % 7 == 0 ? "browser" : "standalone"},
          {"category", i % 5 == 0 ? "game" : "productivity"},
          {"device", {"device:notify.ask", "device:badge", "camera"}},
          {"presentation", {{"kind", "app"}, {"chrome", "row"}, {"splash", "#3a6ea5"}, {"tabs", tabs}, {"menu", menu}}},
          {"rating", 4.5},
          {"installs", 120000 + i},
          {"tags", {"fast", "offline", "private"}},
          {"description", std::string(pad, 'd') + " \"quoted\" text"}};
}

// The body as the service might send it: keys in no particular order do not matter to
// the parser, so the sorted writer's output is used.
const std::string& catalog_body() {
  static const std::string body = [] {
    json entries = json::array();
    for (std::size_t i = 0; i < kEntries; ++i) entries.push_back(entry_of(i, 0));
    const std::size_t base = to_compact(json{{"entries", entries}, {"version", 7}}).size();
    const std::size_t pad = (kTargetBytes - base) / kEntries;
    entries = json::array();
    for (std::size_t i = 0; i < kEntries; ++i) entries.push_back(entry_of(i, pad));
    return to_compact(json{{"entries", entries}, {"version", 7}});
  }();
  return body;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * catalog_body().size()));
  state.counters["body_bytes"] = static_cast<double>(catalog_body().size());
}

void BM_PlainParse(benchmark::State& state) {
  const std::string& body = catalog_body();
  for (auto _ : state) {
    json v = json::parse(body);
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state);
}
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);

void BM_LookupFirst(benchmark::State& state) {
  const std::string& body = catalog_body();
  const std::string slug = slug_of(0);
  for (auto _ : state) {
    auto r = lookup_catalog_entry(body, slug);
    if (!r.entry) state.SkipWithError("not found");
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state);
}
BENCHMARK(BM_LookupFirst)->Unit(benchmark::kMillisecond);

void BM_LookupLast(benchmark::State& state) {
  const std::string& body = catalog_body();
  const std::string slug = slug_of(kEntries - 1);
  for (auto _ : state) {
    auto r = lookup_catalog_entry(body, slug);
    if (!r.entry) state.SkipWithError("not found");
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state);
}
BENCHMARK(BM_LookupLast)->Unit(benchmark::kMillisecond);

void BM_FindAppInCatalog(benchmark::State& state) {
  Guarded<UserApps> own;
  Guarded<CatalogCache> catalog;
  CatalogAnswer answer{200, std::nullopt, std::nullopt, catalog_body()};
  if (!apply_catalog_answer(catalog.lock()->get(), answer, 1, kDomain)) state.SkipWithError("not kept");
  const std::string slug = slug_of(kEntries / 2);
  for (auto _ : state) {
    auto r = find_app(slug, own, catalog);
    if (!r) state.SkipWithError("not found");
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state);
}
BENCHMARK(BM_FindAppInCatalog)->Unit(benchmark::kMillisecond);

void BM_KeepNewBody(benchmark::State& state) {
  const CatalogAnswer answer{200, "\"v1\"", "max-age=300", catalog_body()};
  CatalogCache held;
  for (auto _ : state) {
    auto r = apply_catalog_answer(held, answer, 1, kDomain);
    if (!r || r->dropped != 0) state.SkipWithError("not kept whole");
    benchmark::DoNotOptimize(held);
  }
  set_bytes(state);
}
BENCHMARK(BM_KeepNewBody)->Unit(benchmark::kMillisecond);

void BM_FileText(benchmark::State& state) {
  CatalogCache held;
  if (!apply_catalog_answer(held, CatalogAnswer{200, "\"v1\"", std::nullopt, catalog_body()}, 1, kDomain)) {
    state.SkipWithError("not kept");
  }
  for (auto _ : state) {
    std::string text = catalog_cache_file_text(held);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state);
}
BENCHMARK(BM_FileText)->Unit(benchmark::kMillisecond);

void BM_LoadAtStart(benchmark::State& state) {
  CatalogCache held;
  if (!apply_catalog_answer(held, CatalogAnswer{200, "\"v1\"", std::nullopt, catalog_body()}, 1, kDomain)) {
    state.SkipWithError("not kept");
  }
  const std::string file = catalog_cache_file_text(held);
  for (auto _ : state) {
    CatalogCache loaded = load_catalog_cache(file, kDomain);
    if (!loaded.body) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(loaded);
  }
  set_bytes(state);
}
BENCHMARK(BM_LoadAtStart)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plenfold
