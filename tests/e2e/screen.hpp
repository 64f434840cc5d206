#pragma once
// What a person sees on the test's X server: screenshots (xwd, read here), windows found by
// title (xdotool) and clicks (xdotool). Every helper runs the tool as a child process and
// waits for it.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace plenfold::e2e {

// Runs a program with arguments; its standard output, or nothing when it failed.
inline std::optional<std::string> run_tool(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// A screenshot: width × height pixels of 3 bytes (R, G, B), rows top to bottom.
struct Image {
  unsigned width = 0, height = 0;
  std::string rgb;

  struct Found {
    unsigned x, y;      // centre of the matching pixels
    std::size_t count;  // how many matched
  };
  // The pixels whose colour is within `tolerance` of (r, g, b) in every channel.
  std::optional<Found> find(std::uint8_t r, std::uint8_t g, std::uint8_t b, int tolerance = 6) const {
    unsigned long long sx = 0, sy = 0, n = 0;
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<std::size_t>(y) * width + x) * 3;
        if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance) {
          sx += x;
          sy += y;
          ++n;
        }
      }
    }
    if (n == 0) return std::nullopt;
    return Found{static_cast<unsigned>(sx / n), static_cast<unsigned>(sy / n), static_cast<std::size_t>(n)};
  }
};

// Reads an XWD dump (as `xwd -silent` writes it) of a 24-bit colour window.
inline std::optional<Image> read_xwd(const std::string& bytes) {
  auto card32 = [&](std::size_t i) -> std::uint32_t {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i * 4;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  if (bytes.size() < 100) return std::nullopt;
  const std::uint32_t header_size = card32(0), version = card32(1), format = card32(2);
  const std::uint32_t width = card32(4), height = card32(5), byte_order = card32(7);
  const std::uint32_t bits_per_pixel = card32(11), bytes_per_line = card32(12);
  const std::uint32_t red_mask = card32(14), green_mask = card32(15), blue_mask = card32(16);
  const std::uint32_t ncolors = card32(19);
  if (version != 7 || format != 2 || width == 0 || height == 0) return std::nullopt;
  // Pixels of 3 or 4 bytes; rows may be longer than their pixels.
  const std::uint32_t pixel_bytes = bits_per_pixel / 8;
  if ((pixel_bytes != 3 && pixel_bytes != 4) || bits_per_pixel % 8 != 0 || bytes_per_line < width * pixel_bytes) {
    return std::nullopt;
  }
  const std::size_t start = header_size + std::size_t{ncolors} * 12;
  if (bytes.size() < start + std::size_t{bytes_per_line} * height) return std::nullopt;
  auto shift_of = [](std::uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++s;
    }
    return s;
  };
  const int rs = shift_of(red_mask), gs = shift_of(green_mask), bs = shift_of(blue_mask);
  Image img;
  img.width = width;
  img.height = height;
  img.rgb.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(bytes.data()) + start + std::size_t{y} * bytes_per_line;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + std::size_t{x} * pixel_bytes;
      std::uint32_t v = 0;
      for (std::uint32_t i = 0; i < pixel_bytes; ++i) {
        const std::uint32_t byte = p[byte_order == 0 ? pixel_bytes - 1 - i : i];  // most significant first
        v = (v << 8) | byte;
      }
      char* out = img.rgb.data() + (std::size_t{y} * width + x) * 3;
      out[0] = static_cast<char>((v & red_mask) >> rs);
      out[1] = static_cast<char>((v & green_mask) >> gs);
      out[2] = static_cast<char>((v & blue_mask) >> bs);
    }
  }
  return img;
}

// A screenshot of the whole screen ("root") or of one window (its X id in decimal).
inline std::optional<Image> screenshot(const std::string& window = "root") {
  auto out = window == "root" ? run_tool({"xwd", "-root", "-silent"}) : run_tool({"xwd", "-id", window, "-silent"});
  if (!out) return std::nullopt;
  return read_xwd(*out);
}

// The X ids of the visible windows whose title matches the regular expression.
inline std::vector<std::string> windows_named(const std::string& pattern) {
  std::vector<std::string> ids;
  auto out = run_tool({"xdotool", "search", "--onlyvisible", "--name", pattern});
  if (!out) return ids;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

// A left click at a point of the screen, as the pointer would make it.
inline bool click_at(unsigned x, unsigned y) {
  return run_tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}).has_value();
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// Whether a page's dark text shows in the window within ten seconds. Drawing has no line of
// its own, so the screen is looked at again until it does.
inline bool page_drawn(const std::string& window) {
  for (int i = 0; i < 100; ++i) {
    auto shot = screenshot(window);
    std::size_t dark = 0;
    for (std::size_t at = 0; shot && at + 2 < shot->rgb.size(); at += 3) {
      const auto* p = reinterpret_cast<const unsigned char*>(shot->rgb.data()) + at;
      dark += p[0] < 80 && p[1] < 80 && p[2] < 80;
    }
    if (dark >= 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace plenfold::e2e
