// The shell's own update: which feed entry counts, the download status rule, the dialog's
// text and the list of app windows reopened after a restart.
#include "core/self_update.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace plenfold {
namespace {

const ShellVersion kRunning{0, 3, 4};

std::string feed(const std::string& version, json platforms) {
  return to_compact(json{{"version", version}, {"notes", "n"}, {"pub_date", "2026-12-01T00:00:00Z"},
                         {"platforms", std::move(platforms)}});
}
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
  for (const auto& c : cases) {
    auto r = newer_release(c.feed, kReleasePlatform, kRunning);
    const std::string got = !r.ok() ? "error" : !*r ? "none" : (*r)->version.text();
    EXPECT_EQ(got, c.expected) << c.name;
  }
  auto r = newer_release(feed("0.3.5", {{"linux-x86_64", entry()}}), kReleasePlatform, kRunning);
  ASSERT_TRUE(r.ok() && *r);
  EXPECT_EQ((*r)->url, "https://dl.plenfold.example/releases/plenfold-0.3.5");
  EXPECT_EQ((*r)->signature, "untrusted comment: x\nsig");
}

TEST(SelfUpdateFeed, StatusAndDialogTexts) {
  EXPECT_FALSE(download_status_error(200));
  EXPECT_FALSE(download_status_error(299));
  EXPECT_EQ(download_status_error(404), "Download request failed with status: 404");
  EXPECT_EQ(download_status_error(302), "Download request failed with status: 302");
  EXPECT_EQ(update_dialog_text({0, 3, 5}),
            "Plenfold 0.3.5 is ready to install. It takes a few seconds; your apps reopen where you left them.");
}

TEST(SelfUpdateReopen, RoundTripAndRefusals) {
  const std::vector<ReopenWindow> windows{{"notes", "/list?tag=a#top", 10, -20, 800, 600},
                                          {"u-mine", "/", 0, 0, 1024, 768}};
  const std::string text = reopen_list_json(windows);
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
  EXPECT_EQ(parse_reopen_list(bad), (std::vector<ReopenWindow>{{"e", "/", 0, 0, 1, 1}}));
  EXPECT_TRUE(parse_reopen_list("").empty());
  EXPECT_TRUE(parse_reopen_list("{}").empty());
  EXPECT_TRUE(parse_reopen_list(text.substr(0, text.size() - 1)).empty());  // cut short
}

}  // namespace
}  // namespace plenfold
