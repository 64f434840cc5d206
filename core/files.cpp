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
}  // namespace

Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (!fs::is_directory(dir.parent_path(), ec)) {
      fs::create_directories(dir.parent_path(), ec);
      if (ec) return fail("could not create " + dir.parent_path().string() + ": " + ec.message());
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(errno_text("could not create", dir));
  }
  return {};
}

Status write_atomically(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto st = ensure_private_dir(path.parent_path()); !st) return st;
  }
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text("could not open", path));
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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text("could not open", path));
  Status st = write_all(fd, whole, path);
  if (::close(fd) != 0 && st) st = fail(errno_text("could not close", path));
  return st;
}

}  // namespace plenfold
