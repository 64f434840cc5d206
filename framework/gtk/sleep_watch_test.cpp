#include "sleep_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace plenfold::fw::gtk {
namespace {

constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";

// What one watch reported.
struct Heard {
  std::vector<std::string> traces;
  int wakes = 0;
  long count(const std::string& line) const { return std::count(traces.begin(), traces.end(), line); }
};

// A private message bus stands in for the system bus; a connection of the test's own owns
// logind's name on it and announces sleep and wake as logind does. The bus serves the whole
// suite: the watches' connection is the process's shared system bus, made once.
class SleepWatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (!daemon) return;
    g_free(daemon);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", g_test_dbus_get_bus_address(bus_), TRUE);
    logind_ = connect();
    if (!logind_) return;
    GVariant* reply = g_dbus_connection_call_sync(logind_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.login1", 0u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return;
    g_variant_unref(reply);
    system_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  }

  static void TearDownTestSuite() {
    // Closed here, the shared system bus does not end the process when the private bus goes.
    if (system_) {
      g_dbus_connection_close_sync(system_, nullptr, nullptr);
      g_object_unref(system_);
    }
    if (logind_) g_object_unref(logind_);
    if (bus_) {
      g_test_dbus_down(bus_);
      g_object_unref(bus_);
    }
    system_ = logind_ = nullptr;
    bus_ = nullptr;
  }

  void SetUp() override {
    if (!system_) GTEST_SKIP() << "no private message bus (dbus-daemon)";
  }

  void TearDown() override { watches_.clear(); }

  static GDBusConnection* connect() {
    return g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // A call answered on `c`: the bus has handled everything sent on `c` before it.
  static void round_trip(GDBusConnection* c) {
    GVariant* id = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                               nullptr, nullptr);
    ASSERT_NE(id, nullptr);
    g_variant_unref(id);
  }

  // Runs the main loop until `done` holds or five seconds have passed.
  template <class F>
  static bool pump_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return done();
  }

  // A started watch, once it listens and its match rule has reached the bus.
  SleepWatch& listening(Heard& heard) {
    auto w = std::make_unique<SleepWatch>([&heard](const std::string& line) { heard.traces.push_back(line); },
                                          [&heard] { ++heard.wakes; }, [] { return false; });
    w->start();
    EXPECT_TRUE(pump_until([&] { return heard.count("listening for wake reports") == 1; }));
    round_trip(system_);
    watches_.push_back(std::move(w));
    return *watches_.back();
  }

  static void announce(GDBusConnection* from, const char* path, const char* interface, GVariant* params) {
    g_dbus_connection_emit_signal(from, nullptr, path, interface, "PrepareForSleep", params, nullptr);
    round_trip(from);
  }
  static void announce_wake() { announce(logind_, kPath, kInterface, g_variant_new("(b)", FALSE)); }

  // Waits until every report sent so far has reached `witness`: it hears one more sent after
  // them.
  static void settle(const Heard& witness) {
    const long before = witness.count("going to sleep");
    announce(logind_, kPath, kInterface, g_variant_new("(b)", TRUE));
    ASSERT_TRUE(pump_until([&] { return witness.count("going to sleep") == before + 1; }));
  }

  static inline GTestDBus* bus_ = nullptr;
  static inline GDBusConnection* logind_ = nullptr;
  static inline GDBusConnection* system_ = nullptr;
  std::vector<std::unique_ptr<SleepWatch>> watches_;
};

TEST_F(SleepWatchTest, OnlyLogindsWakeIsReported) {
  Heard heard;
  listening(heard);
  announce_wake();
  settle(heard);
  EXPECT_EQ(heard.wakes, 1);
  EXPECT_EQ(heard.count("woke from sleep"), 1);
  EXPECT_EQ(heard.count("going to sleep"), 1);  // announced by settle(), and no wake

  GDBusConnection* stranger = connect();
  ASSERT_NE(stranger, nullptr);
  struct Case {
    const char* what;
    GDBusConnection* from;
    const char* path;
    const char* interface;
    GVariant* params;
  };
  const Case ignored[] = {
      {"a report without the flag", logind_, kPath, kInterface, g_variant_new("(s)", "false")},
      {"a report on another path", logind_, "/org/freedesktop/login1/seat", kInterface, g_variant_new("(b)", FALSE)},
      {"a report on another interface", logind_, kPath, "org.freedesktop.login1.Other", g_variant_new("(b)", FALSE)},
      {"a report from a process that is not logind", stranger, kPath, kInterface, g_variant_new("(b)", FALSE)},
  };
  for (const auto& c : ignored) {
    announce(c.from, c.path, c.interface, c.params);
    settle(heard);
    EXPECT_EQ(heard.wakes, 1) << c.what;
  }
  g_object_unref(stranger);
}

TEST_F(SleepWatchTest, StartsOnceAndClosingStopsTheReports) {
  Heard first, second;
  SleepWatch& watch = listening(first);
  watch.start();
  announce_wake();
  settle(first);
  EXPECT_EQ(first.wakes, 1);  // one subscription
  EXPECT_EQ(first.count("listening for wake reports"), 1);

  listening(second);
  watch.close();
  announce_wake();
  settle(second);
  EXPECT_EQ(second.wakes, 1);
  EXPECT_EQ(first.wakes, 1);
}

}  // namespace
}  // namespace plenfold::fw::gtk
