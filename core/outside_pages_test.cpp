// Which pages the launcher may open in the system browser, by store.
#include "core/outside_pages.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

TEST(OutsidePages, ByStore) {
  const std::string o = "https://plenfold.example";
  const std::string play_url = "https://play.example/store/account/subscriptions?sku=plus";
  const OutsidePageScope direct{o, true, false, play_url};
  const OutsidePageScope play{o, false, true, play_url};
  const OutsidePageScope appstore{o, false, false, play_url};
  struct Case {
    std::string url;
    bool direct, play, appstore;
  } cases[] = {
      {o + "/account", true, false, false},
      {o + "/account/invoices", true, false, false},
      {o + "/pricing", true, false, false},
      {o + "/account/builder", true, false, false},
      {o + "/terms", true, true, true},
      {o + "/privacy/health-data", true, true, true},
      {play_url, true, true, false},
      // Single names of the web origin.
      {o + "/notes", true, true, true},
      {o + "/a-b-9", true, true, true},
      {o + "/" + std::string(63, 'a'), true, true, true},
      {o + "/" + std::string(64, 'a'), false, false, false},
      {o + "/-notes", false, false, false},
      {o + "/Notes", false, false, false},
      {o + "/notes/more", false, false, false},
      {o + "/notes?x=1", false, false, false},
      {o + "/", false, false, false},
      {o, false, false, false},
      {o + "/account/", false, false, false},
      // Another origin, or one that only starts like it.
      {"https://plenfold.example.evil/notes", false, false, false},
      {"https://plenfold.examplenotes", false, false, false},
      {"http://plenfold.example/notes", false, false, false},
      {"https://evil.example/terms", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outside_page_allowed(direct, c.url), c.direct) << c.url;
    EXPECT_EQ(outside_page_allowed(play, c.url), c.play) << c.url;
    EXPECT_EQ(outside_page_allowed(appstore, c.url), c.appstore) << c.url;
  }
  // Without a subscription page nothing matches it, not even the empty text.
  EXPECT_FALSE(outside_page_allowed({o, true, false, ""}, ""));
}

}  // namespace
}  // namespace plenfold
