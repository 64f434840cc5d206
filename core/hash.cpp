/*
 * Byte hashes and encodings: 64- and 32-bit FNV-1a, fixed-width lower-case hex, SHA-256 through
 * libsodium as raw bytes or hex, and standard padded base64.
 */
#include "core/hash.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>

namespace plenfold {

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    // XOR before multiply is the FNV-1a order; reading bytes as unsigned char keeps values above
    // 127 from sign-extending into the hash.
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = 0x811c9dc5U;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x01000193U;
  }
  return h;
}

std::string hex16(std::uint64_t v) {
  char buf[17];
  // The buffer fits 16 digits plus the NUL that snprintf writes; %016llx pads with zeros, so 255
  // gives "00000000000000ff".
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return std::string(buf, 16);
}

std::string sha256_raw(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> out{};
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char c : sha256_raw(bytes)) {
    // High nibble first, so the byte 0xa5 becomes "a5".
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // sodium_base64_encoded_len counts the terminating NUL that bin2base64 writes, which is why one
  // byte is cut off afterwards.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // drop the terminating NUL
  return out;
}

}  // namespace plenfold
