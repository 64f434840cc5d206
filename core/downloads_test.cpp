#include "core/downloads.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

TEST(Downloads, WhichAddressIsJudgedAndWhoAcceptsIt) {
  const std::string page = "https://notes.apps.plenfold.example/list?from=shell";
  struct Case {
    const char* url;
    const char* judged;
    bool app_accepts;   // the window "notes"
    bool tool_accepts;  // the window "_tool-convert"
  };
  const Case cases[] = {
      {"https://notes.apps.plenfold.example/a.csv", "https://notes.apps.plenfold.example/a.csv", true, false},
      {"https://tasks.apps.plenfold.example/a.csv", "https://tasks.apps.plenfold.example/a.csv", false, false},
      {"blob:https://notes.apps.plenfold.example/5f0c", "https://notes.apps.plenfold.example/5f0c", true, false},
      {"BLOB:https://notes.apps.plenfold.example/5f0c", "https://notes.apps.plenfold.example/5f0c", true, false},
      {"blob:https://tasks.apps.plenfold.example/5f0c", "https://tasks.apps.plenfold.example/5f0c", false, false},
      {"data:text/csv,a,b", page.c_str(), true, false},
      {"DaTa:text/plain,x", page.c_str(), true, false},
      {"https://plenfold.example/files/a.pdf", "https://plenfold.example/files/a.pdf", false, true},
      {"blob:https://plenfold.example/77aa", "https://plenfold.example/77aa", false, true},
      {"http://localhost:3000/a.pdf", "http://localhost:3000/a.pdf", false, false},
      {"http://notes.apps.plenfold.example/a.csv", "http://notes.apps.plenfold.example/a.csv", false, false},
      {"https://example.com/a.csv", "https://example.com/a.csv", false, false},
      {"", "", false, false},
  };
  const ShellWindow app{WindowKind::kApp, "notes"};
  const ShellWindow tool{WindowKind::kTool, "convert"};
  const ShellWindow launcher{WindowKind::kLauncher, ""};
  for (const auto& c : cases) {
    const auto judged = download_judged_address(c.url, page);
    EXPECT_EQ(judged, c.judged) << c.url;
    EXPECT_EQ(window_accepts_download(app, "apps.plenfold.example", "plenfold.example", judged), c.app_accepts) << c.url;
    EXPECT_EQ(window_accepts_download(tool, "apps.plenfold.example", "plenfold.example", judged), c.tool_accepts) << c.url;
    EXPECT_FALSE(window_accepts_download(launcher, "apps.plenfold.example", "plenfold.example", judged)) << c.url;
  }
  // A data: download in a window that shows another app's page is judged by that page.
  EXPECT_FALSE(window_accepts_download(app, "apps.plenfold.example", "plenfold.example",
                                       download_judged_address("data:,x", "https://tasks.apps.plenfold.example/")));
}

}  // namespace
}  // namespace plenfold
