/*
 * Checks that a proof string has the form of a DPoP proof for one request, with no signature
 * check: is_dpop_proof_form splits it on dots, and part decodes and strictly parses the header and
 * payload into JSON objects before their fields are compared.
 */
#include "tools/demo-service/dpop.hpp"

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/text.hpp"

namespace plenfold::demo {

namespace {

// Unpadded base64url; nothing for any other character or an impossible length.
std::optional<std::string> base64url_decode(std::string_view s) {
  // A length of 4k+1 leaves a final 6 bits, under one byte, so it cannot occur; "a.b.c" fails
  // here.
  if (s.empty() || s.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    // Once a byte's worth of bits is pending, the top 8 go out; e.g. two characters give 12 bits,
    // so one byte, and the last 4 are dropped.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::optional<json> part(std::string_view s) {
  auto bytes = base64url_decode(s);
  if (!bytes) return std::nullopt;
  auto parsed = parse_strict(*bytes, {.max_depth = 8, .max_bytes = 8192});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *parsed;
}

}  // namespace

bool is_dpop_proof_form(std::string_view proof, std::string_view method, std::string_view url) {
  const auto parts = split(proof, '.');
  if (parts.size() != 3 || !base64url_decode(parts[2])) return false;
  const auto header = part(parts[0]);
  const auto payload = part(parts[1]);
  if (!header || !payload) return false;
  if (header->value("typ", "") != "dpop+jwt" || !header->contains("alg") || !(*header)["alg"].is_string() ||
      !header->contains("jwk") || !(*header)["jwk"].is_object()) {
    return false;
  }
  return payload->value("htm", "") == method && payload->value("htu", "") == url;
}

}  // namespace plenfold::demo
