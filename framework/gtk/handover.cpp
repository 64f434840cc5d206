/*
 * Converts between a list of argument strings and the single byte message that hands them over.
 * The message is a fixed magic with a version, a big-endian count, then each argument as a
 * big-endian length followed by its bytes. encode_handover refuses lists beyond the limits.
 * decode_handover separates messages that are still arriving from messages that are bad, so a
 * reader can call it again each time more bytes come in.
 */
#include "handover.hpp"

#include <algorithm>
#include <cstdint>

namespace plenfold::fw::gtk {

namespace {

// The bytes are written most significant first. For example, 300 becomes 00 00 01 2C.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xff));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

// The caller must ensure that `at + 4 <= b.size()`. decode_handover checks this before every call.
std::uint32_t get_u32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

constexpr std::string_view kHandoverMagic = "PFSI\x01";

}  // namespace

// Limits are checked on the count, then on each argument, then on the total. For example, 20
// arguments of 64 KiB each pass the per-argument check but exceed the 1 MiB total.
Result<std::string> encode_handover(const std::vector<std::string>& args) {
  if (args.size() > kMaxHandoverArgs) return fail("too many arguments to hand over");
  std::string out(kHandoverMagic);
  put_u32(out, static_cast<std::uint32_t>(args.size()));
  for (const auto& a : args) {
    if (a.size() > kMaxHandoverArgBytes) return fail("an argument is too long to hand over");
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  if (out.size() > kMaxHandoverBytes) return fail("the arguments are too long to hand over");
  return out;
}

// Returning the default `d` means kIncomplete: the bytes ended early and a longer buffer may still
// decode.
HandoverDecode decode_handover(std::string_view bytes) {
  HandoverDecode d;
  auto invalid = [&d](std::string why) {
    d.state = HandoverDecode::State::kInvalid;
    d.error = std::move(why);
    d.args.clear();
    return d;
  };
  if (bytes.size() > kMaxHandoverBytes) return invalid("message too long");
  // Only the part of the magic received so far is compared. Three matching bytes are incomplete,
  // while a mismatch is invalid at once.
  const std::size_t head = std::min(bytes.size(), kHandoverMagic.size());
  if (bytes.substr(0, head) != kHandoverMagic.substr(0, head)) return invalid("not a hand-over message");
  if (bytes.size() < kHandoverMagic.size() + 4) return d;
  const std::uint32_t count = get_u32(bytes, kHandoverMagic.size());
  // The count is checked before any argument is read, so a bad count fails without waiting for
  // more bytes.
  if (count > kMaxHandoverArgs) return invalid("too many arguments");
  std::size_t at = kHandoverMagic.size() + 4;
  std::vector<std::string> args;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() < at + 4) return d;
    const std::uint32_t len = get_u32(bytes, at);
    // Lengths are capped at 64 KiB, so `at + len` cannot overflow.
    if (len > kMaxHandoverArgBytes) return invalid("argument too long");
    at += 4;
    if (bytes.size() < at + len) return d;
    args.emplace_back(bytes.substr(at, len));
    at += len;
  }
  // Trailing bytes make the buffer invalid, so each buffer holds exactly one message.
  if (at != bytes.size()) return invalid("bytes after the message");
  d.state = HandoverDecode::State::kComplete;
  d.args = std::move(args);
  return d;
}

}  // namespace plenfold::fw::gtk
