#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace plenfold {

namespace fs = std::filesystem;

namespace {
std::string errno_text(const std::string& what, const fs::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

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
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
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
  if (!S_ISREG(st.st_mode)) {
    error = path.string() + " is not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

Status judge_private_dir(const fs::path& dir, unsigned mode, unsigned owner, unsigned me) {
  if (S_ISLNK(mode)) return fail(dir.string() + " is a symbolic link, not a directory of its own");
  if (!S_ISDIR(mode)) return fail(dir.string() + " is not a directory");
  if (owner != me) return fail(dir.string() + " belongs to another user");
  if (mode & (S_IWGRP | S_IWOTH)) return fail(dir.string() + " is writable by other users");
  return {};
}

Status ensure_private_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) return judge_private_dir(dir, st.st_mode, st.st_uid, ::geteuid());
  if (errno != ENOENT) return fail(errno_text("could not inspect", dir));
  std::error_code ec;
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

Status write_atomically(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto st = ensure_private_dir(path.parent_path()); !st) return st;
  }
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  // Whatever is left at the temporary name goes (a directory stays, and the create below
  // then fails); the new file is created exclusively, so no link there is followed.
  (void)::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text("could not create", tmp));
  Status st = write_all(fd, bytes, tmp);
  if (st && ::fsync(fd) != 0) st = fail(errno_text("could not flush", tmp));
  if (::close(fd) != 0 && st) st = fail(errno_text("could not close", tmp));
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string err = errno_text("could not replace", path);
    ::unlink(tmp.c_str());
    return fail(err);
  }
  return {};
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
