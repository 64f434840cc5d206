#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace plenfold {

std::uint64_t fnv1a64(std::string_view bytes);
std::uint32_t fnv1a32(std::string_view bytes);
// 16 lower-case hexadecimal digits.
std::string hex16(std::uint64_t v);
// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// SHA-256 of the bytes, raw 32 bytes.
std::string sha256_raw(std::string_view bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace plenfold
