#pragma once
// The record files of the data directory (the usage log and the crash records): opened
// without following symbolic links and only when they are regular files, appended one line
// per write under a size cap, replaced through a temporary file and a rename.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace plenfold::record_file {

// The whole file; a missing file reads as empty text. What is no record file (a symbolic
// link, not a regular file, larger than max_bytes, unreadable) is set aside under another name
// (said on stderr) and reads as empty, so the records start over instead of failing for ever;
// the error is that of setting it aside.
Result<std::string> read_or_empty(const std::filesystem::path& path, std::size_t max_bytes);

// Calls `take` with each line of `text` (without its newline). A line that `take` refuses
// (answers false) may be a torn line with a whole record glued after it: it is offered again
// from the last place where `head` (how each written record begins) occurs after its start.
template <class F>
void for_each_line(std::string_view text, std::string_view head, F&& take) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (!take(line) && !head.empty()) {
      const std::size_t at = line.rfind(head);
      if (at != std::string_view::npos && at > 0) (void)take(line.substr(at));
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

enum class Appended { kWritten, kTooLarge, kFailed };

// Appends `line` (which ends with its newline) in one write, creating the file 0600, unless
// the file is already larger than `cap` bytes. With `flush` the data reaches the disk before
// the file is closed. A file that ends in a torn line gets a newline first, so the new record
// starts a line of its own; a write that fails part-way (a full disk) cuts the file back to
// its last whole line.
Appended append_capped(const std::filesystem::path& path, std::string_view line, std::size_t cap, bool flush);

// Cuts the open file back to the end of its last whole line (to nothing when it has none).
// Only async-signal-safe calls: crash capture uses it in its signal handler.
bool cut_to_last_line(int fd);

// Writes `bytes` to `tmp`, flushes it, renames it over `path` and flushes the directory.
// Whatever is at `tmp` (a leftover, a link, a hard link to another file) is removed first and
// the file is created exclusively, so nothing is written through it. On failure the error is
// the I/O error's text, `path` is untouched and `tmp` removed.
Status replace(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view bytes);

// Deletes the file; a missing file is no error.
Status remove_if_present(const std::filesystem::path& path);

// Cuts the file to nothing (a regular file only, never through a link); a missing file is no
// error.
Status empty_if_present(const std::filesystem::path& path);

}  // namespace plenfold::record_file
