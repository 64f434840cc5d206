// The closing rules, as one table: which window, what else is open, the tray, the launcher's
// state and the reminders.
#include "core/closing.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

// Short names for the three verdicts keep each table row on one line.
constexpr auto kClose = CloseVerdict::kClose;
constexpr auto kPutAway = CloseVerdict::kPutAway;
constexpr auto kQuit = CloseVerdict::kQuit;

// Each row is checked against both rules, because the same facts can give different verdicts: the
// row with only launcher_put_away set gives kClose for a request but kQuit when the window is
// gone. The row with a tray and reminders as well gives kClose for both, because keeps_running
// holds the process.
TEST(ClosingRules, Table) {
  struct Case {
    const char* what;
    ClosingFacts facts;
    CloseVerdict requested, gone;
  } cases[] = {
      // launcher, others open, tray made, put away, reminders need
      {"launcher alone, nothing to remind", {true, false, false, false, false}, kClose, kClose},
      {"launcher alone, reminders but no tray", {true, false, false, false, true}, kClose, kClose},
      {"launcher alone, tray but no reminders", {true, false, true, false, false}, kClose, kClose},
      {"launcher alone, tray and reminders", {true, false, true, false, true}, kPutAway, kClose},
      {"launcher with an app open", {true, true, false, false, false}, kPutAway, kClose},
      {"launcher with an app open and reminders", {true, true, true, false, true}, kPutAway, kClose},
      {"app, launcher showing", {false, false, false, false, false}, kClose, kClose},
      {"app, launcher showing, reminders", {false, false, true, false, true}, kClose, kClose},
      {"last app, launcher put away", {false, false, false, true, false}, kClose, kQuit},
      {"last app, launcher put away, tray but nothing to remind", {false, false, true, true, false}, kClose, kQuit},
      {"last app, launcher put away, reminders without a tray", {false, false, false, true, true}, kClose, kQuit},
      {"last app, launcher put away, reminders with a tray", {false, false, true, true, true}, kClose, kClose},
      {"one app of two, launcher put away", {false, true, false, true, false}, kClose, kClose},
  };
  // The row's description is streamed into each failure message so the failing row is named.
  // EXPECT_EQ, unlike ASSERT_EQ, lets the loop go on checking the remaining rows after a mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(close_requested_verdict(c.facts), c.requested) << c.what;
    EXPECT_EQ(window_gone_verdict(c.facts), c.gone) << c.what;
  }
}

}  // namespace
}  // namespace plenfold
