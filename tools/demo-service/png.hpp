#pragma once
// App icons drawn at start: a rounded square in the app's theme colour with a light disc.

#include <cstdint>
#include <string>
#include <string_view>

namespace plenfold::demo {

// A size × size RGBA PNG (stored deflate blocks, no compression library needed).
std::string icon_png(std::uint8_t r, std::uint8_t g, std::uint8_t b, unsigned size = 192);

// A width × height RGB PNG of `rgb` (3 bytes a pixel, rows top to bottom), stored uncompressed.
std::string rgb_png(unsigned width, unsigned height, std::string_view rgb);

}  // namespace plenfold::demo
