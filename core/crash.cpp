/*
 * Crash records move through one path: text lines are parsed as an object or a positional array,
 * cleaned against the current time, and compacted. Compaction drops near-duplicates, merges equal
 * fingerprints within a day and keeps the newest twenty. The listing and dismissal commands each
 * read the file through that path and write the compacted result back, so what is on disk shrinks
 * to what was answered. A record's id is recomputed from its cleaned time and fingerprint and is
 * never taken from the file. Dismissal matches on that recomputed id.
 */
#include "core/crash.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>

#include "core/hash.hpp"
#include "core/files.hpp"
#include "core/record_file.hpp"
#include "core/slug.hpp"

namespace plenfold {

namespace fs = std::filesystem;

namespace {

// The full int64 range is passed to int_in_range for "at" and frame lines, so the only bound is
// what an int64 can hold.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
// Apart from ASCII letters and digits, these are the only bytes a kept function name may hold. The
// space lets a demangled name such as "ns::f(int, char)" pass.
constexpr std::string_view kFunctionPunctuation = "_$.:<>&*~, ()[]{}#=+-";
constexpr std::string_view kKinds[] = {"panic", "crash", "native_crash", "anr",
                                       "low_memory", "init_failure", "web_process", "hang"};
// Names by position: parse_crash_line looks up an object line by these names and an array line by
// these indices, so this order is the array form's order.
constexpr std::string_view kMembers[] = {"id",      "at",  "kind",       "what",   "version", "os",
                                         "process", "app", "foreground", "frames", "count"};

// Plain ASCII range tests, so the result does not depend on the locale as std::isalnum would.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An absent member or one of another type gives nullopt, so a wrong-typed member is just left out
// rather than failing the line.
std::optional<std::string> string_member(const json* v) {
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// A frame that is not an object comes back with every member empty. clean_crash_record later
// erases it, since it has neither function nor module.
CrashFrame parse_frame(const json& f) {
  CrashFrame out;
  if (!f.is_object()) return out;
  auto member = [&](const char* name) -> const json* {
    auto it = f.find(name);
    return it == f.end() ? nullptr : &*it;
  };
  out.function = string_member(member("function"));
  out.module = string_member(member("module"));
  if (const json* line = member("line")) out.line = int_in_range(*line, kInt64Min, kInt64Max);
  if (const json* offset = member("offset")) out.offset = uint_in_range(*offset, 0);
  return out;
}

// 24 bytes hold the 16 hexadecimal digits of any uint64 plus the terminating NUL.
std::string hex_lower(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Whether a and b lie at most ms apart, in either order; for example, within(1000, 15500, 15000)
// holds because the gap is 14500.
bool within(std::int64_t a, std::int64_t b, std::int64_t ms) { return (a > b ? a - b : b - a) <= ms; }

// An empty list removes the file instead of leaving an empty one. Otherwise the whole text is
// handed to record_file::replace with "crashes.tmp" beside it as the temporary path.
Status write_crash_file(const fs::path& dir, const std::vector<CrashRecord>& records) {
  const fs::path path = dir / kCrashFile;
  if (records.empty()) return record_file::remove_if_present(path);
  std::string text;
  for (const auto& r : records) {
    text += crash_record_line(r);
    text.push_back('\n');
  }
  return record_file::replace(path, dir / "crashes.tmp", text);
}

// A read error is passed on unchanged; the text is parsed, cleaned against now and compacted by
// read_crash_text.
Result<std::vector<CrashRecord>> read_crash_file(const fs::path& dir, std::int64_t now) {
  auto text = record_file::read_or_empty(dir / kCrashFile, kCrashReadBytes);
  if (!text) return fail(text.error());
  return read_crash_text(*text, now);
}

}  // namespace

// --- fields --------------------------------------------------------------------------------

bool is_crash_kind(std::string_view kind) {
  return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

bool is_crash_what(std::string_view what) {
  if (what.empty() || what.size() > 96 || !ascii_alpha(what[0])) return false;
  return std::all_of(what.begin(), what.end(),
                     [](char c) { return ascii_alnum(c) || c == '.' || c == '_' || c == '$' || c == '-'; });
}

std::optional<std::string> clean_frame_function(std::string_view function) {
  // Any byte outside ASCII fails the rule, and a non-ASCII byte among the first 160 bytes
  // lies among the first 160 characters; so 160 bytes of ASCII are those characters.
  const std::string_view head = function.substr(0, 160);
  // An empty name gives nothing; a longer name is cut to its first 160 bytes rather than rejected.
  if (head.empty()) return std::nullopt;
  const bool ok = std::all_of(head.begin(), head.end(), [](char c) {
    return ascii_alnum(c) || kFunctionPunctuation.find(c) != std::string_view::npos;
  });
  if (!ok) return std::nullopt;
  return std::string(head);
}

std::optional<std::string> clean_frame_module(std::string_view module) {
  // Everything up to the last "/", "\\" or "!" is dropped, so no directory is kept. For example,
  // "/usr/lib/libfoo.so.1" gives "libfoo.so.1", while a path ending in "/" leaves an empty last
  // part and gives nothing.
  const std::size_t cut = module.find_last_of("/\\!");
  const std::string_view last = cut == std::string_view::npos ? module : module.substr(cut + 1);
  if (last.empty() || last.size() > 80) return std::nullopt;
  const bool ok = std::all_of(last.begin(), last.end(),
                              [](char c) { return ascii_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; });
  if (!ok) return std::nullopt;
  return std::string(last);
}

std::optional<std::string> clean_version(std::string_view version) {
  // Example: "v1.2.3-beta" starts at index 1 and stops at "-", giving "1.2.3"; "12." gives "12"
  // once the trailing dot is popped; a string with no digit gives nothing.
  const std::size_t first = version.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = first; i < version.size() && out.size() < 20; ++i) {
    const char c = version[i];
    if ((c < '0' || c > '9') && c != '.') break;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> clean_crash_app(std::string_view app) {
  // Any "u-..." value collapses to "build", so that name is never kept.
  if (app.substr(0, 2) == "u-" || app == "build") return std::string("build");
  if (is_app_slug(app)) return std::string(app);
  return std::nullopt;
}

std::string crash_app_of_label(std::string_view label) {
  constexpr std::string_view kTool = "_tool-";
  // The "_tool-" test comes first, so "_tool-notes" gives "notes" while "_main" gives "launcher"
  // and "notes" stays as it is.
  if (label.substr(0, kTool.size()) == kTool) return std::string(label.substr(kTool.size()));
  if (label.substr(0, 1) == "_") return "launcher";
  return std::string(label);
}

// Built from kind, process, what, the app (only when there are no frames) and the first four
// frames. Each frame is its function, or else its module plus "+" and the hex offset. Time and
// count are left out, so equal failures at different times match. For example, a frameless "crash"
// in "main" for app "notes" gives "crash|main||notes|".
std::string crash_fingerprint(const CrashRecord& r) {
  std::string frames;
  const std::size_t n = std::min(r.frames.size(), kFingerprintFrames);
  for (std::size_t i = 0; i < n; ++i) {
    const CrashFrame& f = r.frames[i];
    if (i > 0) frames.push_back('|');
    if (f.function) {
      frames += *f.function;
    } else {
      frames += f.module.value_or("") + "+" + hex_lower(f.offset.value_or(0));
    }
  }
  const std::string x = r.frames.empty() ? r.app.value_or("") : std::string();
  return r.kind + "|" + r.process + "|" + r.what.value_or("") + "|" + x + "|" + frames;
}

std::string crash_record_id(const CrashRecord& r) {
  // Because "at" is hashed in, the same failure at two times gets two ids but one fingerprint. A
  // record read twice, with the same time and fingerprint, gets the same id.
  return hex16(fnv1a64(std::to_string(r.at) + "|" + crash_fingerprint(r)));
}

// --- lines ---------------------------------------------------------------------------------

std::string crash_record_line(const CrashRecord& r) {
  // ordered_json keeps insertion order, so members are written in the kMembers order that the
  // array form of parse_crash_line relies on.
  ordered_json o;
  o["id"] = r.id;
  o["at"] = r.at;
  o["kind"] = r.kind;
  if (r.what) o["what"] = *r.what;
  if (r.version) o["version"] = *r.version;
  if (r.os) o["os"] = *r.os;
  o["process"] = r.process;
  if (r.app) o["app"] = *r.app;
  if (r.foreground) o["foreground"] = *r.foreground;
  if (!r.frames.empty()) {
    ordered_json frames = ordered_json::array();
    for (const auto& f : r.frames) {
      ordered_json fo = ordered_json::object();
      if (f.function) fo["function"] = *f.function;
      if (f.module) fo["module"] = *f.module;
      if (f.line) fo["line"] = *f.line;
      if (f.offset) fo["offset"] = *f.offset;
      frames.push_back(std::move(fo));
    }
    o["frames"] = std::move(frames);
  }
  // A count of 1 is left out; parse_crash_line defaults a missing count to 1.
  if (r.count > 1) o["count"] = r.count;
  return to_compact(o);
}

std::optional<CrashRecord> parse_crash_line(std::string_view line) {
  auto parsed = parse_strict(line, StrictOptions{8, true});
  if (!parsed) return std::nullopt;
  const json& v = *parsed;
  if (!v.is_object() && !v.is_array()) return std::nullopt;
  auto member = [&](std::size_t i) -> const json* {
    if (v.is_array()) return i < v.size() ? &v[i] : nullptr;
    auto it = v.find(kMembers[i]);
    return it == v.end() ? nullptr : &*it;
  };
  CrashRecord r;
  const json* at = member(1);
  const json* kind = member(2);
  // Only "at" and "kind" are required; a missing id or process reads as "", and clean_crash_record
  // turns a process of "" into "other".
  if (!at || !kind || !kind->is_string()) return std::nullopt;
  auto at_value = int_in_range(*at, kInt64Min, kInt64Max);
  if (!at_value) return std::nullopt;
  r.at = *at_value;
  r.kind = kind->get<std::string>();
  r.id = string_member(member(0)).value_or("");
  r.what = string_member(member(3));
  r.version = string_member(member(4));
  r.os = string_member(member(5));
  r.process = string_member(member(6)).value_or("");
  r.app = string_member(member(7));
  if (const json* fg = member(8); fg && fg->is_boolean()) r.foreground = fg->get<bool>();
  if (const json* frames = member(9); frames && frames->is_array()) {
    for (const auto& f : *frames) r.frames.push_back(parse_frame(f));
  }
  r.count = 1;
  // An unsigned count is capped at kMaxCrashCount before the cast, so a huge value cannot turn
  // negative. A negative count is taken as is and clamped to 1 by cleaning. A count that is not an
  // integer leaves the default 1.
  if (const json* count = member(10)) {
    if (count->is_number_unsigned()) {
      r.count = static_cast<std::int64_t>(std::min<std::uint64_t>(count->get<std::uint64_t>(), kMaxCrashCount));
    } else if (count->is_number_integer()) {
      r.count = count->get<std::int64_t>();
    }
  }
  return r;
}

std::optional<CrashRecord> clean_crash_record(CrashRecord r, std::int64_t now) {
  // An "at" of 0 is rejected; unix_ms_now in crash capture writes 0 when the clock cannot be read.
  if (!is_crash_kind(r.kind) || r.at == 0 || r.at > now + kCrashFutureMs || r.at < now - kCrashMaxAgeMs) {
    return std::nullopt;
  }
  // A member that fails its rule is dropped, not the whole record.
  if (r.what && !is_crash_what(*r.what)) r.what.reset();
  if (r.version) r.version = clean_version(*r.version);
  if (r.os) r.os = clean_version(*r.os);
  if (r.process != "main" && r.process != "web" && r.process != "other") r.process = "other";
  if (r.app) r.app = clean_crash_app(*r.app);
  // Frames are cut to 32 before cleaning. Frames that lose both function and module are then
  // erased, so fewer than 32 may remain.
  if (r.frames.size() > kMaxCrashFrames) r.frames.resize(kMaxCrashFrames);
  for (auto& f : r.frames) {
    if (f.function) f.function = clean_frame_function(*f.function);
    if (f.module) f.module = clean_frame_module(*f.module);
  }
  std::erase_if(r.frames, [](const CrashFrame& f) { return !f.function && !f.module; });
  r.count = std::clamp<std::int64_t>(r.count, 1, kMaxCrashCount);
  // The id read from the file is discarded; recomputing it from the cleaned time and fingerprint
  // makes equal cleaned records carry equal ids.
  r.id = crash_record_id(r);
  return r;
}

// --- compaction ----------------------------------------------------------------------------

std::vector<CrashRecord> compact_crash_records(std::vector<CrashRecord> records) {
  // A stable sort keeps file order among equal times, so within a group the earliest record is the
  // one others merge into.
  std::stable_sort(records.begin(), records.end(),
                   [](const CrashRecord& a, const CrashRecord& b) { return a.at < b.at; });

  // Duplicates: the same failure seen twice, once by a richer path. The records that cause a
  // drop are never dropped themselves, so the order of the checks does not matter.
  auto is_panic = [](const CrashRecord& r) { return r.kind == "panic"; };
  auto is_framed_crash = [](const CrashRecord& r) { return r.kind == "crash" && !r.frames.empty(); };
  std::vector<bool> drop(records.size(), false);
  // Only a native_crash or a frameless crash can be dropped. It is dropped when a framed crash, or
  // for a native crash also a panic, lies within 15 s. The inner loop also meets the record
  // itself, which never matches, so no record drops itself.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CrashRecord& r = records[i];
    const bool native = r.kind == "native_crash";
    const bool bare_crash = r.kind == "crash" && r.frames.empty();
    if (!native && !bare_crash) continue;
    for (const auto& other : records) {
      if (!within(r.at, other.at, kCrashDuplicateMs)) continue;
      if (is_framed_crash(other) || (native && is_panic(other))) {
        drop[i] = true;
        break;
      }
    }
  }

  std::vector<CrashRecord> kept;
  std::vector<std::string> fingerprints;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (drop[i]) continue;
    CrashRecord& r = records[i];
    std::string fp = crash_fingerprint(r);
    bool merged = false;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      CrashRecord& into = kept[k];
      // Records merge when the fingerprint and app are equal and the record starts within a day of
      // the kept one; since records are sorted, r.at - into.at is never negative.
      if (fingerprints[k] != fp || into.app != r.app || r.at - into.at >= kCrashGroupMs) continue;
      // Equal ids mean the same record read twice, so its count is not added again. Otherwise
      // counts add up to the cap; for example, counts 1 and 3 an hour apart give one record with
      // count 4 at the earlier time.
      if (into.id != r.id) into.count = std::min(kMaxCrashCount, into.count + r.count);
      merged = true;
      break;
    }
    if (!merged) {
      kept.push_back(std::move(r));
      fingerprints.push_back(std::move(fp));
    }
  }
  // The newest twenty are kept; for example, with 25 records the 5 oldest are erased from the
  // front.
  if (kept.size() > kMaxCrashRecords) {
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kMaxCrashRecords));
  }
  return kept;
}

std::vector<CrashRecord> read_crash_text(std::string_view text, std::int64_t now) {
  std::vector<CrashRecord> records;
  // Every written record begins with its id; one glued to a torn line is found by it.
  record_file::for_each_line(text, "{\"id\":", [&](std::string_view line) {
    // A line that fails to parse makes the callback return false. A parsed line that fails
    // cleaning is skipped, and the callback still returns true.
    auto r = parse_crash_line(line);
    if (!r) return false;
    if (auto clean = clean_crash_record(std::move(*r), now)) records.push_back(std::move(*clean));
    return true;
  });
  return compact_crash_records(std::move(records));
}

// --- files ---------------------------------------------------------------------------------

bool append_crash_record(const fs::path& crash_file, const CrashRecord& r) {
  // Only kWritten counts as success; every other Appended outcome gives false.
  return record_file::append_capped(crash_file, crash_record_line(r) + "\n", kCrashFileCap, true) ==
         record_file::Appended::kWritten;
}

CrashRecord web_process_record(std::string_view label, bool foreground, std::int64_t now, std::string_view version) {
  // The id stays empty and the app unchecked; clean_crash_record sets the id and cleans the app
  // when the file is read back.
  CrashRecord r;
  r.at = now;
  r.kind = "web_process";
  if (!version.empty()) r.version = std::string(version);
  r.process = "web";
  r.app = crash_app_of_label(label);
  r.foreground = foreground;
  return r;
}

Result<json> crash_records(const fs::path& data_dir, std::int64_t now, const CrashAppLookup& find_app) {
  auto records = read_crash_file(data_dir, now);
  if (!records) return fail(records.error());
  // The compacted records are written back before answering, so dropped and merged lines are gone
  // from disk after any listing.
  if (auto st = write_crash_file(data_dir, *records); !st) return fail(st.error());
  json out = json::array();
  for (auto& r : *records) {
    // The fingerprint is taken before the app may be reset, so it matches the stored record even
    // when the answer hides the app.
    const std::string fingerprint = crash_fingerprint(r);
    if (r.app && *r.app != "build" && *r.app != "launcher") {
      const auto app = find_app ? find_app(*r.app) : std::nullopt;
      // Without a lookup function, or when the slug is unknown, the app is removed from the
      // answer.
      if (!app || app->web_installable) r.app.reset();
    }
    json o = json::parse(crash_record_line(r));
    // The line leaves out a count of 1, so count is set again here and every answered record
    // carries one.
    o["count"] = r.count;
    o["fingerprint"] = fingerprint;
    out.push_back(std::move(o));
  }
  return out;
}

Status crash_done(const fs::path& data_dir, const std::vector<std::string>& ids, std::int64_t now) {
  auto records = read_crash_file(data_dir, now);
  if (!records) return fail(records.error());
  const std::set<std::string, std::less<>> done(ids.begin(), ids.end());
  // Ids with no record are ignored, and the file is rewritten even when nothing matched, which
  // also stores the compacted records.
  std::erase_if(*records, [&](const CrashRecord& r) { return done.count(r.id) != 0; });
  return write_crash_file(data_dir, *records);
}

Status crash_clear(const fs::path& data_dir) {
  const fs::path path = data_dir / kCrashFile;
  // What cannot be deleted (a directory in the file's place) is set aside, so records start
  // over; only when that fails too does the command fail.
  if (auto st = record_file::remove_if_present(path); !st) {
    if (auto aside = set_aside(path, st.error()); !aside) return st;
  }
  return {};
}

}  // namespace plenfold
