#include "core/downloads.hpp"

#include "core/text.hpp"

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

TEST(Downloads, CleanFileNames) {
  const struct {
    std::string_view suggested, want;
  } cases[] = {
      {"week.csv", "week.csv"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\AppData\\evil.exe", "evil.exe"},
      {"dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {" . . ", "download"},
      {"", "download"},
      {".hidden", "hidden"},
      {"name.", "name"},
      {"a\x01" "b\x7f\u0085" "c.txt", "abc.txt"},  // C0, DEL, C1
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},  // right-to-left override
      {"x\u2066y\u2069\u200Fz\u061C\uFEFF.txt", "xyz.txt"},  // isolates, marks, BOM
      {"caf\u00e9 menu.pdf", "caf\u00e9 menu.pdf"},
      {"\xff\xfe.txt", "\ufffd\ufffd.txt"},  // broken UTF-8 is replaced, not passed on
  };
  for (const auto& c : cases) EXPECT_EQ(clean_download_name(c.suggested), c.want) << c.suggested;
  // Long names keep their first 200 characters, with no dot or space left at the end.
  const std::string long_name = std::string(199, 'a') + ".pdf";
  EXPECT_EQ(clean_download_name(long_name), std::string(199, 'a'));
  EXPECT_EQ(utf8_length(clean_download_name(std::string(300, 'b'))), 200u);
}

}  // namespace
}  // namespace plenfold
