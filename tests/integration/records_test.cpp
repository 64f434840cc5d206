// The kept catalog, the person's own apps and the reminders, through the command channel
// and across restarts.
#include "tests/integration/fixture.hpp"

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/account.hpp"
#include "core/crash.hpp"
#include "core/files.hpp"
#include "core/usage.hpp"

namespace plenfold {
namespace {

class Records : public ShellFixture {
 protected:
  static json entry(const std::string& slug, const std::string& name) {
    return {{"slug", slug},
            {"name", name},
            {"icon", "https://" + slug + ".apps.plenfold.example/icon.png"},
            {"themeColor", "#a0b0c0"},
            {"installable", "standalone"}};
  }
  static std::string body(const json& entries) { return to_compact(json{{"entries", entries}}); }
  json keep(const json& answer) { return line(to_compact(json{{"call", "catalog_keep"}, {"args", {{"answer", answer}}}})); }
  // What the launcher page's kept-catalog module holds ({"kept": …}), read as the page would.
  json kept_module(const std::string& path = "/kept.js") {
    auto a = backend().fetch_asset(path);
    if (!a) return "no module";
    EXPECT_EQ(a->content_type, "text/javascript; charset=utf-8");
    const std::string head = "export default ", tail = ";\n";
    if (a->bytes.rfind(head, 0) != 0 || a->bytes.size() < head.size() + tail.size() ||
        a->bytes.compare(a->bytes.size() - tail.size(), tail.size(), tail) != 0) {
      return "not a default export: " + a->bytes;
    }
    return json::parse(a->bytes.substr(head.size(), a->bytes.size() - head.size() - tail.size()));
  }

  static constexpr const char* kDaily = R"([{"app":"pills","schedules":[
      {"id":"p","rule":{"kind":"daily","times":["08:00","20:00"]},"tz":"UTC","payload":{"title":"Pill"}}]}])";
  json replace(const std::string& apps) {
    return line(to_compact(json{{"call", "reminders_replace"}, {"args", {{"apps", json::parse(apps)}}}}));
  }
  json status(const json& args) { return line(to_compact(json{{"call", "reminders_status"}, {"args", args}})); }
};

TEST_F(Records, CatalogIsKeptAcrossARestart) {
  start();
  EXPECT_EQ(line(R"({"call":"catalog_cached"})"), json({{"ok", nullptr}}));
  EXPECT_EQ(kept_module(), json({{"kept", nullptr}}));
  const std::string b = body({entry("notes", "Notes"), {{"slug", "Bad Slug"}}});
  EXPECT_EQ(keep({{"status", 200}, {"etag", "\"v1\""}, {"cacheControl", "max-age=300"}, {"body", b}}),
            json({{"ok", {{"changed", true}, {"dropped", 1}}}}));
  const json kept = line(R"({"call":"catalog_cached"})");
  ASSERT_TRUE(kept["ok"].is_string());
  EXPECT_EQ(json::parse(kept["ok"].get<std::string>())["entries"].size(), 1u);
  // The page's module holds the same answer as soon as it is kept, whatever its query.
  for (const char* path : {"/kept.js", "/kept.js?v=2", "kept.js#x"}) EXPECT_EQ(kept_module(path), json({{"kept", kept["ok"]}})) << path;
  EXPECT_FALSE(fs::exists(dir_ / "catalog-cache.tmp"));
  const std::string file = read_file(dir_ / "catalog-cache.json").value();
  EXPECT_EQ(file.rfind("{\"body\":", 0), 0u) << file;

  restart();
  EXPECT_EQ(line(R"({"call":"catalog_cached"})"), kept);
  EXPECT_EQ(kept_module(), json({{"kept", kept["ok"]}}));
  EXPECT_EQ(line(R"({"call":"shell_info"})")["ok"]["fresh"], false);
  // A confirmation keeps the body.
  EXPECT_EQ(keep({{"status", 304}, {"body", ""}}), json({{"ok", {{"changed", false}, {"dropped", 0}}}}));
  EXPECT_EQ(line(R"({"call":"catalog_cached"})"), kept);
}

TEST_F(Records, CatalogKeepRefusals) {
  start();
  struct Case {
    json answer;
    std::string error;
  } cases[] = {
      {{{"status", 404}, {"body", ""}}, "Status(404)"},
      {{{"status", 304}, {"body", ""}}, "NothingCached"},
      {{{"status", 200}, {"body", "{\"entries\":{}}"}}, "BadShape"},
      {{{"status", 200}, {"body", "not json"}}, "NotJson"},
  };
  for (const auto& c : cases) EXPECT_EQ(keep(c.answer), json({{"error", c.error}})) << c.answer;
  EXPECT_EQ(line(R"({"call":"catalog_keep","args":{"answer":{"body":"x"}}})")["error"].get<std::string>().rfind(
                "invalid arguments for catalog_keep: ", 0),
            0u);
  EXPECT_EQ(line(R"({"call":"catalog_cached","from":"notes","channel":false})"),
            json({{"error", "only the launcher may do this"}}));
  EXPECT_FALSE(fs::exists(dir_ / "catalog-cache.json"));

  driver_->shell().host().catalog().cache().poison();
  EXPECT_EQ(line(R"({"call":"catalog_cached"})"), json({{"error", "lock"}}));
  EXPECT_EQ(keep({{"status", 200}, {"body", body(json::array({entry("notes", "Notes")}))}}), json({{"error", "lock"}}));
}

TEST_F(Records, CatalogWriteFailureIsTheCommandsError) {
  start();
  fs::create_directories(dir_ / "catalog-cache.json" / "inside");  // the file cannot be replaced
  const json out = keep({{"status", 200}, {"body", body(json::array({entry("notes", "Notes")}))}});
  ASSERT_TRUE(out.contains("error")) << out;
  EXPECT_NE(out["error"].get<std::string>().find("catalog-cache.json"), std::string::npos) << out;
}

// Start-up reads each record without waiting on a FIFO or following a link, and an unusable
// data directory is reported and then not used at all.
TEST_F(Records, StartUpWithRecordsOfEveryKind) {
  const std::string b = body(json::array({entry("notes", "Notes")}));
  start();
  ASSERT_EQ(keep({{"status", 200}, {"body", b}}), json({{"ok", {{"changed", true}, {"dropped", 0}}}}));
  const json kept = line(R"({"call":"catalog_cached"})");
  driver_.reset();
  fs::rename(dir_ / "catalog-cache.json", dir_ / "elsewhere.json");
  const json nothing = json({{"ok", nullptr}});

  // A link to a good record is not followed.
  fs::create_symlink(dir_ / "elsewhere.json", dir_ / "catalog-cache.json");
  start();
  EXPECT_EQ(line(R"({"call":"catalog_cached"})"), nothing);
  driver_.reset();
  // FIFOs in place of records: start-up goes on at once.
  fs::remove(dir_ / "catalog-cache.json");
  ASSERT_EQ(::mkfifo((dir_ / "catalog-cache.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "reminders.json").c_str(), 0600), 0);
  start();
  EXPECT_EQ(line(R"({"call":"catalog_cached"})"), nothing);
  // Keeping a catalog replaces the FIFO with the record.
  EXPECT_EQ(keep({{"status", 200}, {"body", b}}), json({{"ok", {{"changed", true}, {"dropped", 0}}}}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "catalog-cache.json")));
  driver_.reset();

  struct Case {
    const char* name;
    fs::path data_dir;
    const char* fault;
  };
  std::ofstream(dir_ / "a-file") << "x";
  fs::create_directories(dir_ / "open");
  std::ofstream(dir_ / "open" / "catalog-cache.json") << "sentinel";
  fs::permissions(dir_ / "open", fs::perms::all);
  const Case cases[] = {
      {"a regular file", dir_ / "a-file", "is not a directory"},
      {"a directory open to everyone", dir_ / "open", "is writable by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverOptions o;
    o.data_dir = c.data_dir;
    driver_ = std::make_unique<Driver>(o);
    ::testing::internal::CaptureStderr();
    const auto early = driver_->start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(early);
    EXPECT_NE(err.find("app-host: the data directory is unusable: " + c.data_dir.string() + " " + c.fault),
              std::string::npos)
        << err;
    // Nothing is read from it or written to it; the catalog lives in memory only.
    EXPECT_EQ(line(R"({"call":"catalog_cached"})"), nothing);
    EXPECT_EQ(keep({{"status", 200}, {"body", b}}), json({{"ok", {{"changed", true}, {"dropped", 0}}}}));
    EXPECT_EQ(line(R"({"call":"catalog_cached"})"), kept);
    driver_.reset();
  }
  EXPECT_EQ(read_file(dir_ / "a-file").value_or("?"), "x");
  EXPECT_FALSE(fs::exists(dir_ / "open" / "catalog-cache.tmp"));
  EXPECT_EQ(read_file(dir_ / "open" / "catalog-cache.json").value_or("?"), "sentinel");
}

// Each stored file in turn is empty, truncated, binary, huge, a link to a good copy or a
// directory. The program starts, keeps the other files' values, says on stderr what it
// ignored or set aside, follows no link, and the next change of that file is written to a
// regular file of its own.
TEST_F(Records, EveryStoredFileHostileOrNot) {
  constexpr std::int64_t kStart = 1767225600000;  // the headless clock's start
  const std::string total_id = "00000000000000aa";
  const std::string crash = crash_record_line([&] {
    CrashRecord r;
    r.at = kStart - 60'000;
    r.kind = "hang";
    return r;
  }());
  struct File {
    const char* name;
    std::string good;
    bool says_truncated;  // a truncated copy is no valid value (an account id cut short still is)
  } files[] = {
      {"grants.json", R"({"notes":{"camera":"granted"}})", true},
      {"handoff", "v1.abcdefgh.ijklmnop.1 " + std::to_string(kStart - 1000), true},
      {"app-account", "user-1234", false},
      {"usage.taken.jsonl",
       usage_record_line({total_id, kStart - 60'000, "notes", 5, 1}) + "\n", false},
      {"crashes.jsonl", crash + "\n", false},
  };
  enum class Kind { kEmpty, kTruncated, kBinary, kHuge, kSymlink, kDirectory };
  const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"empty", Kind::kEmpty},   {"truncated", Kind::kTruncated}, {"binary", Kind::kBinary},
               {"huge", Kind::kHuge},     {"symlink", Kind::kSymlink},     {"directory", Kind::kDirectory}};

  for (const File& bad : files) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(bad.name) + " " + k.name);
      driver_.reset();
      fs::remove_all(dir_);
      ASSERT_TRUE(ensure_private_dir(dir_));
      const fs::path elsewhere = dir_ / "elsewhere";
      for (const File& f : files) std::ofstream(dir_ / f.name, std::ios::binary) << f.good;
      // A stretch in the live log, so the totals are written back whichever file is bad.
      std::ofstream(dir_ / "usage.jsonl", std::ios::binary) << stretch_line({"maps", kStart - 30'000, 4'000, 1});
      const fs::path path = dir_ / bad.name;
      fs::remove(path);
      switch (k.kind) {
        case Kind::kEmpty: std::ofstream(path).flush(); break;
        case Kind::kTruncated: std::ofstream(path, std::ios::binary) << bad.good.substr(0, bad.good.size() / 2); break;
        case Kind::kBinary: std::ofstream(path, std::ios::binary) << std::string("\x00\xff\xfe\x01garbage\x7f", 12); break;
        case Kind::kHuge:
          std::ofstream(path).put('{');
          fs::resize_file(path, 17u << 20);
          break;
        case Kind::kSymlink:
          std::ofstream(elsewhere, std::ios::binary) << bad.good;
          fs::create_symlink(elsewhere, path);
          break;
        case Kind::kDirectory: fs::create_directories(path / "inside"); break;
      }
      const bool is_bad = k.kind != Kind::kEmpty;
      const bool set_aside = k.kind == Kind::kHuge || k.kind == Kind::kSymlink || k.kind == Kind::kDirectory;

      ::testing::internal::CaptureStderr();
      start();
      const std::string err = ::testing::internal::GetCapturedStderr();
      if (set_aside) {
        EXPECT_NE(err.find("app-host: set aside " + path.string() + " as " + bad.name + ".bad"), std::string::npos) << err;
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / (std::string(bad.name) + ".bad"))));
      } else if (is_bad && (k.kind != Kind::kTruncated || bad.says_truncated) &&
                 std::string_view(bad.name).find(".jsonl") == std::string_view::npos) {
        // Record files skip lines that do not parse without a word; the others say so.
        EXPECT_NE(err.find(std::string("app-host: ignored ") + path.string()), std::string::npos) << err;
      }

      // Every value: the bad file's is gone, the others' are kept.
      auto& host = driver_->shell().host();
      const json grants = line(R"({"call":"list_grants"})")["ok"]["grants"];
      const bool keep_grants = std::string_view(bad.name) != "grants.json";
      EXPECT_EQ(grants.size(), keep_grants ? 1u : 0u) << grants;
      EXPECT_EQ(host.handoff().stored(), std::string_view(bad.name) != "handoff");
      const auto view = host.accounts().app_account_view("notes");
      if (std::string_view(bad.name) != "app-account") {
        ASSERT_TRUE(view);
        EXPECT_EQ(view->key, app_account_key("user-1234", "notes"));
      } else if (k.kind != Kind::kTruncated) {
        EXPECT_FALSE(view);
      }
      const json usage = line(R"({"call":"usage_records"})")["ok"];
      ASSERT_TRUE(usage.is_array()) << usage;
      const bool keep_total = std::string_view(bad.name) != "usage.taken.jsonl";
      EXPECT_EQ(usage.size(), keep_total ? 2u : 1u) << usage;
      EXPECT_EQ(keep_total, usage.size() > 0 && usage[0]["id"] == total_id) << usage;
      const json crashes = line(R"({"call":"crash_records"})")["ok"];
      EXPECT_EQ(crashes.size(), std::string_view(bad.name) != "crashes.jsonl" ? 1u : 0u) << crashes;

      // The next change of the bad file lands in a regular file; a link's target is untouched.
      const std::string_view name = bad.name;
      if (name == "grants.json") {
        EXPECT_EQ(line(R"({"call":"set_grant","args":{"slug":"maps","capability":"camera","state":"denied"}})"),
                  json({{"ok", nullptr}}));
      } else if (name == "handoff") {
        EXPECT_EQ(line(R"({"call":"set_handoff","args":{"value":"v1.qrstuvwx.yzabcdef.0"}})"), json({{"ok", nullptr}}));
      } else if (name == "app-account") {
        const auto launcher = backend().window_id("_launcher");
        host.handle_command(fw::CommandCall{"_launcher", "plugin:app-host|app_account", R"({"user":"user-9999"})",
                                            launcher.value_or(fw::WindowId{})},
                            [](Result<std::string>) {});
        backend().run_until_idle();
      } else if (name == "crashes.jsonl") {
        host.crash().record_web_process_failure("notes", true);
        EXPECT_EQ(line(R"({"call":"crash_records"})")["ok"].size(), 1u);
      }
      // (usage.taken.jsonl was written back by usage_records above.)
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
      if (k.kind == Kind::kSymlink) {
        EXPECT_EQ(read_file(elsewhere).value_or("?"), bad.good);
      }
      for (const auto& e : fs::directory_iterator(dir_)) {
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
      }
    }
  }
}

// Changes of the grants from several threads at once: the file is written in the order the
// changes reach memory, each writer through a temporary file of its own, so after a restart
// every change is there.
TEST_F(Records, OverlappingGrantChangesAreAllKept) {
  start();
  auto& grants = driver_->shell().host().grants();
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        const std::string slug = "app" + std::to_string(w) + "-" + std::to_string(i);
        failures += !grants.keep_grant(slug, "camera", GrantDecision::kGranted);
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, 0);
  const json before = line(R"({"call":"list_grants"})");
  ASSERT_EQ(before["ok"]["grants"].size(), 100u) << before;
  restart();
  EXPECT_EQ(line(R"({"call":"list_grants"})"), before);
}

TEST_F(Records, FindAppLooksAtOwnAppsThenTheCatalog) {
  start();
  auto& host = driver_->shell().host();
  keep({{"status", 200}, {"body", body({entry("notes", "Catalog Notes"), entry("u-shadow", "From catalog")})}});
  EXPECT_EQ(line(R"({"call":"set_user_apps","args":{"apps":[
      {"slug":"u-shadow","name":"Mine","category":"app","themeColor":"#fff"},
      {"slug":"not-mine","name":"X","category":"app","themeColor":""}]}})"),
            json({{"ok", 1}}));

  struct Case {
    const char* slug;
    std::optional<std::string> name;
  } cases[] = {
      {"u-shadow", "Mine"},            // own apps first
      {"notes", "Catalog Notes"},      // then the catalog
      {"u-unknown", std::string()},    // an own app the lists do not know yet
      {"weather", std::nullopt},
      {"app-builder", std::nullopt},
  };
  for (const auto& c : cases) {
    auto rec = host.find_app(c.slug);
    ASSERT_EQ(rec.has_value(), c.name.has_value()) << c.slug;
    if (rec && !c.name->empty()) {
      EXPECT_EQ(rec->name, *c.name) << c.slug;
    }
  }
  EXPECT_EQ(line(R"({"call":"set_user_apps","args":{"apps":[{"slug":"u-a"}]}})")["error"],
            "invalid arguments for set_user_apps: apps[0]: missing member name");
  host.own_apps().list().poison();
  EXPECT_EQ(line(R"({"call":"set_user_apps","args":{"apps":[]}})"), json({{"error", "lock"}}));
}

TEST_F(Records, RemindersAreOffUntilTheLauncherReportsASignedInUser) {
  start();
  EXPECT_EQ(replace(kDaily), json({{"ok", 0}}));
  EXPECT_FALSE(fs::exists(dir_ / "reminders.json"));
  auto first = status({{"signedIn", true}, {"user", "acct-1"}});
  EXPECT_EQ(first["ok"]["wantsRefresh"], true);
  EXPECT_EQ(first["ok"]["supported"], true);
  EXPECT_EQ(replace(kDaily), json({{"ok", 2}}));
  auto after = status(json::object());
  EXPECT_EQ(after["ok"]["count"], 2);
  EXPECT_EQ(after["ok"]["wantsRefresh"], false);
  EXPECT_TRUE(after["ok"]["next"].is_string());
  const std::string file = read_file(dir_ / "reminders.json").value();
  EXPECT_NE(file.find("\"pills\""), std::string::npos) << file;

  // Fifteen minutes later the launcher is asked to gather them again.
  line(R"({"advance":899000})");
  EXPECT_EQ(status(json::object())["ok"]["wantsRefresh"], false);
  line(R"({"advance":2000})");
  EXPECT_EQ(status(json::object())["ok"]["wantsRefresh"], true);

  // The schedules survive a restart; reminders are off again until the launcher reports.
  restart();
  EXPECT_EQ(status(json::object())["ok"]["count"], 2);
  // Signing out wipes them and writes the file.
  EXPECT_EQ(status({{"signedIn", false}})["ok"]["count"], 0);
  const std::string wiped = read_file(dir_ / "reminders.json").value();
  EXPECT_EQ(wiped.find("pills"), std::string::npos) << wiped;
}

TEST_F(Records, ReminderArgumentsAndCallers) {
  start();
  EXPECT_EQ(status({{"signedIn", "yes"}})["error"],
            "invalid arguments for reminders_status: `signedIn` must be a boolean or null, not a string");
  EXPECT_EQ(line(R"({"call":"reminders_replace","args":{"apps":{}}})")["error"],
            "invalid arguments for reminders_replace: `apps` must be an array, not an object");
  EXPECT_EQ(line(R"({"call":"reminders_status","from":"pills","channel":false,"args":{}})"),
            json({{"error", "only the launcher may do this"}}));
}

TEST_F(Records, RemindersKeepTheProgramRunningWithTheTray) {
  start();
  status({{"signedIn", true}});
  replace(kDaily);
  line(R"({"event":"close","label":"_launcher"})");
  ASSERT_TRUE(backend().has_window("_launcher"));
  EXPECT_FALSE(backend().window("_launcher")->visible);
  EXPECT_EQ(backend().exit_status(), std::nullopt);
}

TEST_F(Records, ClosingAnAppAsksTheLauncherToGatherRemindersAgain) {
  start();
  status({{"signedIn", true}});
  replace(kDaily);
  status(json::object());
  fw::WindowParams app;
  app.label = "pills";
  ASSERT_TRUE(backend().create_window(app));
  line(R"({"event":"close","label":"pills"})");
  EXPECT_EQ(status(json::object())["ok"]["wantsRefresh"], true);
  EXPECT_EQ(status(json::object())["ok"]["wantsRefresh"], false);
}

}  // namespace
}  // namespace plenfold
