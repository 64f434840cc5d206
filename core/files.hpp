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

// Creates the parent directories, writes all bytes to a temporary file of its own beside the
// path, flushes, then renames that file over the path. The temporary name is the path with its
// extension replaced by "tmp", with the process id and a counter put before the "tmp"
// ("grants.4242-7.tmp"), created exclusively and without following a link: two writers never
// share one, and nothing placed at a temporary name is written through. On failure the error
// is the I/O error's text, the temporary file is gone and the old file is untouched.
Status write_atomically(const std::filesystem::path& path, std::string_view bytes);

// Whether a read may follow a symbolic link at the last component of the path. Records in the
// data directory never do; files of the system or of the person's own configuration may.
enum class Links { kRefuse, kFollow };

// Reads a whole regular file of at most `max_bytes`; a larger file is an error, not a
// truncation, and so is anything but a regular file.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = 64u << 20,
                              Links links = Links::kRefuse);

// Moves aside what sits at a record's path and cannot be a record (a symbolic link, a
// directory, a FIFO, a file over its size bound or one that cannot be read): it is renamed to
// the same name with ".bad" added (".bad-2", ".bad-3"... when that name is taken), so the
// record starts over without losing what was there, and the rename is said on stderr with
// `why`. A missing path is no error.
Status set_aside(const std::filesystem::path& path, std::string_view why);

// Reads a whole record file of at most `max_bytes`: a missing file is empty text, and
// anything read_file refuses is set aside and reads as empty. Fails only when setting it aside
// fails, with that error.
Result<std::string> read_record(const std::filesystem::path& path, std::size_t max_bytes);

// Sets aside what sits at the path when it is not a regular file of at most `max_bytes` (a
// link, a directory, a FIFO...), as start-up does for the record files so that appends work
// again at once. A missing path is no error.
Status set_aside_if_unusable(const std::filesystem::path& path, std::size_t max_bytes);

// Removes temporary files that killed runs of write_atomically left beside `path`.
void remove_leftover_temporaries(const std::filesystem::path& path);

// Appends one line (a newline is added) in a single write, creating the file 0600; an
// existing path must be a regular file, not a link.
Status append_line(const std::filesystem::path& path, std::string_view line);

}  // namespace plenfold
