#pragma once
// Crash records: the short, privacy-reduced records of failures kept in "crashes.jsonl",
// their cleaning, fingerprints, duplicate and grouping rules, and the three operations the
// launcher's commands run on the file. Everything read back is validated again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/presentation.hpp"
#include "core/result.hpp"

namespace plenfold {

inline constexpr std::string_view kCrashFile = "crashes.jsonl";
inline constexpr std::size_t kCrashFileCap = 65'536;     // bytes; larger drops new records
inline constexpr std::size_t kMaxCrashRecords = 20;
inline constexpr std::size_t kCrashReadBytes = 1u << 20;  // a larger file is not ours
inline constexpr std::size_t kMaxCrashFrames = 32;
inline constexpr std::size_t kFingerprintFrames = 4;
inline constexpr std::int64_t kMaxCrashCount = 9999;
inline constexpr std::int64_t kCrashDuplicateMs = 15'000;
inline constexpr std::int64_t kCrashGroupMs = 86'400'000;
inline constexpr std::int64_t kCrashFutureMs = 86'400'000;
inline constexpr std::int64_t kCrashMaxAgeMs = 2'592'000'000;

struct CrashFrame {
  std::optional<std::string> function;
  std::optional<std::string> module;
  std::optional<std::int64_t> line;
  std::optional<std::uint64_t> offset;
  bool operator==(const CrashFrame&) const = default;
};

struct CrashRecord {
  std::string id;
  std::int64_t at = 0;
  std::string kind;
  std::optional<std::string> what;
  std::optional<std::string> version;
  std::optional<std::string> os;
  std::string process = "main";
  std::optional<std::string> app;
  std::optional<bool> foreground;
  std::vector<CrashFrame> frames;
  std::int64_t count = 1;
  bool operator==(const CrashRecord&) const = default;
};

// The eight kinds a record may have.
bool is_crash_kind(std::string_view kind);
// 1 to 96 bytes, an ASCII letter first, then letters, digits, ".", "_", "$" and "-".
bool is_crash_what(std::string_view what);
// The first 160 characters of a function name if they pass the frame's rule.
std::optional<std::string> clean_frame_function(std::string_view function);
// The last component of a module path if it passes the frame's rule.
std::optional<std::string> clean_frame_module(std::string_view module);
// From the first digit on, digits and "." only, at most 20 characters, no trailing ".".
std::optional<std::string> clean_version(std::string_view version);
// "u-..." and "build" give "build", a slug stays, anything else gives nothing.
std::optional<std::string> clean_crash_app(std::string_view app);
// The app a window label stands for: the label of an app window, the slug after "_tool-",
// "launcher" for other labels beginning with "_".
std::string crash_app_of_label(std::string_view label);

std::string crash_fingerprint(const CrashRecord& r);
// 16 hexadecimal digits of the FNV-1a hash of at + "|" + fingerprint.
std::string crash_record_id(const CrashRecord& r);

// One line of the file (without its newline): members in their fixed order, absent ones
// left out, "frames" only when there are some, "count" only when over 1.
std::string crash_record_line(const CrashRecord& r);
// A JSON object, or an array of the members in their order. "at" and "kind" must be an
// integer and a string; other members of the wrong type are left out.
std::optional<CrashRecord> parse_crash_line(std::string_view line);
// Drops a record of an unknown kind or an "at" of 0, more than a day ahead of now or more
// than 30 days before it; cleans every other member and recomputes the id.
std::optional<CrashRecord> clean_crash_record(CrashRecord r, std::int64_t now_unix_ms);

// Sorts by time, drops duplicates within 15 s, merges equal failures within a day and keeps
// the last 20. The records must be clean.
std::vector<CrashRecord> compact_crash_records(std::vector<CrashRecord> records);
// Every line of the file's text parsed, cleaned and compacted.
std::vector<CrashRecord> read_crash_text(std::string_view text, std::int64_t now_unix_ms);

// Appends one record to the file in one write and flushes it, unless the file is already
// over 64 KiB. Failures are ignored (the answer is for tests).
bool append_crash_record(const std::filesystem::path& crash_file, const CrashRecord& r);

// A webview content process failed in the window with this label.
CrashRecord web_process_record(std::string_view label, bool foreground, std::int64_t now_unix_ms,
                               std::string_view version);

// The app lookup of the host: the app record of a slug, if the host knows one.
using CrashAppLookup = std::function<std::optional<AppRecord>(std::string_view slug)>;

// Reads and compacts the file, writes the result back, and answers the records with
// "fingerprint" and "count", each record's app kept only when it is "build", "launcher" or
// an app that cannot be installed from the web.
Result<json> crash_records(const std::filesystem::path& data_dir, std::int64_t now_unix_ms,
                           const CrashAppLookup& find_app);
Status crash_done(const std::filesystem::path& data_dir, const std::vector<std::string>& ids,
                  std::int64_t now_unix_ms);
Status crash_clear(const std::filesystem::path& data_dir);

}  // namespace plenfold
