// The shell's own update through the whole shell on virtual time: the first check 20 seconds
// after start and every 6 hours after, the signed feed and package, the dialog and its two
// answers, installing (the program file replaced, or the system package through the
// administrator's consent), the restart, and the app windows listed before it and reopened
// on the next start.
#include <sys/stat.h>

#include "tests/integration/fixture.hpp"

#include "core/minisign.hpp"
#include "core/self_update.hpp"

namespace plenfold {
namespace {

const std::string kFeed = "https://dl.plenfold.example/updates/latest.json";
const std::string kPackageUrl = "https://dl.plenfold.example/releases/plenfold-0.4.0";
const std::string kDebUrl = "https://dl.plenfold.example/releases/plenfold_0.4.0_amd64.deb";
const std::string kNewProgram = "#!/bin/sh\necho new program\n";
constexpr std::int64_t kSixHours = 21600000;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SelfUpdateTest : public ShellFixture {
 public:
  MinisignSecretKey key_ = minisign_generate_key();
  MinisignSecretKey stranger_ = minisign_generate_key();
  fs::path program_;
  std::vector<std::vector<std::string>> ran_;
  std::vector<fs::path> restarted_;
  int installer_status_ = 0;

  void SetUp() override {
    ShellFixture::SetUp();
    fs::create_directories(dir_ / "bin");
    program_ = dir_ / "bin" / "plenfold";
    std::ofstream(program_) << "old program";
    fs::permissions(program_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  DriverOptions options(std::optional<fs::path> program = std::nullopt) {
    DriverOptions o;
    o.self_update = true;
    o.program_path = program ? *program : program_;
    o.self_update_actions = host::SelfUpdateActions{
        .run = [this](const std::vector<std::string>& argv) -> Result<int> {
          ran_.push_back(argv);
          return installer_status_;
        },
        .exec_again = [this](const fs::path& p) -> Status {
          restarted_.push_back(p);
          return {};
        }};
    o.adjust_config = [this](app::ShellConfig& c) {
      c.updater.endpoints = {kFeed};
      c.updater.pubkey = minisign_public_key_base64(key_.pub);
    };
    return o;
  }
  void answer(const std::string& url, const std::string& body, int status = 200, fw::HttpHeaders headers = {}) {
    fw::HttpScript s;
    s.url = url;
    s.response = fw::HttpResponse{status, std::move(headers), body};
    backend().scripted_http().script(std::move(s));
  }
  std::string feed(const std::string& version, const std::string& package_signature,
                   const std::string& platform = "linux-x86_64", const std::string& url = kPackageUrl) {
    return to_compact(json{{"version", version},
                           {"notes", "faster"},
                           {"pub_date", "2026-12-01T00:00:00Z"},
                           {"platforms", {{platform, {{"url", url}, {"signature", package_signature}}}}}});
  }
  // The feed and its signature; the package at its address.
  void publish(const std::string& version = "0.4.0", const MinisignSecretKey* feed_key = nullptr,
               const MinisignSecretKey* package_key = nullptr, const std::string& package = kNewProgram) {
    const std::string f = feed(version, minisign_sign(package_key ? *package_key : key_, package, "plenfold " + version));
    answer(kFeed, f);
    answer(kFeed + ".sig", minisign_sign(feed_key ? *feed_key : key_, f, "feed"));
    answer(kPackageUrl, package);
  }
  std::vector<std::string> requested() {
    std::vector<std::string> out;
    for (const auto& r : backend().scripted_http().requests()) out.push_back(r.request.url);
    return out;
  }
  std::size_t update_dialogs() {
    std::size_t n = 0;
    for (const auto& d : backend().dialogs()) n += d.message.title == "Update Plenfold";
    return n;
  }
  std::string pass(std::int64_t ms) {
    testing::internal::CaptureStderr();
    backend().advance(ms);
    backend().run_until_idle();
    return testing::internal::GetCapturedStderr();
  }
  void keep_catalog() {
    json entries = json::array();
    for (const char* slug : {"notes", "tasks"})
      entries.push_back({{"slug", slug},
                         {"name", slug},
                         {"icon", std::string("https://") + slug + ".apps.plenfold.example/icon.png"},
                         {"themeColor", "#a0b0c0"},
                         {"installable", "standalone"}});
    const json a = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    line(to_compact(json{{"call", "catalog_keep"}, {"args", {{"answer", a}}}}));
  }
  json open(const std::string& slug, const json& path = nullptr) {
    return line(to_compact(json{{"call", "open_app"}, {"args", {{"slug", slug}, {"path", path}}}}));
  }
};

TEST_F(SelfUpdateTest, FirstCheckAfter20SecondsLaterAsksAgainAfterSixHours) {
  start(options());
  publish();
  EXPECT_EQ(pass(19999), "");
  EXPECT_TRUE(requested().empty());
  backend().queue_dialog_answer(1);  // "Later"
  EXPECT_EQ(pass(1), "");
  EXPECT_EQ(requested(), (std::vector<std::string>{kFeed, kFeed + ".sig", kPackageUrl}));
  const auto sent = backend().scripted_http().requests();
  EXPECT_EQ(sent[2].request.max_body_bytes, kReleasePackageMaxBytes);
  ASSERT_EQ(update_dialogs(), 1u);
  const auto d = backend().dialogs().back().message;
  EXPECT_EQ(d.text, "Plenfold 0.4.0 is ready to install. It takes a few seconds; your apps reopen where you left them.");
  EXPECT_EQ(d.buttons, (std::vector<std::string>{"Restart now", "Later"}));
  // Nothing installed, the download dropped.
  EXPECT_EQ(read_text(program_), "old program");
  EXPECT_TRUE(restarted_.empty());
  EXPECT_TRUE(fs::is_empty(dir_ / "updates"));
  EXPECT_EQ(fs::status(dir_ / "updates").permissions() & fs::perms::all, fs::perms::owner_all);

  // The same release, asked about again after each six hours.
  for (int i = 0; i < 2; ++i) {
    publish();
    backend().queue_dialog_answer(1);
    EXPECT_EQ(pass(kSixHours - 1), "") << i;
    EXPECT_EQ(update_dialogs(), 1u + static_cast<std::size_t>(i)) << i;
    EXPECT_EQ(pass(1), "") << i;
    EXPECT_EQ(update_dialogs(), 2u + static_cast<std::size_t>(i)) << i;
  }
}

TEST_F(SelfUpdateTest, NoNewerReleaseDoesNothingVisible) {
  start(options());
  for (const char* v : {"0.3.4", "0.3.3"}) {
    const std::string f = feed(v, "x");
    answer(kFeed, f);
    answer(kFeed + ".sig", minisign_sign(key_, f, "feed"));
  }
  EXPECT_EQ(pass(20000), "");
  EXPECT_EQ(pass(kSixHours), "");
  EXPECT_EQ(requested(), (std::vector<std::string>{kFeed, kFeed + ".sig", kFeed, kFeed + ".sig"}));
  EXPECT_EQ(update_dialogs(), 0u);
}

TEST_F(SelfUpdateTest, FailuresAreLoggedNothingUnverifiedIsKeptAndTheNextPassTriesAgain) {
  struct Case {
    const char* name;
    std::function<void(SelfUpdateTest&)> script;
    std::string line;
  } cases[] = {
      {"package 404",
       [](SelfUpdateTest& t) {
         const std::string f = t.feed("0.4.0", minisign_sign(t.key_, kNewProgram, "p"));
         t.answer(kFeed, f);
         t.answer(kFeed + ".sig", minisign_sign(t.key_, f, "feed"));
         t.answer(kPackageUrl, "gone", 404);
       },
       "updater: Download request failed with status: 404\n"},
      {"feed signed by another key", [](SelfUpdateTest& t) { t.publish("0.4.0", &t.stranger_); },
       "updater: the release feed's signature does not verify (signed with a key that is not trusted)\n"},
      {"package signed by another key", [](SelfUpdateTest& t) { t.publish("0.4.0", nullptr, &t.stranger_); },
       "updater: the release's signature does not verify (signed with a key that is not trusted)\n"},
      {"package changed after signing",
       [](SelfUpdateTest& t) {
         const std::string f = t.feed("0.4.0", minisign_sign(t.key_, kNewProgram, "p"));
         t.answer(kFeed, f);
         t.answer(kFeed + ".sig", minisign_sign(t.key_, f, "feed"));
         t.answer(kPackageUrl, kNewProgram + "rm -rf ~\n");
       },
       "updater: the release's signature does not verify (signature does not match)\n"},
      {"package cut short",
       [](SelfUpdateTest& t) {
         const std::string f = t.feed("0.4.0", minisign_sign(t.key_, kNewProgram, "p"));
         t.answer(kFeed, f);
         t.answer(kFeed + ".sig", minisign_sign(t.key_, f, "feed"));
         t.answer(kPackageUrl, kNewProgram, 200, {{"content-length", "999"}});
       },
       "updater: the download has " + std::to_string(kNewProgram.size()) + " bytes, not the 999 it announced\n"},
      {"no feed", [](SelfUpdateTest& t) { t.answer(kFeed, "", 500); },
       "updater: Download request failed with status: 500\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "updates");
    start(options());
    c.script(*this);
    EXPECT_EQ(pass(20000), c.line) << c.name;
    EXPECT_EQ(update_dialogs(), 0u) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "updates") && !fs::is_empty(dir_ / "updates")) << c.name;
    EXPECT_EQ(read_text(program_), "old program") << c.name;
    // Six hours on, a good release is taken.
    publish();
    backend().queue_dialog_answer(1);
    EXPECT_EQ(pass(kSixHours), "") << c.name;
    EXPECT_EQ(update_dialogs(), 1u) << c.name;
  }
}

TEST_F(SelfUpdateTest, RestartNowReplacesTheProgramListsTheAppsAndTheNextStartReopensThem) {
  start(options());
  keep_catalog();
  ASSERT_EQ(open("notes"), (json{{"ok", nullptr}}));
  ASSERT_EQ(open("tasks"), (json{{"ok", nullptr}}));
  ASSERT_TRUE(backend().attempt_navigation("notes", "https://notes.apps.plenfold.example/list?tag=a"));
  backend().move_window("notes", {40, 50, 900, 700, false});
  backend().run_until_idle();
  publish();
  backend().queue_dialog_answer(0);  // "Restart now"
  EXPECT_EQ(pass(20000), "updater: restarting into the new release\n");
  EXPECT_EQ(read_text(program_), kNewProgram);
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(restarted_, (std::vector<fs::path>{program_}));
  EXPECT_TRUE(ran_.empty());
  EXPECT_FALSE(fs::exists(program_.string() + ".new"));
  const auto listed = parse_reopen_list(read_text(dir_ / "reopen.json"));
  ASSERT_EQ(listed.size(), 2u) << read_text(dir_ / "reopen.json");
  EXPECT_EQ(listed[0], (ReopenWindow{"notes", "/list?tag=a", 40, 50, 900, 700}));
  EXPECT_EQ(listed[1].slug, "tasks");

  restart(options());
  backend().run_until_idle();
  auto notes = backend().window("notes");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->url, "https://notes.apps.plenfold.example/list?from=shell&tag=a");
  ASSERT_TRUE(notes->params.place);
  EXPECT_EQ(*notes->params.place, (WindowPlace{40, 50, 900, 700, false}));
  EXPECT_TRUE(backend().window("tasks"));
  EXPECT_FALSE(fs::exists(dir_ / "reopen.json"));
}

TEST_F(SelfUpdateTest, TheSystemPackageIsInstalledWithTheAdministratorsConsent) {
  for (int status : {0, 126}) {
    ran_.clear();
    restarted_.clear();
    installer_status_ = status;
    start(options(fs::path("/usr/bin/plenfold")));
    const std::string deb = "!<arch>\ndebian-binary";
    const std::string f = feed("0.4.0", minisign_sign(key_, deb, "deb"), "linux-x86_64-deb", kDebUrl);
    answer(kFeed, f);
    answer(kFeed + ".sig", minisign_sign(key_, f, "feed"));
    answer(kDebUrl, deb);
    backend().queue_dialog_answer(0);
    const std::string out = pass(20000);
    ASSERT_EQ(ran_.size(), 1u) << status;
    EXPECT_EQ(ran_[0], (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y",
                                                  (dir_ / "updates" / "plenfold-0.4.0.deb").string()}));
    if (status == 0) {
      EXPECT_EQ(out, "updater: restarting into the new release\n");
      EXPECT_EQ(restarted_, (std::vector<fs::path>{"/usr/bin/plenfold"}));
    } else {
      EXPECT_EQ(out, "updater: the package was not installed (the installer answered 126)\n");
      EXPECT_TRUE(restarted_.empty());
      EXPECT_FALSE(fs::exists(dir_ / "reopen.json"));
    }
    EXPECT_FALSE(fs::exists(dir_ / "updates" / "plenfold-0.4.0.deb"));
  }
}

TEST_F(SelfUpdateTest, AProgramThatCannotBeReplacedSaysSoAndKeepsRunning) {
  start(options(fs::path("/opt/plenfold/plenfold")));
  publish();
  EXPECT_EQ(pass(20000),
            "updater: Plenfold 0.4.0 is available, but /opt/plenfold/plenfold cannot be replaced by this user; "
            "install it from the package\n");
  EXPECT_EQ(update_dialogs(), 0u);
  EXPECT_EQ(requested(), (std::vector<std::string>{kFeed, kFeed + ".sig"}));
}

TEST_F(SelfUpdateTest, WithoutAKeyNothingIsFetched) {
  auto o = options();
  o.adjust_config = [](app::ShellConfig& c) {
    c.updater.endpoints = {kFeed};
    c.updater.pubkey.clear();
  };
  testing::internal::CaptureStderr();
  start(std::move(o));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "updater: no release key is configured; updates are off\n");
  EXPECT_EQ(pass(kSixHours), "");
  EXPECT_TRUE(requested().empty());
}

}  // namespace
}  // namespace plenfold
