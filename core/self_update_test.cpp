// The shell's own update: which feed entry counts, the download status rule, the dialog's
// text and the list of app windows reopened after a restart.
#include "core/self_update.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace plenfold {
namespace {

// The version every feed case is compared against: 0.3.5 is one patch above it and 0.3.3 one
// below.
const ShellVersion kRunning{0, 3, 4};

// Builds a feed with fixed notes and date, so each case varies only the version and the platforms
// object.
std::string feed(const std::string& version, json platforms) {
  return to_compact(json{{"version", version}, {"notes", "n"}, {"pub_date", "2026-12-01T00:00:00Z"},
                         {"platforms", std::move(platforms)}});
}
// A well-formed platform entry; the default url is https, and passing another url exercises the
// address rule.
json entry(const std::string& url = "https://dl.plenfold.example/releases/plenfold-0.3.5") {
  return {{"url", url}, {"signature", "untrusted comment: x\nsig"}};
}

TEST(SelfUpdateFeed, WhichReleaseCounts) {
  struct Case {
    const char* name;
    std::string feed;
    std::string expected;  // "none", "error" or the version taken
  } cases[] = {
      {"newer patch", feed("0.3.5", {{"linux-x86_64", entry()}}), "0.3.5"},
      {"newer major", feed("1.0.0", {{"linux-x86_64", entry()}, {"windows-x86_64", entry()}}), "1.0.0"},
      {"same", feed("0.3.4", {{"linux-x86_64", entry()}}), "none"},
      {"older", feed("0.3.3", {{"linux-x86_64", entry()}}), "none"},
      {"compared as numbers", feed("0.10.0", {{"linux-x86_64", entry()}}), "0.10.0"},
      {"other platform only", feed("0.3.5", {{"windows-x86_64", entry()}}), "none"},
      {"not a version", feed("0.3", {{"linux-x86_64", entry()}}), "error"},
      {"version with a suffix", feed("0.3.5-beta", {{"linux-x86_64", entry()}}), "error"},
      {"entry without a signature", feed("0.3.5", {{"linux-x86_64", {{"url", "https://x/y"}}}}), "error"},
      {"plain http package", feed("0.3.5", {{"linux-x86_64", entry("http://dl.plenfold.example/p")}}), "error"},
      {"no platforms", to_compact(json{{"version", "0.3.5"}}), "error"},
      {"not JSON", "<html>", "error"},
  };
  // Each case is read for kReleasePlatform, so "other platform only" gives none, and 0.10.0 beats
  // 0.3.4 because parts compare as integers, not as text.
  for (const auto& c : cases) {
    auto r = newer_release(c.feed, kReleasePlatform, kRunning);
    // Folds the three outcomes into one string, an error, an empty optional or the taken version's
    // text, so one table covers all of them.
    const std::string got = !r.ok() ? "error" : !*r ? "none" : (*r)->version.text();
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // A separate run checks that url and signature are copied unchanged, the signature's embedded
  // newline included.
  auto r = newer_release(feed("0.3.5", {{"linux-x86_64", entry()}}), kReleasePlatform, kRunning);
  ASSERT_TRUE(r.ok() && *r);
  EXPECT_EQ((*r)->url, "https://dl.plenfold.example/releases/plenfold-0.3.5");
  EXPECT_EQ((*r)->signature, "untrusted comment: x\nsig");
}

TEST(SelfUpdateFeed, StatusAndDialogTexts) {
  // Both 200 and 299 lie inside the success range, while a 302 reaching this function counts as a
  // failure.
  EXPECT_FALSE(download_status_error(200));
  EXPECT_FALSE(download_status_error(299));
  EXPECT_EQ(download_status_error(404), "Download request failed with status: 404");
  EXPECT_EQ(download_status_error(302), "Download request failed with status: 302");
  EXPECT_EQ(update_dialog_text({0, 3, 5}),
            "Plenfold 0.3.5 is ready to install. It takes a few seconds; your apps reopen where you left them.");
}

TEST(SelfUpdateDownload, LengthChecks) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Headers headers;
    std::size_t size;
    bool ok;
  } cases[] = {
      {"no length header", {}, 10, true},
      {"matching length", {{"content-length", "10"}}, 10, true},
      {"body cut short", {{"content-length", "11"}}, 10, false},
      {"body longer than announced", {{"content-length", "9"}}, 10, false},
      {"unusable header is not used", {{"content-length", "ten"}}, 10, true},
      {"signed header is not used", {{"content-length", "-1"}}, 10, true},
      {"over the cap", {}, 101, false},
      {"over the cap even when announced", {{"content-length", "101"}}, 101, false},
  };
  // Every case uses a cap of 100 bytes; ok means no error text, so a non-digit or signed
  // Content-Length is ignored and only the cap applies.
  for (const auto& c : cases) EXPECT_EQ(!download_length_error(c.headers, c.size, 100), c.ok) << c.name;
}

TEST(SelfUpdateInstall, KindFromTheProgramsPlace) {
  struct Case {
    const char* path;
    bool file_writable, folder_writable;
    InstallKind kind;
  } cases[] = {
      {"/usr/bin/plenfold", false, false, InstallKind::kSystemPackage},
      {"/usr/bin/plenfold", true, true, InstallKind::kSystemPackage},  // root's shell too
      {"/home/p/.local/bin/plenfold", true, true, InstallKind::kPerUser},
      {"/home/p/.local/bin/plenfold", true, false, InstallKind::kNone},  // no rename in the folder
      {"/opt/plenfold/plenfold", false, false, InstallKind::kNone},
      {"plenfold", true, true, InstallKind::kNone},
  };
  // Writability matters only outside /usr/: the home path needs both file and folder writable, and
  // a relative path is never updatable.
  for (const auto& c : cases) EXPECT_EQ(install_kind(c.path, c.file_writable, c.folder_writable), c.kind) << c.path;
  EXPECT_EQ(release_platform(InstallKind::kPerUser), "linux-x86_64");
  EXPECT_EQ(release_platform(InstallKind::kSystemPackage), "linux-x86_64-deb");
}

TEST(SelfUpdateReopen, RoundTripAndRefusals) {
  const std::vector<ReopenWindow> windows{{"notes", "/list?tag=a#top", 10, -20, 800, 600},
                                          {"u-mine", "/", 0, 0, 1024, 768}};
  const std::string text = reopen_list_json(windows);
  // Writing then parsing gives the same windows back, including a path with a query and fragment
  // and a negative y.
  EXPECT_EQ(parse_reopen_list(text), windows);
  const std::string bad = R"([
    {"slug":"Notes","path":"/","x":0,"y":0,"width":1,"height":1},
    {"slug":"a","path":"https://evil.example/","x":0,"y":0,"width":1,"height":1},
    {"slug":"b","path":"/","x":0,"y":0,"width":0,"height":1},
    {"slug":"c","path":"/","x":0,"y":0,"width":1,"height":1,"script":"x"},
    {"slug":"d","path":"/","x":0.5,"y":0,"width":1,"height":1},
    {"slug":"e","path":"/","x":0,"y":0,"width":1,"height":1},
    {"slug":"e","path":"/twice","x":0,"y":0,"width":1,"height":1}
  ])";
  // Of the seven entries only the first "e" survives: an upper-case slug, an outside address, zero
  // width, an extra member and a fractional x each drop their entry, and the second "e" repeats a
  // slug.
  EXPECT_EQ(parse_reopen_list(bad), (std::vector<ReopenWindow>{{"e", "/", 0, 0, 1, 1}}));
  // Empty text, an object instead of an array, and a list cut short by one character all give an
  // empty vector rather than an error.
  EXPECT_TRUE(parse_reopen_list("").empty());
  EXPECT_TRUE(parse_reopen_list("{}").empty());
  EXPECT_TRUE(parse_reopen_list(text.substr(0, text.size() - 1)).empty());  // cut short
}

}  // namespace
}  // namespace plenfold
