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
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  // The same bounded read as every record file: no link followed, regular files only.
  return read_file(path, max_bytes);
}

Appended append_capped(const fs::path& path, std::string_view line, std::size_t cap, bool flush) {
  struct stat st {};
  PLENFOLD_KILL_POINT("append: open");
  const int fd = open_regular(path, O_WRONLY | O_APPEND | O_CREAT, st);
  if (fd < 0) return Appended::kFailed;
  // The size is taken from the open file, so a file replaced in between is not measured.
  if (static_cast<std::uintmax_t>(st.st_size) > cap) {
    ::close(fd);
    return Appended::kTooLarge;
  }
  PLENFOLD_KILL_POINT("append: write");
  bool ok = write_all(fd, line);
  PLENFOLD_KILL_POINT("append: written");
  if (ok && flush) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok ? Appended::kWritten : Appended::kFailed;
}

Status replace(const fs::path& path, const fs::path& tmp, std::string_view bytes) {
  struct stat st {};
  // A leftover temporary file of an interrupted run is written over, never followed.
  PLENFOLD_KILL_POINT("replace: create");
  const int fd = open_regular(tmp, O_WRONLY | O_CREAT | O_TRUNC, st);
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
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text("could not delete", path, errno));
  PLENFOLD_KILL_POINT("removed");
  return {};
}

}  // namespace plenfold::record_file
