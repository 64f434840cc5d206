/*
 * Tests that encoding and then decoding gives back the same arguments, that every shortened
 * message reads as still arriving, and that bad messages and oversized argument lists are refused.
 */
#include "handover.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plenfold::fw::gtk {
namespace {

TEST(Handover, RoundTrips) {
  // The cases cover no arguments, an empty argument, embedded NUL and 0xff bytes, UTF-8 text, and
  // one argument of exactly the maximum length.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"plenfold://open/notes"},
      {"", "--background", std::string("\0\xff\n", 3)},
      {"é ü", std::string(kMaxHandoverArgBytes, 'x')},
  };
  for (const auto& args : cases) {
    auto msg = encode_handover(args);
    ASSERT_TRUE(msg);
    const auto d = decode_handover(*msg);
    ASSERT_EQ(d.state, HandoverDecode::State::kComplete) << d.error;
    EXPECT_EQ(d.args, args);
    // Every shorter piece is a message still arriving, never a bad one.
    for (std::size_t n = 0; n < msg->size(); n += 1 + msg->size() / 200) {
      EXPECT_EQ(decode_handover(std::string_view(*msg).substr(0, n)).state, HandoverDecode::State::kIncomplete) << n;
    }
  }
}

TEST(Handover, RefusesBadMessages) {
  const std::string good = *encode_handover({"a"});
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  std::string wrong_version = good;
  wrong_version[4] = '\x02';
  // The count 0x00000101 is 257, one more than kMaxHandoverArgs.
  const std::string too_many = std::string("PFSI\x01", 5) + std::string("\x00\x00\x01\x01", 4);
  // The count is 1, and the length 0x00010001 is 65537, one more than kMaxHandoverArgBytes.
  const std::string too_long = std::string("PFSI\x01", 5) + std::string("\x00\x00\x00\x01", 4) + std::string("\x00\x01\x00\x01", 4);
  for (const auto& bad : {wrong_magic, wrong_version, too_many, too_long, good + "x", std::string("GET / HTTP/1.1")}) {
    EXPECT_EQ(decode_handover(bad).state, HandoverDecode::State::kInvalid);
  }
  EXPECT_FALSE(encode_handover(std::vector<std::string>(kMaxHandoverArgs + 1, "a")));
  EXPECT_FALSE(encode_handover({std::string(kMaxHandoverArgBytes + 1, 'a')}));
  // Each argument is within its own limit, but the total comes to over 1 MiB.
  EXPECT_FALSE(encode_handover(std::vector<std::string>(20, std::string(kMaxHandoverArgBytes, 'a'))));
}
}  // namespace
}  // namespace plenfold::fw::gtk
