/*
 * Table tests for the slug, cleaning, path and UTF-8 rules. Each case pairs an input with its
 * expected result, and the loop prints the input when a case fails. Boundary pairs, such as 63/64
 * slug characters and 1024/1025 path bytes, pin each limit from both sides.
 */
#include "core/slug.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

TEST(Slug, Rule) {
  struct Case {
    std::string slug;
    bool ok;
  } cases[] = {
      {"a", true},
      {"0", true},
      {"hello-world", true},
      {"a1-b2", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"", false},
      {"-a", false},
      {"a-", false},
      {"Hello", false},
      {"a_b", false},
      {"a.b", false},
      {"xn--abc", false},
      {"xn-abc", true},
      {"axn--b", true},
      {"u-notes", true},
      {"caf\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_slug(c.slug), c.ok) << c.slug;
  // These only check that "u-notes" passes and that both "notes" and the bare "u-" fail.
  EXPECT_TRUE(is_user_app_slug("u-notes"));
  EXPECT_FALSE(is_user_app_slug("notes"));
  EXPECT_FALSE(is_user_app_slug("u-"));
}

TEST(CleanName, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Notes  ", "Notes"},
      {"No\ttab\ncontrols\x7f", "Notabcontrols"},
      {"Zero\u200Bwidth\u200Fmarks", "Zerowidthmarks"},
      {"\u202Aembed\u202E and \u2066isolate\u2069", "embed and isolate"},
      {"\u00A0nbsp trimmed\u3000", "nbsp trimmed"},
      {"\xC2\x85" "c1 dropped", "c1 dropped"},
      {std::string(70, 'x'), std::string(60, 'x')},
      // the cut counts kept characters, then trims: 59 spaces + "ab" keeps " ..." + "a"
      {std::string(59, ' ') + "ab", "a"},
      {"\u00e9" + std::string(65, 'e'), "\u00e9" + std::string(59, 'e')},
      {"", ""},
      {"\u200B\u200B", ""},
  };
  // Dropped controls leave no space behind, so "No\ttab\ncontrols\x7f" joins into "Notabcontrols".
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.in), c.out) << c.in;
}

TEST(CleanText, Table) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  } cases[] = {
      {"Drink water", 120, "Drink water"},
      {"line one\nline two", 120, "line one\nline two"},
      {"tab\there\r", 120, "tabhere"},
      {"\n padded \n", 120, "padded"},
      {"zero\u200Bwidth kept", 120, "zero\u200Bwidth kept"},
      {"abcdef", 3, "abc"},
      {"ab   cd", 4, "ab"},
      {"\x01\x02" "abc", 2, "ab"},
      {"\xff\xfe", 10, "\uFFFD\uFFFD"},
  };
  // Dropped controls do not count toward n, so "\x01\x02abc" with 2 gives "ab". "ab   cd" with 4
  // keeps "ab  ", and the trim leaves "ab". Invalid bytes come back as U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.in, c.n), c.out) << c.in;
}

TEST(CheckAppPath, Table) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"/", true},
      {"/notes/today?tab=2#top", true},
      {"/a%20b", true},
      {"/%2E%2Efoo", true},
      {"/?q=..", true},
      {"/#/../x", true},
      {"/x/..?a", false},
      {"", false},
      {"notes", false},
      {"//evil.example/", false},
      {"/\\evil", false},
      {"/a b", false},
      {"/a\tb", false},
      {"/a\\b", false},
      {"/a\u00A0b", false},
      {"/a\u2028b", false},
      {"/a\xC2\x80" "b", false},
      {"/..", false},
      {"/./x", false},
      {"/x/%2e%2E/y", false},
      {"/x/%2e", false},
      {"/a%2Fb", false},
      {"/a%5cb", false},
      {"/a%00b", false},
      {"/" + std::string(1023, 'a'), true},
      {"/" + std::string(1024, 'a'), false},
      {"/\xff", false},
  };
  // The 1024 limit is in bytes and includes the leading slash: "/" plus 1023 is accepted, and "/"
  // plus 1024 is refused.
  for (const auto& c : cases) EXPECT_EQ(check_app_path(c.path), c.ok) << c.path;
}

TEST(Utf8, DecodeReplacesBadSequences) {
  EXPECT_EQ(utf8_decode("a\xC3\xA9"), std::u32string(U"a\u00e9"));
  EXPECT_EQ(utf8_decode("\xE2\x82"), std::u32string(U"\uFFFD"));
  EXPECT_EQ(utf8_decode("\xED\xA0\x80"), std::u32string(U"\uFFFD"));  // surrogate
  // C0 can never lead a sequence, so C0 and AF each become their own U+FFFD.
  EXPECT_EQ(utf8_decode("\xC0\xAF"), std::u32string(U"\uFFFD\uFFFD"));  // overlong
  // F4 90 80 80 builds 0x110000, one past the largest scalar value.
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  // The four-byte sequence counts as one value, so there are three in all.
  EXPECT_EQ(utf8_length("a\xF0\x9F\x98\x80" "b"), 3u);
}

}  // namespace
}  // namespace plenfold
