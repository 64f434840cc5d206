// A zero byte ends the text for the parser library; the project's parses refuse text that
// holds one instead of reading only what comes before it.
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>


namespace plenfold {
namespace {

TEST(Json, AZeroByteIsRefusedWhereverItStands) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "{\"a\":1}\0garbage]]]"s,
      "{\"a\":1}\0"s,
      "\0{\"a\":1}"s,
      "{\"a\":1,\0\"b\":2}"s,
      "[1,2]\0,3]"s,
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(parse_strict(text)) << ::testing::PrintToString(text);
    EXPECT_FALSE(parse_strict_ordered(text)) << ::testing::PrintToString(text);
    EXPECT_FALSE(parse_lenient(text)) << ::testing::PrintToString(text);
  }
  // The same texts without the byte, and an escaped zero inside a string, are JSON.
  EXPECT_TRUE(parse_strict("{\"a\":1}"));
  EXPECT_TRUE(parse_strict("{\"a\":\"\\u0000\"}"));
  EXPECT_TRUE(parse_lenient("{\"a\":\"\\u0000\"}"));
  // Text after the value is refused as before.
  EXPECT_FALSE(parse_strict("{\"a\":1}garbage"));
}

}  // namespace
}  // namespace plenfold
