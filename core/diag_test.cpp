/*
 * Checks the exact line each source produces. Line feeds, carriage returns, tabs, terminal escape
 * sequences, NUL, C1 controls and backslashes must come out escaped. Other UTF-8 and a lone
 * trailing C2 must pass through unchanged, and diagnostic must write the same line to standard
 * error.
 */
#include "core/diag.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

TEST(Diagnostics, PrefixPerSourceAndOneLinePerCall) {
  struct Case {
    DiagSource source;
    std::string text, line;
  } cases[] = {
      {DiagSource::kHost, "the data directory cannot be made", "app-host: the data directory cannot be made\n"},
      {DiagSource::kLauncherUpdate, "no manifest", "launcher update: no manifest\n"},
      {DiagSource::kUpdater, "feed refused", "updater: feed refused\n"},
      {DiagSource::kPlain, "Plenfold does not run on this system", "Plenfold does not run on this system\n"},
      // Text from outside cannot start a line of its own or drive the terminal.
      {DiagSource::kPlain, "second launch: a\nupdater: forged", "second launch: a\\nupdater: forged\n"},
      {DiagSource::kHost, "x\r\ty\x1b[2J\x7f", "app-host: x\\r\\ty\\x1b[2J\\x7f\n"},
      {DiagSource::kHost, std::string("nul\0end", 7), "app-host: nul\\x00end\n"},
      {DiagSource::kHost, "c1 \xc2\x85 and \xc2\x9b kept: \xc2\xa0 \xc3\xa9", "app-host: c1 \\u0085 and \\u009b kept: \xc2\xa0 \xc3\xa9\n"},
      {DiagSource::kHost, "C:\\path\\n", "app-host: C:\\\\path\\\\n\n"},
      {DiagSource::kHost, "cut \xc2", "app-host: cut \xc2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostic_line(c.source, c.text), c.line) << c.text;
}

TEST(Diagnostics, WrittenToStandardError) {
  ::testing::internal::CaptureStderr();
  // The captured stream must hold exactly one line, so the line feed inside the text shows as an
  // escape.
  diagnostic(DiagSource::kUpdater, "a\nb");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "updater: a\\nb\n");
}

}  // namespace
}  // namespace plenfold
