// Parsing the addresses the shell sees most: an app page with a query and fragment, the
// sign-in authorize address with nine encoded parameters, and a deep link; plus a relative
// reference against an app page and the form decoding of the authorize query.
#include <benchmark/benchmark.h>

#include <string_view>

#include "core/url.hpp"

namespace {

constexpr std::string_view kAppPage =
    "https://notes.apps.plenfold.example/docs/getting-started/index.html?tab=overview&lang=en"
    "#section-2";
constexpr std::string_view kAuthorize =
    "https://plenfold.example/api/auth/oauth2/authorize?client_id=plenfold-desktop"
    "&redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback&response_type=code"
    "&scope=openid%20profile%20offline_access&state=Zm9vYmFyYmF6cXV4%2B%2F%3D"
    "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
    "&nonce=n-0S6_WzA2Mj&prompt=consent";
constexpr std::string_view kDeepLink = "plenfold://open/notes?path=%2Fdocs%2Fgetting-started";

void parse(benchmark::State& state, std::string_view input) {
  for (auto _ : state) {
    auto url = plenfold::parse_url(input);
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_ParseAppPage(benchmark::State& state) { parse(state, kAppPage); }
void BM_ParseAuthorize(benchmark::State& state) { parse(state, kAuthorize); }
void BM_ParseDeepLink(benchmark::State& state) { parse(state, kDeepLink); }

void BM_ParseRelativeToAppPage(benchmark::State& state) {
  const plenfold::Url base = *plenfold::parse_url(kAppPage);
  for (auto _ : state) {
    auto url = plenfold::parse_url("../api/items?page=2#list", &base);
    benchmark::DoNotOptimize(url);
  }
}

void BM_ParseAndSerializeAppPage(benchmark::State& state) {
  for (auto _ : state) {
    std::string href = plenfold::parse_url(kAppPage)->href();
    benchmark::DoNotOptimize(href);
  }
}

void BM_FormDecodeAuthorizeQuery(benchmark::State& state) {
  const std::string query = *plenfold::parse_url(kAuthorize)->query();
  for (auto _ : state) {
    auto fields = plenfold::form_urlencoded_parse(query);
    benchmark::DoNotOptimize(fields);
  }
}

}  // namespace

BENCHMARK(BM_ParseAppPage);
BENCHMARK(BM_ParseAuthorize);
BENCHMARK(BM_ParseDeepLink);
BENCHMARK(BM_ParseRelativeToAppPage);
BENCHMARK(BM_ParseAndSerializeAppPage);
BENCHMARK(BM_FormDecodeAuthorizeQuery);
