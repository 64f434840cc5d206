/*
 * Builds PNG images without a compression library. icon_png draws a rounded square with a centred
 * light disc into RGBA rows, and rgb_png wraps caller-given RGB pixels; both pass filter-prefixed
 * rows to png_of_rows. That writes the signature and an IHDR, IDAT and IEND chunk. Each chunk is
 * framed by its length and a CRC-32. The IDAT holds a zlib stream of stored deflate blocks that
 * ends with the Adler-32 of the rows.
 */
#include "tools/demo-service/png.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace plenfold::demo {
namespace {

// Computes the standard CRC-32 that PNG chunks carry. The 256-entry table is built once, on the
// first call, so each byte after that costs one lookup and a shift.
std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// A chunk is laid out as length, type, data, CRC. The CRC covers the type and the data but not the
// length, which is why both are joined in typed before hashing.
void chunk(std::string& out, std::string_view type, std::string_view data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string typed(type);
  typed += data;
  out += typed;
  put32(out, crc32(typed));
}

// zlib stream of stored (uncompressed) deflate blocks.
std::string zlib_stored(std::string_view raw) {
  // Two-byte zlib header. a and b then build the Adler-32 of the uncompressed bytes, each kept
  // modulo 65521.
  std::string out = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  std::size_t pos = 0;
  // The do-while makes empty input still give one final zero-length block. A stored block holds at
  // most 65535 bytes, so 100000 bytes become a 65535-byte block and a final 34465-byte one.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    // Header byte 1 marks the final stored block and 0 a block with more to follow. The 16-bit
    // length follows little-endian, then its ones' complement.
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xff));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xff));
    out.push_back(static_cast<char>((~n >> 8) & 0xff));
    out.append(raw.substr(pos, n));
    pos += n;
  } while (pos < raw.size());
  // The Adler-32 trailer goes big-endian, b in the high half.
  put32(out, (b << 16) | a);
  return out;
}

// A PNG of 8-bit RGBA or RGB rows, each led by its filter byte.
std::string png_of_rows(unsigned width, unsigned height, bool alpha, std::string_view rows) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.push_back(8);                   // bits per sample
  ihdr.push_back(alpha ? 6 : 2);       // RGBA or RGB
  ihdr += std::string("\x00\x00\x00", 3);  // deflate, no filter set, no interlace
  chunk(out, "IHDR", ihdr);
  // rows must already hold height rows of width pixels, each led by its filter byte; nothing here
  // checks the size.
  chunk(out, "IDAT", zlib_stored(rows));
  chunk(out, "IEND", "");
  return out;
}

}  // namespace

std::string icon_png(std::uint8_t r, std::uint8_t g, std::uint8_t b, unsigned size) {
  const double s = size;
  const double radius = s * 0.22;
  std::string raw;
  // Each row is one filter byte plus four bytes per pixel.
  raw.reserve(size * (size * 4 + 1));
  for (unsigned y = 0; y < size; ++y) {
    raw.push_back(0);  // filter: none
    for (unsigned x = 0; x < size; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // Outside the rounded corners: transparent.
      const double cx = px < radius ? radius : (px > s - radius ? s - radius : px);
      const double cy = py < radius ? radius : (py > s - radius ? s - radius : py);
      // Clamping the pixel centre into the inner square gives that square's nearest point. Only in
      // the four corner squares can this point lie farther than radius away, and those pixels
      // become transparent. At size 192 the radius is 42.24.
      const bool inside = (px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius;
      const double dx = px - s / 2, dy = py - s / 2;
      // The light disc has a radius of 20% of the side, about the image centre. It is painted grey
      // 250 only where the pixel is also inside the rounded square.
      const bool disc = dx * dx + dy * dy <= (s * 0.2) * (s * 0.2);
      std::uint8_t pr = r, pg = g, pb = b, pa = inside ? 255 : 0;
      if (inside && disc) pr = pg = pb = 250;
      raw.push_back(static_cast<char>(pr));
      raw.push_back(static_cast<char>(pg));
      raw.push_back(static_cast<char>(pb));
      raw.push_back(static_cast<char>(pa));
    }
  }
  return png_of_rows(size, size, true, raw);
}

std::string rgb_png(unsigned width, unsigned height, std::string_view rgb) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
  for (unsigned y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    // Row y starts at byte y*width*3 of rgb and takes width*3 bytes.
    raw.append(rgb.substr(static_cast<std::size_t>(y) * width * 3, static_cast<std::size_t>(width) * 3));
  }
  return png_of_rows(width, height, false, raw);
}

}  // namespace plenfold::demo
