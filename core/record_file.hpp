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

// The whole file; a missing file reads as empty text. Refuses a file that is a symbolic
// link, not a regular file, or larger than max_bytes.
Result<std::string> read_or_empty(const std::filesystem::path& path, std::size_t max_bytes);

enum class Appended { kWritten, kTooLarge, kFailed };

// Appends `line` (which ends with its newline) in one write, creating the file 0600, unless
// the file is already larger than `cap` bytes. With `flush` the data reaches the disk before
// the file is closed.
Appended append_capped(const std::filesystem::path& path, std::string_view line, std::size_t cap, bool flush);

// Writes `bytes` to `tmp`, flushes it, renames it over `path` and flushes the directory.
// On failure the error is the I/O error's text, `path` is untouched and `tmp` removed.
Status replace(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view bytes);

// Deletes the file; a missing file is no error.
Status remove_if_present(const std::filesystem::path& path);

}  // namespace plenfold::record_file
