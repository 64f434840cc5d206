#pragma once
// Files in the per-user data directory: owner-only directory, 0600 files, whole-file
// records replaced atomically, JSON-lines records appended one line per write.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace plenfold {

// Creates the directory (and its parents) owner-only (0700).
Status ensure_private_dir(const std::filesystem::path& dir);

// Creates the parent directories, writes all bytes to the same path with its extension
// replaced by "tmp", flushes, then renames that file over the path. On failure the error is
// the I/O error's text and the old file is untouched.
Status write_atomically(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file of at most `max_bytes`; a larger file is an error, not a truncation.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = 64u << 20);

// Appends one line (a newline is added) in a single write, creating the file 0600.
Status append_line(const std::filesystem::path& path, std::string_view line);

}  // namespace plenfold
