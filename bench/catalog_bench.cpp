// The kept catalog at its largest (1000 entries, about 2 MiB): the lookup by slug and the
// keep of a new body, each beside one plain parse of the same bytes; the lookup through the
// kept body's index beside the same lookup by parsing.

#include <benchmark/benchmark.h>

#include <string>

#include "core/catalog_cache.hpp"
#include "core/catalog_index.hpp"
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

// The host's lookup as it runs: the kept body's index answers (target: 20 µs at most).
// Argument: which entry, 0 = first, 1 = middle, 2 = last, 3 = a slug the catalog lacks.
std::string slug_for_position(std::int64_t position) {
  switch (position) {
    case 0: return slug_of(0);
    case 1: return slug_of(kEntries / 2);
    case 2: return slug_of(kEntries - 1);
    default: return "not-in-the-catalog";
  }
}

void BM_FindAppInCatalog(benchmark::State& state) {
  Guarded<UserApps> own;
  Guarded<CatalogCache> catalog;
  CatalogAnswer answer{200, std::nullopt, std::nullopt, catalog_body()};
  if (!apply_catalog_answer(catalog.lock()->get(), answer, 1, kDomain)) state.SkipWithError("not kept");
  const bool present = state.range(0) < 3;
  const std::string slug = slug_for_position(state.range(0));
  for (auto _ : state) {
    auto r = find_app(slug, own, catalog);
    if (r.has_value() != present) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FindAppInCatalog)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The same answer found by parsing the whole body, as the lookup did before it had an index.
void BM_FindAppByParsing(benchmark::State& state) {
  CatalogCache held;
  if (!apply_catalog_answer(held, {200, std::nullopt, std::nullopt, catalog_body()}, 1, kDomain)) {
    state.SkipWithError("not kept");
  }
  const std::string slug = slug_of(kEntries / 2);
  for (auto _ : state) {
    auto r = find_catalog_app_by_parsing(held, slug);
    if (!r) state.SkipWithError("not found");
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state);
}
BENCHMARK(BM_FindAppByParsing)->Unit(benchmark::kMillisecond);

// An own app: the list's entry is read on each lookup.
void BM_FindOwnApp(benchmark::State& state) {
  Guarded<UserApps> own;
  Guarded<CatalogCache> catalog;
  std::vector<UserAppIn> apps;
  for (std::size_t i = 0; i < kMaxUserApps; ++i) {
    json pres = entry_of(i, 0)["presentation"];
    apps.push_back({"u-" + slug_of(i), "Mine " + std::to_string(i), "app", "#3a6ea5", {"device:notify.ask"}, pres});
  }
  if (!replace_user_apps(own, build_user_apps(std::move(apps)))) state.SkipWithError("not kept");
  const std::string slug = "u-" + slug_of(kMaxUserApps / 2);
  for (auto _ : state) {
    auto r = find_app(slug, own, catalog);
    if (!r) state.SkipWithError("not found");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FindOwnApp)->Unit(benchmark::kMicrosecond);

// What keeping or loading a body adds: its index.
void BM_IndexBody(benchmark::State& state) {
  const std::string& body = catalog_body();
  for (auto _ : state) {
    auto index = index_catalog_body(body);
    if (index->records.size() != kEntries) state.SkipWithError("not indexed whole");
    benchmark::DoNotOptimize(index);
  }
  set_bytes(state);
}
BENCHMARK(BM_IndexBody)->Unit(benchmark::kMillisecond);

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

// All that catalog_keep does with a new body but the disk write: the check, the kept record
// with its index, and the file's text.
void BM_KeepNewBodyAndFileText(benchmark::State& state) {
  const CatalogAnswer answer{200, "\"v1\"", "max-age=300", catalog_body()};
  CatalogCache held;
  for (auto _ : state) {
    auto r = apply_catalog_answer(held, answer, 1, kDomain);
    if (!r || r->dropped != 0) state.SkipWithError("not kept whole");
    std::string text = catalog_cache_file_text(held);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state);
}
BENCHMARK(BM_KeepNewBodyAndFileText)->Unit(benchmark::kMillisecond);

// The first lookup of a slug after a load, which makes its record from the entry's text.
void BM_FirstLookupAfterLoad(benchmark::State& state) {
  CatalogCache held;
  if (!apply_catalog_answer(held, CatalogAnswer{200, "\"v1\"", std::nullopt, catalog_body()}, 1, kDomain)) {
    state.SkipWithError("not kept");
  }
  const std::string file = catalog_cache_file_text(held);
  const std::string slug = slug_of(kEntries / 2);
  for (auto _ : state) {
    state.PauseTiming();
    CatalogCache loaded = load_catalog_cache(file, kDomain);
    state.ResumeTiming();
    auto r = find_catalog_app(loaded, slug);
    if (!r) state.SkipWithError("not found");
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    loaded = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstLookupAfterLoad)->Iterations(200)->Unit(benchmark::kMicrosecond);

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
