#include "core/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/files.hpp"
#include "core/kill_point.hpp"

namespace plenfold::record_file {

namespace fs = std::filesystem;

namespace {

std::string errno_text(const char* what, const fs::path& p, int err) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

// Opens without following a symbolic link in the last component and without blocking on
// a FIFO; anything but a regular file is refused (ELOOP, ENXIO or EINVAL in errno).
int open_regular(const fs::path& path, int flags, struct stat& st) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<std::string> read_or_empty(const fs::path& path, std::size_t max_bytes) {
  // The same bounded read as every record file: no link followed, regular files only.
  return read_record(path, max_bytes);
}

bool cut_to_last_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  off_t end = st.st_size;
  char buf[512];
  while (end > 0) {
    const off_t from = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
    const ssize_t n = ::pread(fd, buf, static_cast<std::size_t>(end - from), from);
    if (n < 0 && errno == EINTR) continue;
    if (n != end - from) return false;
    for (ssize_t i = n; i > 0; --i) {
      if (buf[i - 1] == '\n') return ::ftruncate(fd, from + i) == 0;
    }
    end = from;
  }
  return ::ftruncate(fd, 0) == 0;
}

Appended append_capped(const fs::path& path, std::string_view line, std::size_t cap, bool flush) {
  struct stat st {};
  PLENFOLD_KILL_POINT("append: open");
  const int fd = open_regular(path, O_RDWR | O_APPEND | O_CREAT, st);  // read: the last line is looked at
  if (fd < 0) return Appended::kFailed;
  // The size is taken from the open file, so a file replaced in between is not measured.
  if (static_cast<std::uintmax_t>(st.st_size) > cap) {
    ::close(fd);
    return Appended::kTooLarge;
  }
  // A torn last line (a write cut short earlier) gets its newline, so this record is not
  // glued to it.
  std::string whole;
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
  if (last != '\n') {
    whole.reserve(line.size() + 1);
    whole.push_back('\n');
    whole.append(line);
    line = whole;
  }
  PLENFOLD_KILL_POINT("append: write");
  bool ok = write_all(fd, line);
  PLENFOLD_KILL_POINT("append: written");
  // Part of the line may have reached the file (a full disk): it goes again, so the next
  // record starts on a line of its own.
  if (!ok) (void)cut_to_last_line(fd);
  if (ok && flush) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok ? Appended::kWritten : Appended::kFailed;
}

Status replace(const fs::path& path, const fs::path& tmp, std::string_view bytes) {
  struct stat st {};
  // A leftover temporary file of an interrupted run, or anything placed there, goes first;
  // the new one is created exclusively, so neither a link nor a second name of another file
  // (a hard link) is written through.
  PLENFOLD_KILL_POINT("replace: create");
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT && errno != EISDIR) {
    return fail(errno_text("could not remove", tmp, errno));
  }
  const int fd = open_regular(tmp, O_WRONLY | O_CREAT | O_EXCL, st);
  if (fd < 0) return fail(errno_text("could not create", tmp, errno));
  std::string err;
  if (!write_all(fd, bytes)) err = errno_text("could not write", tmp, errno);
  PLENFOLD_KILL_POINT("replace: written");
  if (err.empty() && ::fsync(fd) != 0) err = errno_text("could not flush", tmp, errno);
  if (::close(fd) != 0 && err.empty()) err = errno_text("could not close", tmp, errno);
  if (!err.empty()) {
    ::unlink(tmp.c_str());
    return fail(err);
  }
  PLENFOLD_KILL_POINT("replace: rename");
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno_text("could not replace", path, errno);
    ::unlink(tmp.c_str());
    return fail(err);
  }
  PLENFOLD_KILL_POINT("replace: renamed");
  // The rename itself reaches the disk with the directory.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Status remove_if_present(const fs::path& path) {
  PLENFOLD_KILL_POINT("remove");
  if (const int injected = PLENFOLD_FAULT_POINT(path.filename().c_str())) {
    return fail(errno_text("could not delete", path, injected));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text("could not delete", path, errno));
  PLENFOLD_KILL_POINT("removed");
  return {};
}

Status empty_if_present(const fs::path& path) {
  struct stat st {};
  const int fd = open_regular(path, O_WRONLY | O_TRUNC, st);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return fail(errno_text("could not empty", path, errno));
  }
  const bool ok = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) return fail(errno_text("could not flush", path, err));
  return {};
}

}  // namespace plenfold::record_file
