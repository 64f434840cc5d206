/*
 * Checks the download rules: which address each kind of download URL is judged by, and whether an
 * app, tool or launcher window accepts it. It also checks how suggested names become plain file
 * names. Sizes, fractions and progress lines are tested at the edges: zero, one byte, the rounding
 * step to the next unit, the largest 64-bit value, a size of zero, and more bytes than announced.
 */
#include "core/downloads.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

TEST(Downloads, WhichAddressIsJudgedAndWhoAcceptsIt) {
  // The page a data: download is judged by in the main table; it lies on the "notes" app.
  const std::string page = "https://notes.apps.plenfold.example/list?from=shell";
  struct Case {
    const char* url;
    const char* judged;
    bool app_accepts;   // the window "notes"
    bool tool_accepts;  // the window "_tool-convert"
  };
  // Each row gives the URL, the address it must be judged by, and the answers expected from the
  // app and tool windows; the launcher must refuse every row.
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
  // Windows shared by all rows; the app window's slug "notes" is the app the page and most URLs
  // belong to.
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
  // Names cover path stripping with both separators, names that trim to nothing, leading and
  // trailing dots, control and direction characters, non-ASCII kept intact, and invalid UTF-8,
  // which must come back as U+FFFD rather than raw bytes.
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
  // A 300-character name must be cut to exactly 200 characters as utf8_length counts them.
  EXPECT_EQ(utf8_length(clean_download_name(std::string(300, 'b'))), 200u);
}

TEST(Downloads, ProgressAsAPersonReadsIt) {
  // Sizes at each boundary: 999 stays in bytes, 1049 and 1050 straddle the rounding to 1.1 kB, and
  // 999949 and 999950 straddle the move from kB to MB.
  const struct {
    std::uint64_t bytes;
    std::string_view want;
  } sizes[] = {
      {0, "0 bytes"},           {1, "1 byte"},          {999, "999 bytes"},     {1000, "1.0 kB"},
      {1049, "1.0 kB"},         {1050, "1.1 kB"},       {999949, "999.9 kB"},   {999950, "1.0 MB"},
      {2400000, "2.4 MB"},      {1000000000, "1.0 GB"}, {UINT64_MAX, "18.4 EB"},
  };
  for (const auto& c : sizes) EXPECT_EQ(byte_size_text(c.bytes), c.want) << c.bytes;

  const struct {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::string_view text;
    std::optional<double> fraction;
  } steps[] = {
      {0, std::nullopt, "Downloading week.csv", std::nullopt},
      {0, 0, "Downloading week.csv", std::nullopt},  // a size of 0 tells nothing
      {1500, std::nullopt, "Downloading week.csv \xE2\x80\x94 1.5 kB", std::nullopt},
      {0, 2400000, "Downloading week.csv \xE2\x80\x94 0% (0 bytes of 2.4 MB)", 0.0},
      {1200000, 2400000, "Downloading week.csv \xE2\x80\x94 50% (1.2 MB of 2.4 MB)", 0.5},
      {2399999, 2400000, "Downloading week.csv \xE2\x80\x94 99% (2.4 MB of 2.4 MB)", 2399999.0 / 2400000.0},
      {2400000, 2400000, "Downloading week.csv \xE2\x80\x94 100% (2.4 MB of 2.4 MB)", 1.0},
      // More than announced: never past the end of the bar.
      {3000000, 2400000, "Downloading week.csv \xE2\x80\x94 100% (3.0 MB of 2.4 MB)", 1.0},
  };
  // Text and fraction are both checked per step, so the 99% row shows the percent held back while
  // the fraction stays the exact quotient.
  for (const auto& c : steps) {
    EXPECT_EQ(download_progress_text("week.csv", c.received, c.total), c.text) << c.received;
    EXPECT_EQ(download_fraction(c.received, c.total), c.fraction) << c.received;
  }
}

}  // namespace
}  // namespace plenfold
