/*
 * Keeps the per-user record files. Before any write, directories are checked or made owner-only.
 * Whole records go to an exclusively created temporary beside the path, which is flushed and then
 * renamed over it; JSON-lines records grow by appends. Reads and appends go through open_record,
 * which refuses links when asked, never waits on a FIFO and accepts only regular files. Records
 * that cannot be read are renamed aside with a .bad suffix so the record starts over, and
 * remove_leftover_temporaries clears temporaries by the same name pattern that
 * fresh_temporary_name produces.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/diag.hpp"
#include "core/kill_point.hpp"

namespace plenfold {

namespace fs = std::filesystem;

namespace {
// Reads errno, so it must run before any later system call, such as the clean-up unlink, can
// change it.
std::string errno_text(const std::string& what, const fs::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

// Loops because write may take only part of the bytes; an interrupted call (EINTR) is retried, and
// any other error ends the write with the path named.
Status write_all(int fd, std::string_view bytes, const fs::path& p) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("could not write", p));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Opens a record file without following a link at its last component and without waiting
// for a writer or reader (a FIFO), then accepts only a regular file. -1 with `error` set
// otherwise.
int open_record(const fs::path& path, int flags, Links links, std::string& error) {
  // With O_NOFOLLOW, a link at the last component makes open fail with ELOOP, which is turned into
  // the plainer link message below.
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  // O_NONBLOCK keeps a FIFO's open from waiting for the other end; the 0600 mode only matters when
  // O_CREAT is in flags.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = (errno == ELOOP && links == Links::kRefuse) ? path.string() + " is a symbolic link"
                                                        : errno_text("could not open", path);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno_text("could not inspect", path);
    ::close(fd);
    return -1;
  }
  // Checked on the open descriptor, so the kind judged is the kind that is then read or written.
  if (!S_ISREG(st.st_mode)) {
    error = path.string() + " is not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

// The link test comes first because the mode comes from lstat; only group or other write bits
// fail, so 0755 and 0500 pass while 0770, 0702 and 01777 do not.
Status judge_private_dir(const fs::path& dir, unsigned mode, unsigned owner, unsigned me) {
  if (S_ISLNK(mode)) return fail(dir.string() + " is a symbolic link, not a directory of its own");
  if (!S_ISDIR(mode)) return fail(dir.string() + " is not a directory");
  if (owner != me) return fail(dir.string() + " belongs to another user");
  if (mode & (S_IWGRP | S_IWOTH)) return fail(dir.string() + " is writable by other users");
  return {};
}

Status ensure_private_dir(const fs::path& dir) {
  struct stat st {};
  // An existing path, even a link or a file, is judged and never created over.
  if (::lstat(dir.c_str(), &st) == 0) return judge_private_dir(dir, st.st_mode, st.st_uid, ::geteuid());
  if (errno != ENOENT) return fail(errno_text("could not inspect", dir));
  std::error_code ec;
  // Only the last component gets 0700 from mkdir below; missing parents come from
  // create_directories with its default mode.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (!fs::is_directory(dir.parent_path(), ec)) {
      fs::create_directories(dir.parent_path(), ec);
      if (ec) return fail("could not create " + dir.parent_path().string() + ": " + ec.message());
    }
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return fail(errno_text("could not create", dir));
  // Made by someone else in the meantime: judged like any existing directory.
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno_text("could not inspect", dir));
  return judge_private_dir(dir, st.st_mode, st.st_uid, ::geteuid());
}

namespace {

// Shared by every thread of the process, so two concurrent writers never draw the same number; the
// pid in the name keeps processes apart.
std::atomic<unsigned long> g_temporary_counter{0};

// "<stem>.<pid>-<n>.tmp" beside the path.
fs::path fresh_temporary_name(const fs::path& path) {
  // replace_extension adds the dot: "grants.json" becomes "grants.4242-7.tmp" and "handoff"
  // becomes "handoff.4242-7.tmp".
  fs::path tmp = path;
  tmp.replace_extension(std::to_string(::getpid()) + "-" + std::to_string(++g_temporary_counter) + ".tmp");
  return tmp;
}

// Whether `name` is one of the temporary names of the record called `record`.
bool is_temporary_of(std::string_view name, const fs::path& record) {
  const std::string stem = record.stem().string() + ".";
  // Example for record "reminders.json": "reminders.77-3.tmp" leaves the middle "77-3", which
  // passes; "reminders.x-3.tmp" leaves "x-3" and fails on the letter.
  if (name.size() <= stem.size() + 4 || name.substr(0, stem.size()) != stem) return false;
  if (name.substr(name.size() - 4) != ".tmp") return false;
  const std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - 4);
  const std::size_t dash = middle.find('-');
  // A dash must have digits on both sides; a second dash fails the digit loop below, because find
  // returns only the first one.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == middle.size()) return false;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    if (i != dash && (middle[i] < '0' || middle[i] > '9')) return false;
  }
  return true;
}

}  // namespace

Status write_atomically(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto st = ensure_private_dir(path.parent_path()); !st) return st;
  }
  // A name of this writer's own, created exclusively: a leftover or a link placed at some
  // temporary name is never opened, and the counter moves on past a taken name.
  fs::path tmp;
  int fd = -1;
  PLENFOLD_KILL_POINT("atomic: create");
  // Up to 8 names are tried; only EEXIST moves on to the next counter value, and any other open
  // error stops at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = fresh_temporary_name(path);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(errno_text("could not create", tmp));
  PLENFOLD_KILL_POINT("atomic: write");
  Status st = write_all(fd, bytes, tmp);
  PLENFOLD_KILL_POINT("atomic: written");
  // fsync runs only if every byte was written, so the data is on disk before the rename makes it
  // the record.
  if (st && ::fsync(fd) != 0) st = fail(errno_text("could not flush", tmp));
  // A close error is kept only when nothing failed earlier, so the first error is the one
  // reported.
  if (::close(fd) != 0 && st) st = fail(errno_text("could not close", tmp));
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  PLENFOLD_KILL_POINT("atomic: rename");
  // rename replaces the name at the path in one step: a link or FIFO there is replaced, not
  // written through, while a non-empty directory there makes it fail and the old content stays.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string err = errno_text("could not replace", path);
    ::unlink(tmp.c_str());
    return fail(err);
  }
  PLENFOLD_KILL_POINT("atomic: renamed");
  return {};
}

void remove_leftover_temporaries(const fs::path& path) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  fs::path old = path;
  old.replace_extension("tmp");  // the single temporary name of earlier versions
  (void)::unlink(old.c_str());
  // An error opening or walking the directory ends the clean-up quietly, since it reports nothing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // unlink removes a link or a file itself, never what a link names; a directory stays.
    if (is_temporary_of(it->path().filename().string(), path)) (void)::unlink(it->path().c_str());
  }
}

Status set_aside(const fs::path& path, std::string_view why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(errno_text("could not inspect", path));
  }
  // For "grants.json" the names tried are "grants.json.bad", then "grants.json.bad-2", up to
  // "grants.json.bad-100".
  for (int n = 1; n <= 100; ++n) {
    fs::path aside = path;
    aside += n == 1 ? std::string(".bad") : ".bad-" + std::to_string(n);
    struct stat taken {};
    // A name is skipped when lstat finds anything there, a link included, or cannot say.
    if (::lstat(aside.c_str(), &taken) == 0 || errno != ENOENT) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      // These errors mean the name was taken after the check, so the next name is tried instead of
      // failing.
      if (errno == EEXIST || errno == ENOTEMPTY || errno == EISDIR || errno == ENOTDIR) continue;
      return fail(errno_text("could not set aside", path));
    }
    diagnostic(DiagSource::kHost, "set aside " + path.string() + " as " + aside.filename().string() + ": " +
                                      std::string(why));
    return {};
  }
  return fail("could not set aside " + path.string() + ": every name beside it is taken");
}

Status set_aside_if_unusable(const fs::path& path, std::size_t max_bytes) {
  struct stat st {};
  // Any lstat error other than a missing path sets the entry aside with errno's text as the
  // reason.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Status{} : set_aside(path, std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return set_aside(path, "it is a symbolic link");
  if (!S_ISREG(st.st_mode)) return set_aside(path, "it is not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return set_aside(path, "it is larger than " + std::to_string(max_bytes) + " bytes");
  }
  return {};
}

Result<std::string> read_record(const fs::path& path, std::size_t max_bytes) {
  struct stat st {};
  // Only a missing path reads as empty without trying; any other lstat failure still goes to
  // read_file, whose error becomes the reason for setting aside.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  auto text = read_file(path, max_bytes);
  if (text) return text;
  if (auto aside = set_aside(path, text.error()); !aside) return fail(aside.error());
  return std::string();
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes, Links links) {
  std::string error;
  const int fd = open_record(path, O_RDONLY, links, error);
  if (fd < 0) return fail(error);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string err = errno_text("could not read", path);
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    // Checked before appending, so out never grows past max_bytes: with a bound of 4, a first read
    // of 16 bytes fails at once.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status append_line(const fs::path& path, std::string_view line) {
  if (path.has_parent_path()) {
    if (auto st = ensure_private_dir(path.parent_path()); !st) return st;
  }
  // Line and newline go to write_all as one buffer, and O_APPEND puts each write at the current
  // end of the file.
  std::string whole(line);
  whole.push_back('\n');
  std::string error;
  const int fd = open_record(path, O_WRONLY | O_CREAT | O_APPEND, Links::kRefuse, error);
  if (fd < 0) return fail(error);
  Status st = write_all(fd, whole, path);
  if (::close(fd) != 0 && st) st = fail(errno_text("could not close", path));
  return st;
}

}  // namespace plenfold
