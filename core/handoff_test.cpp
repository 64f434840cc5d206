/*
 * Tests the hand-off value's shape, its file form, the freshness cut-off of the passed-on
 * parameter and how the `_pf` pair is added to new window addresses, each as a table of inputs and
 * expected outputs.
 */
#include "core/handoff.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace plenfold {
namespace {

const std::string kA8 = "abcdEF12";
// This token holds "-" and "_", the only characters outside letters and digits that a token
// accepts; both tokens have 8 characters, the shortest allowed.
const std::string kB8 = "zz-__-09";
const std::string kValue = "v1." + kA8 + "." + kB8 + ".1";

TEST(Handoff, Values) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {kValue, true},
      {"v1." + kA8 + "." + kB8 + ".0", true},
      {"v1." + std::string(64, 'a') + "." + std::string(64, '_') + ".0", true},
      {"v2." + kA8 + "." + kB8 + ".1", false},
      {"V1." + kA8 + "." + kB8 + ".1", false},
      {"v1.abcdEF1." + kB8 + ".1", false},  // 7 characters
      {"v1." + kA8 + "." + std::string(65, 'b') + ".1", false},
      {"v1." + kA8 + "." + kB8 + ".2", false},
      {"v1." + kA8 + "." + kB8 + ".", false},
      {"v1." + kA8 + "." + kB8, false},
      {"v1." + kA8 + "." + kB8 + ".1.", false},
      {"v1." + kA8 + ".zz+__-09.1", false},
      {"v1." + kA8 + "." + kB8 + ".1 ", false},
      {"v1.abcd\u00e9F12." + kB8 + ".1", false},
      {"", false},
  };
  // The streamed text names the failing case.
  for (const auto& c : cases) EXPECT_EQ(is_handoff_value(c.text), c.ok) << c.text;
}

TEST(Handoff, File) {
  const StoredHandoff h{kValue, 1767225600000};
  EXPECT_EQ(handoff_file_text(h), kValue + " 1767225600000");
  EXPECT_EQ(parse_handoff_file(handoff_file_text(h)), h);
  // A leading "+" is read but never written, so this text does not round-trip to itself.
  EXPECT_EQ(parse_handoff_file(kValue + " +42"), (StoredHandoff{kValue, 42}));
  EXPECT_EQ(parse_handoff_file(kValue + " 0"), (StoredHandoff{kValue, 0}));
  // Refused: no space, an empty or negative number, a doubled "+", trailing space or newline, two
  // spaces, trailing letters, a number beyond int64, 5-character tokens, a leading space and empty
  // text.
  for (const std::string& bad : std::vector<std::string>{kValue, kValue + " ", kValue + " -1", kValue + " ++1", kValue + " 1 ", kValue + " 1\n",
                                kValue + "  1", kValue + " 1x", kValue + " 99999999999999999999",
                                "v1.short.short.1 1", " " + kValue + " 1", std::string()}) {
    EXPECT_FALSE(parse_handoff_file(bad)) << bad;
  }
}

TEST(Handoff, ParameterFreshness) {
  // Each case's time is set_at_ms plus its age, so the cut-off falls between kHandoffFreshMs - 1,
  // still fresh, and kHandoffFreshMs, stale.
  const StoredHandoff h{kValue, 1'000'000};
  struct Case {
    std::int64_t age_ms;
    std::string param;
  } cases[] = {
      {0, kValue},
      {29 * 60'000, kValue},
      {kHandoffFreshMs - 1, kValue},
      {kHandoffFreshMs, "v1." + kA8 + "..1"},
      {31 * 60'000, "v1." + kA8 + "..1"},
      {-60'000, kValue},  // the clock went back
  };
  for (const auto& c : cases) EXPECT_EQ(handoff_parameter(h, h.set_at_ms + c.age_ms), c.param) << c.age_ms;
}

TEST(Handoff, AddedToNewWindowAddresses) {
  // Stored at 0 and used at 1 ms, the value is fresh and passed on whole.
  const std::optional<StoredHandoff> h = StoredHandoff{kValue, 0};
  const std::string pf = "_pf=" + kValue;
  struct Case {
    std::string address, slug;
    std::optional<StoredHandoff> stored;
    std::string out;
  } cases[] = {
      {"https://notes.apps.example/?from=shell", "notes", h, "https://notes.apps.example/?from=shell&" + pf},
      {"https://notes.apps.example/a?from=shell&b=1#c", "notes", h, "https://notes.apps.example/a?from=shell&b=1&" + pf + "#c"},
      {"https://plenfold.example/tool", "tool", h, "https://plenfold.example/tool?" + pf},
      // An address with its own pair keeps it, however it is written.
      {"https://notes.apps.example/?from=shell&_pf=mine", "notes", h, "https://notes.apps.example/?from=shell&_pf=mine"},
      {"https://notes.apps.example/?from=shell&%5Fpf=", "notes", h, "https://notes.apps.example/?from=shell&%5Fpf="},
      // The person's own apps never get it; nothing stored, nothing added.
      {"https://u-mine.apps.example/?from=shell", "u-mine", h, "https://u-mine.apps.example/?from=shell"},
      {"https://notes.apps.example/?from=shell", "notes", std::nullopt, "https://notes.apps.example/?from=shell"},
  };
  // The "u-" rule goes by the slug argument, not the host, so the slug column decides those cases.
  for (const auto& c : cases) EXPECT_EQ(add_handoff(c.address, c.slug, c.stored, 1), c.out) << c.address;
}

}  // namespace
}  // namespace plenfold
