// Fuzzes the reader of "crashes.jsonl": any line is refused or read, a cleaned record writes
// back and reads back as itself, and a file read, compacted and written again reads back
// as the same records within the limits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/crash.hpp"

namespace {

constexpr std::int64_t kNow = 1767268800000;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto parsed = plenfold::parse_crash_line(text)) {
    if (auto clean = plenfold::clean_crash_record(*parsed, kNow)) {
      const std::string line = plenfold::crash_record_line(*clean);
      if (line.find('\n') != std::string::npos) fail("a record spans lines", line);
      auto back = plenfold::parse_crash_line(line);
      if (!back) fail("a clean record does not parse", line);
      auto again = plenfold::clean_crash_record(*back, kNow);
      if (!again || *again != *clean) fail("a clean record changes when read back", line);
      if (clean->id != plenfold::crash_record_id(*clean)) fail("a stale id", line);
    }
  }

  const auto records = plenfold::read_crash_text(text, kNow);
  if (records.size() > plenfold::kMaxCrashRecords) fail("too many records", std::to_string(records.size()));
  std::string written;
  for (const auto& r : records) {
    if (r.count < 1 || r.count > plenfold::kMaxCrashCount) fail("a count out of bounds", plenfold::crash_record_line(r));
    if (r.frames.size() > plenfold::kMaxCrashFrames) fail("too many frames", plenfold::crash_record_line(r));
    written += plenfold::crash_record_line(r) + "\n";
  }
  if (plenfold::read_crash_text(written, kNow) != records) fail("compacted records change when read back", written);
  return 0;
}
