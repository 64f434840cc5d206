// Idle app windows put their pages to sleep on the virtual clock and wake them where they were.
#include "tests/integration/fixture.hpp"

#include "plenfold/framework/headless.hpp"

namespace plenfold {
namespace {

constexpr const char* kNotes = "https://notes.apps.plenfold.example";
constexpr std::int64_t kMinute = 60 * 1000;

class Hibernate : public ShellFixture {
 protected:
  void start_with_notes(std::optional<std::int64_t> after_ms = std::nullopt) {
    DriverOptions o;
    o.hibernate_after_ms = after_ms;
    start(std::move(o));
    json entries = json::array({{{"slug", "notes"},
                                 {"name", "Notes"},
                                 {"icon", "https://notes.apps.plenfold.example/icon.png"},
                                 {"themeColor", "#a0b0c0"},
                                 {"installable", "standalone"}}});
    const json answer = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    ASSERT_EQ(line(to_compact(json{{"call", "catalog_keep"}, {"args", {{"answer", answer}}}}))["ok"]["changed"], true);
    ASSERT_EQ(call("open_app", {{"slug", "notes"}, {"path", "/list/7?x=1"}}), kNull);
    backend().set_focus("notes", true);
  }
  json call(const std::string& name, const json& args) {
    return line(to_compact(json{{"call", name}, {"args", args}}));
  }
  void fresh() {
    driver_.reset();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  bool asleep() { return backend().window("notes")->asleep; }
  static inline const json kNull = json({{"ok", nullptr}});
  static inline const std::string kPage = std::string(kNotes) + "/list/7?from=shell&x=1";
};

TEST_F(Hibernate, IdleWindowsSleepAtTheLimitUnlessBusy) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> after_ms;  // nothing: the default, 30 minutes
    std::function<void()> meanwhile;  // after the window opened, before time passes
    std::int64_t wait_ms;
    bool sleeps;
  } cases[] = {
      {"focused never sleeps", std::nullopt, [] {}, 120 * kMinute, false},
      {"unfocused, a moment before the limit", std::nullopt,
       [this] { backend().set_focus("notes", false); }, 30 * kMinute - 1, false},
      {"unfocused, at the limit", std::nullopt, [this] { backend().set_focus("notes", false); },
       30 * kMinute, true},
      {"hidden, at the limit", std::nullopt,
       [this] { EXPECT_EQ(call("hide_app", {{"slug", "notes"}}), kNull); }, 30 * kMinute, true},
      {"a shorter setting", 5 * kMinute, [this] { backend().set_focus("notes", false); }, 5 * kMinute,
       true},
      {"0 is never", 0, [this] { backend().set_focus("notes", false); }, 600 * kMinute, false},
      {"focus back restarts the count", std::nullopt,
       [this] {
         backend().set_focus("notes", false);
         backend().advance(20 * kMinute);
         backend().set_focus("notes", true);
         backend().set_focus("notes", false);
       },
       29 * kMinute, false},
      {"a download under way keeps it awake", std::nullopt,
       [this] {
         backend().queue_save_answer(dir_ / "a.csv");
         (void)backend().start_download("notes", std::string(kNotes) + "/a.csv", "a.csv");
         backend().set_focus("notes", false);
       },
       120 * kMinute, false},
      {"playing audio keeps it awake", std::nullopt,
       [this] {
         backend().set_playing_audio("notes", true);
         backend().set_focus("notes", false);
       },
       120 * kMinute, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    start_with_notes(c.after_ms);
    c.meanwhile();
    testing::internal::CaptureStderr();
    backend().advance(c.wait_ms);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(asleep(), c.sleeps);
    EXPECT_EQ(err.find("window notes hibernated") != std::string::npos, c.sleeps) << err;
    if (c.sleeps) {
      EXPECT_EQ(backend().window("notes")->url, "about:blank");
      EXPECT_EQ(backend().current_url("notes").value(), "about:blank");
    }
  }
}

TEST_F(Hibernate, AWindowWakesAtItsPageWhenShownFocusedOrOpened) {
  struct Case {
    const char* name;
    std::function<void()> wake;
    std::string page;
  } cases[] = {
      {"focus", [this] { backend().set_focus("notes", true); }, kPage},
      {"show_app", [this] { EXPECT_EQ(call("show_app", {{"slug", "notes"}}), kNull); }, kPage},
      {"open_app without a path", [this] { EXPECT_EQ(call("open_app", {{"slug", "notes"}, {"path", nullptr}}), kNull); },
       kPage},
      {"open_app with a path",
       [this] { EXPECT_EQ(call("open_app", {{"slug", "notes"}, {"path", "/b"}}), kNull); },
       std::string(kNotes) + "/b?from=shell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    start_with_notes();
    const auto before = *backend().window("notes");
    EXPECT_EQ(call("hide_app", {{"slug", "notes"}}), kNull);
    backend().set_focus("notes", false);
    backend().advance(30 * kMinute);
    ASSERT_TRUE(asleep());
    // While it sleeps, the page it will come back to is the one it showed.
    EXPECT_EQ(driver_->shell().host().app_windows().app_window_pages(),
              (std::vector<std::pair<std::string, std::optional<std::string>>>{{"notes", "/list/7?from=shell&x=1"}}));

    testing::internal::CaptureStderr();
    c.wake();
    backend().run_until_idle();
    const std::string err = testing::internal::GetCapturedStderr();
    const auto w = backend().window("notes");
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->asleep);
    EXPECT_EQ(w->id, before.id);  // the same window, title and menu kept
    EXPECT_EQ(w->title, before.title);
    EXPECT_EQ(w->url, c.page);
    EXPECT_EQ(w->loads, before.loads + 1);
    // A new address wakes it by navigating there; otherwise it wakes at the kept one.
    EXPECT_EQ(err.find("window notes woke") != std::string::npos, c.page == kPage) << err;

    // Awake again, it sleeps again after the next idle period.
    backend().set_focus("notes", false);
    backend().advance(30 * kMinute);
    EXPECT_TRUE(asleep());
  }
}

TEST_F(Hibernate, ClosingASleepingWindowForgetsIt) {
  start_with_notes();
  backend().set_focus("notes", false);
  backend().advance(30 * kMinute);
  ASSERT_TRUE(asleep());
  ASSERT_EQ(call("close_app", {{"slug", "notes"}}), kNull);
  EXPECT_FALSE(backend().has_window("notes"));
  // A new window of the app opens at its own address, not the one the old window kept.
  ASSERT_EQ(call("open_app", {{"slug", "notes"}, {"path", nullptr}}), kNull);
  backend().set_focus("notes", true);
  EXPECT_EQ(backend().window("notes")->url, std::string(kNotes) + "/?from=shell");
  EXPECT_FALSE(asleep());
}

}  // namespace
}  // namespace plenfold
