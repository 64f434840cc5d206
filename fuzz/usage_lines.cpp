// Fuzzes the readers of the usage log's lines: a stretch of "usage.jsonl" (object or array
// form), a total of "usage.taken.jsonl", and a whole snapshot of the log taken into totals.
// What is read must write back to the same value, and totals must keep their bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/usage.hpp"

namespace {

constexpr std::int64_t kNow = 1767268800000;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto s = plenfold::parse_stretch_line(text)) {
    const std::string line = plenfold::stretch_line(*s);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) fail("not one line", line);
    if (plenfold::parse_stretch_line(line) != s) fail("a stretch does not read back", line);
  }
  if (auto r = plenfold::parse_usage_record_line(text)) {
    const std::string line = plenfold::usage_record_line(*r);
    if (line.find('\n') != std::string::npos) fail("a total spans lines", line);
    if (plenfold::parse_usage_record_line(line) != r) fail("a total does not read back", line);
  }

  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  std::set<std::string> ids;
  for (const auto& r : plenfold::usage_totals(text, kNow)) {
    if (!ids.insert(r.id).second) fail("a bucket id twice", r.id);
    if (r.id.size() != 16) fail("an id of the wrong length", r.id);
    if (!r.app || !plenfold::normalise_usage_app(*r.app) || *plenfold::normalise_usage_app(*r.app) != *r.app) {
      fail("a total without a normal app name", r.app.value_or("(none)"));
    }
    if (r.seconds < 1 || r.visits < 0 || static_cast<std::size_t>(r.visits) > lines) {
      fail("a total out of bounds", plenfold::usage_record_line(r));
    }
    if (r.at > kNow + plenfold::kUsageFutureSlackMs || r.at < kNow - plenfold::kUsageMaxAgeMs) {
      fail("a total out of time", plenfold::usage_record_line(r));
    }
    if (plenfold::parse_usage_record_line(plenfold::usage_record_line(r)) != r) {
      fail("a total does not read back", plenfold::usage_record_line(r));
    }
  }
  return 0;
}
