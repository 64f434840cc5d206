#pragma once
// Files in the per-user data directory: owner-only directory, 0600 files, whole-file
// records replaced atomically, JSON-lines records appended one line per write.
//
// Record files are opened without following a symbolic link and without blocking, and only
// regular files are accepted: a FIFO or a device in place of a record is an error at once,
// not a read that waits forever.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace plenfold {

// Judges what lstat says about an existing directory that should be private to `me`: it must
// be a directory (not a symbolic link or a file), owned by `me`, and writable by nobody else.
// `mode` is st_mode, type bits included.
Status judge_private_dir(const std::filesystem::path& dir, unsigned mode, unsigned owner, unsigned me);

// Creates the directory (and its parents) owner-only (0700). An existing directory is
// checked with judge_private_dir against the effective user; the error names the fault.
Status ensure_private_dir(const std::filesystem::path& dir);

// Creates the parent directories, writes all bytes to the same path with its extension
// replaced by "tmp", flushes, then renames that file over the path. A leftover temporary file
// (a killed run's, or a link someone placed there) is removed first and the new one is created
// exclusively, so the write never follows a link. On failure the error is the I/O error's text
// and the old file is untouched.
Status write_atomically(const std::filesystem::path& path, std::string_view bytes);

// Whether a read may follow a symbolic link at the last component of the path. Records in the
// data directory never do; files of the system or of the person's own configuration may.
enum class Links { kRefuse, kFollow };

// Reads a whole regular file of at most `max_bytes`; a larger file is an error, not a
// truncation, and so is anything but a regular file.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = 64u << 20,
                              Links links = Links::kRefuse);

// Appends one line (a newline is added) in a single write, creating the file 0600; an
// existing path must be a regular file, not a link.
Status append_line(const std::filesystem::path& path, std::string_view line);

}  // namespace plenfold
