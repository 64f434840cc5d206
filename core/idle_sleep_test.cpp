/*
 * Tests that only the five fixed minute counts are choices, that every choice survives a write and
 * a strict read, and that malformed, mistyped, out-of-choice, duplicated, extra-member and
 * oversized texts are refused.
 */
#include "core/idle_sleep.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

TEST(IdleSleep, OnlyTheFixedChoicesCount) {
  for (int m : {0, 5, 15, 30, 60}) EXPECT_TRUE(is_idle_sleep_choice(m)) << m;
  // Values next to each choice and past a day's 1440 minutes are all refused.
  for (std::int64_t m : {-5, -1, 1, 4, 10, 29, 31, 45, 61, 120, 1440}) EXPECT_FALSE(is_idle_sleep_choice(m)) << m;
  EXPECT_TRUE(is_idle_sleep_choice(kIdleSleepDefaultMinutes));
  EXPECT_EQ(idle_sleep_ms(30), 30 * 60 * 1000);
  EXPECT_EQ(idle_sleep_ms(0), 0);
}

TEST(IdleSleep, TheFileReadsBackAndAnythingElseIsRefused) {
  for (int m : kIdleSleepChoices) {
    const std::string text = write_idle_sleep(m);
    auto back = parse_idle_sleep(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    EXPECT_EQ(*back, m);
  }
  EXPECT_EQ(write_idle_sleep(15), "{\"minutes\":15}");
  const char* bad[] = {
      "",
      "30",
      "[]",
      "{}",
      "{\"minutes\":7}",
      "{\"minutes\":-30}",
      "{\"minutes\":30.0}",
      "{\"minutes\":\"30\"}",
      "{\"minutes\":null}",
      "{\"minutes\":30,\"minutes\":60}",
      "{\"minutes\":30,\"more\":1}",
      "{\"minutes\":30",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_idle_sleep(text)) << text;
  // Padding a valid text past kIdleSleepMaxBytes makes it fail on size alone.
  EXPECT_FALSE(parse_idle_sleep("{\"minutes\":30}" + std::string(kIdleSleepMaxBytes, ' ')));
}

}  // namespace
}  // namespace plenfold
