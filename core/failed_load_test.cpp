/*
 * Tests the failed-load page: each failure kind's sentence with the app's name, the empty-name
 * fallback, the retry button and the dark colour-scheme rule, and that a hostile name and address
 * are escaped so they add no markup and cannot end the script's string.
 */
#include "core/failed_load.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

TEST(FailedLoad, EachFailureIsToldInItsOwnWordsWithTheAppsName) {
  struct Case {
    LoadFailure why;
    const char* name;
    const char* words;
  };
  // The last case passes an empty name to check the "This app" fallback inside the sentence.
  const Case cases[] = {
      {LoadFailure::kOffline, "Notes", "This computer seems to be offline, so Notes could not be reached."},
      {LoadFailure::kNoAnswer, "Notes", "The service did not answer, so Notes could not load this page."},
      {LoadFailure::kRefused, "Notes", "The address was refused, so Notes could not open this page."},
      {LoadFailure::kOffline, "", "so This app could not be reached"},
  };
  for (const auto& c : cases) {
    const std::string page = failed_load_page(c.name, c.why, "https://notes.apps.plenfold.example/?from=shell");
    EXPECT_NE(page.find(c.words), std::string::npos) << load_failure_name(c.why) << "\n" << page;
    EXPECT_NE(page.find(">Try again</button>"), std::string::npos);
    EXPECT_NE(page.find("prefers-color-scheme:dark"), std::string::npos);
  }
}

TEST(FailedLoad, NameAndAddressCannotAddMarkupOrLeaveTheScript) {
  const std::string page = failed_load_page("<b>Bad</b> & \"Co\"", LoadFailure::kNoAnswer,
                                            "https://x.apps.plenfold.example/?q=\"</script><script>alert(1)</script>'");
  EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
  EXPECT_NE(page.find("<h1>&lt;b&gt;Bad&lt;/b&gt; &amp; &quot;Co&quot;</h1>"), std::string::npos) << page;
  EXPECT_EQ(page.find("</script>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
  // The address is one JSON string in the attribute: its quotes are escaped twice over.
  EXPECT_NE(page.find("location.replace(&quot;https://x.apps.plenfold.example/?q=\\&quot;\\u003c/script\\u003e"),
            std::string::npos)
      << page;
  // Not even the single quote at the end of the address survives unescaped.
  EXPECT_EQ(page.find("'"), std::string::npos) << page;
}

}  // namespace
}  // namespace plenfold
