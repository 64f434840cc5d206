/*
 * Tests the headless backend and its runtime: timers and managed threads on virtual time,
 * shutdown, signals, and the backend's rules for commands, closing, permissions and navigation.
 * Each test builds its own HeadlessBackend on the test thread, which therefore becomes its main
 * thread. The test drives it with run_until_idle, advance and injected events, then checks what
 * was recorded.
 */
#include <signal.h>

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "plenfold/framework/headless.hpp"

namespace plenfold::fw {
namespace {

TEST(HeadlessRuntime, TimersFireInDeadlineOrderOnVirtualTime) {
  HeadlessBackend b;
  auto& rt = b.runtime();
  std::vector<std::string> fired;
  rt.set_timer(300, [&] { fired.push_back("c@" + std::to_string(rt.monotonic_clock().now_ms())); });
  // Timer a, set for 100, sets b for 50 ms later. b's deadline of 150 still falls inside the first
  // advance(250), because advance looks for the next deadline again after each pump.
  rt.set_timer(100, [&] {
    fired.push_back("a@" + std::to_string(rt.monotonic_clock().now_ms()));
    rt.set_timer(50, [&] { fired.push_back("b@" + std::to_string(rt.monotonic_clock().now_ms())); });
  });
  // A cancelled timer leaves no deadline behind, so nothing fires at 200.
  const auto cancelled = rt.set_timer(200, [&] { fired.push_back("never"); });
  rt.cancel_timer(cancelled);
  const auto start = b.now_unix_ms();
  b.advance(250);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@100", "b@150"}));
  // Going from 250 to 300 reaches c's deadline exactly, and a deadline equal to the target fires.
  b.advance(50);
  EXPECT_EQ(fired.back(), "c@300");
  // The system clock moved with the monotonic clock by the same 300 ms.
  EXPECT_EQ(b.now_unix_ms() - start, 300);
}

// Like the real runtime's, every thread it starts can record its own stack overflow.
TEST(HeadlessRuntime, ManagedThreadsHaveASignalStack) {
  std::atomic<int> with_stack{0};
  // Counts the threads whose alternate signal stack is set and enabled.
  auto check = [&] {
    stack_t st{};
    if (::sigaltstack(nullptr, &st) == 0 && !(st.ss_flags & SS_DISABLE) && st.ss_size > 0) ++with_stack;
  };
  {
    HeadlessBackend b;  // its end waits for the threads
    ASSERT_TRUE(b.runtime().spawn_thread("checkpoint", check));
    // spawn_blocking also starts its thread through spawn_thread, so both checks count, making 2.
    b.runtime().spawn_blocking(check);
  }
  EXPECT_EQ(with_stack, 2);
}

TEST(HeadlessRuntime, ManagedThreadsWaitOnVirtualTime) {
  HeadlessBackend b;
  auto& rt = b.runtime();
  std::atomic<int> ticks{0};
  // The thread sleeps 60 s of virtual time for each tick. It leaves the loop once the runtime
  // stops, because sleep_for then returns at once.
  ASSERT_TRUE(rt.spawn_thread("checkpoint", [&] {
    while (!rt.stopping()) {
      rt.sleep_for(60000);
      if (rt.stopping()) break;
      ++ticks;
    }
  }));
  // Returns once the thread is parked in its first sleep, with deadline 60000.
  b.run_until_idle();
  EXPECT_EQ(ticks, 0);
  b.advance(59999);
  EXPECT_EQ(ticks, 0);
  // Reaching exactly 60000 wakes the thread for its first tick.
  b.advance(1);
  EXPECT_EQ(ticks, 1);
  // Time goes from 60000 to 240000 and crosses the deadlines 120000, 180000 and 240000, one tick
  // each: 1 + 3 = 4. Each wake is pumped until the thread sleeps again, and only then is the next
  // deadline looked for.
  b.advance(180000);
  EXPECT_EQ(ticks, 4);
}

// At shutdown accepted work finishes before anything goes: a queued task runs, a thread in
// the middle of its task gets the main-thread work it waits for and ends; no command, task or
// timer is accepted any more.
TEST(HeadlessRuntime, ShutdownFinishesAcceptedWorkAndAcceptsNoMore) {
  HeadlessBackend b;
  auto& rt = b.runtime();
  WindowParams w;
  w.label = "_launcher";
  // This is the only command listed for the window; it is used below to check that calls are no
  // longer handled after shutdown.
  w.commands = {"plugin:app-host|shell_info"};
  ASSERT_TRUE(b.create_window(w));
  int commands = 0;
  b.set_command_handler([&](const CommandCall&, CommandReply reply) {
    ++commands;
    reply(std::string("{}"));
  });
  std::atomic<bool> queued{false}, on_main{false}, finished{false}, late{false};
  // This task is queued but not yet run, so shutdown has to run it.
  rt.spawn([&] { queued = true; });
  ASSERT_TRUE(rt.spawn_thread("command", [&] {
    rt.sleep_for(60'000);  // returns once the runtime stops
    // This is sent to the main thread after stopping has begun. Shutdown's pumping runs it;
    // without that, the thread would block and never finish.
    b.run_on_main_sync([&] { on_main = true; });
    // Refused, because spawn drops tasks once the runtime is stopping.
    rt.spawn([&] { late = true; });
    finished = true;
  }));
  b.shutdown();
  EXPECT_TRUE(queued);
  EXPECT_TRUE(on_main);
  EXPECT_TRUE(finished);
  rt.spawn([&] { late = true; });
  // A timer set while stopping is never registered, so advancing time fires nothing.
  rt.set_timer(0, [&] { late = true; });
  b.advance(1000);
  EXPECT_FALSE(late);
  auto answer = b.invoke("_launcher", "plugin:app-host|shell_info", "{}");
  // Either no answer or a failed answer passes, as long as the handler is never reached.
  EXPECT_TRUE(!answer || !*answer);
  EXPECT_EQ(commands, 0);
}

TEST(HeadlessRuntime, SignalWakesAWaiterBeforeItsDeadline) {
  HeadlessBackend b;
  auto& rt = b.runtime();
  auto sig = rt.make_signal();
  std::vector<std::string> seen;
  ASSERT_TRUE(rt.spawn_thread("clock", [&] {
    // The deadline is 8000, counted from virtual time 0.
    const bool woke = rt.wait(*sig, rt.monotonic_clock().now_ms() + 8000);
    b.run_on_main_sync([&] { seen.push_back(std::string(woke ? "signal" : "deadline") + "@" +
                                            std::to_string(rt.monotonic_clock().now_ms())); });
    // The first wait cleared raised, so this wait lasts until its deadline, 1000 + 8000 = 9000.
    const bool second = rt.wait(*sig, rt.monotonic_clock().now_ms() + 8000);
    b.run_on_main_sync([&] { seen.push_back(std::string(second ? "signal" : "deadline") + "@" +
                                              std::to_string(rt.monotonic_clock().now_ms())); });
  }));
  b.run_until_idle();
  // Time moves to 1000, short of the deadline, so the thread keeps waiting.
  b.advance(1000);
  // Wakes the waiter at once; it reports a signal while time is still 1000.
  sig->notify();
  b.run_until_idle();
  // advance stops at 9000 to wake the thread, then goes on to 11000.
  b.advance(10000);
  EXPECT_EQ(seen, (std::vector<std::string>{"signal@1000", "deadline@9000"}));
}

TEST(HeadlessBackend, CommandChannelRefusesCommandsOutsideTheWindowsList) {
  HeadlessBackend b;
  b.set_command_handler([](const CommandCall& call, CommandReply reply) {
    reply(Result<std::string>("\"" + call.label + ":" + call.command + "\""));
  });
  WindowParams launcher;
  launcher.label = "_launcher";
  launcher.commands = {"plugin:app-host|shell_info"};
  ASSERT_TRUE(b.create_window(launcher));
  // Only the launcher lists the command. notes lists none, so its call is refused with the message
  // checked below.
  WindowParams app;
  app.label = "notes";
  ASSERT_TRUE(b.create_window(app));

  auto ok = b.invoke("_launcher", "plugin:app-host|shell_info", "{}");
  ASSERT_TRUE(ok && ok->ok());
  EXPECT_EQ(ok->value(), "\"_launcher:plugin:app-host|shell_info\"");
  // A command outside the list is refused even for the launcher.
  auto other = b.invoke("_launcher", "plugin:app-host|nope", "{}");
  ASSERT_TRUE(other && !other->ok());
  auto from_app = b.invoke("notes", "plugin:app-host|shell_info", "{}");
  ASSERT_TRUE(from_app && !from_app->ok());
  EXPECT_EQ(from_app->error(), "plugin:app-host|shell_info not allowed on window notes");
}

TEST(HeadlessBackend, CloseRequestCanBePreventedAndLastWindowEndsTheLoop) {
  HeadlessBackend b;
  std::vector<std::string> events;
  b.set_event_hook([&](Event& e) {
    if (e.kind == Event::Kind::kCloseRequested) {
      events.push_back("close " + e.label);
      // The hook keeps the launcher open when a close is requested.
      e.prevent_close = e.label == "_launcher";
    } else if (e.kind == Event::Kind::kDestroyed) {
      events.push_back("destroyed " + e.label);
    } else if (e.kind == Event::Kind::kExit) {
      events.push_back("exit");
    }
  });
  WindowParams w;
  w.label = "_launcher";
  ASSERT_TRUE(b.create_window(w));
  // The close request is prevented, so the window stays.
  b.person_closes("_launcher");
  EXPECT_TRUE(b.has_window("_launcher"));
  // destroy skips the close request. Destroying the last window is followed by the exit event and
  // an exit status of 0.
  ASSERT_TRUE(b.destroy("_launcher"));
  b.run_until_idle();
  EXPECT_EQ(events, (std::vector<std::string>{"close _launcher", "destroyed _launcher", "exit"}));
  EXPECT_EQ(b.exit_status(), 0);
}

TEST(HeadlessBackend, PermissionUnansweredIsDeniedAndNavigationFollowsTheHook) {
  HeadlessBackend b;
  std::shared_ptr<PermissionRequest> kept;
  WindowParams w;
  w.label = "notes";
  w.url = "https://notes.apps.plenfold.example/";
  w.on_permission = [&](std::shared_ptr<PermissionRequest> r) {
    // Only the camera request is answered. The geolocation request stays unanswered and ends as
    // denied, with the window's address recorded.
    if (r->kind() == PermissionKind::kCamera) r->allow();
  };
  w.on_navigation = [](const std::string& url) { return url.rfind("https://notes.", 0) == 0; };
  ASSERT_TRUE(b.create_window(w));
  EXPECT_EQ(b.request_permission("notes", PermissionKind::kCamera)->allowed, true);
  auto geo = b.request_permission("notes", PermissionKind::kGeolocation);
  EXPECT_EQ(geo->allowed, false);
  EXPECT_EQ(geo->url, "https://notes.apps.plenfold.example/");

  EXPECT_TRUE(b.attempt_navigation("notes", "https://notes.apps.plenfold.example/b"));
  EXPECT_FALSE(b.attempt_navigation("notes", "https://evil.example/"));
  EXPECT_EQ(b.current_url("notes").value(), "https://notes.apps.plenfold.example/b");
  // Going back returns to the first address in the window's history.
  ASSERT_TRUE(b.go_back("notes"));
  EXPECT_EQ(b.current_url("notes").value(), "https://notes.apps.plenfold.example/");
}

}  // namespace
}  // namespace plenfold::fw

namespace plenfold::fw {
namespace {

TEST(HeadlessBackend, NothingReachesTheHooksAfterShutdown) {
  HeadlessBackend b;
  int events = 0;
  b.set_event_hook([&](Event&) { ++events; });
  WindowParams w;
  w.label = "_launcher";
  ASSERT_TRUE(b.create_window(w));
  // One focus event reaches the hook before shutdown.
  b.set_focus("_launcher", true);
  EXPECT_EQ(events, 1);
  b.shutdown();
  b.shutdown();  // idempotent
  // After shutdown, neither the focus change nor the menu event reaches the hook, and the window
  // is gone.
  b.set_focus("_launcher", false);
  b.menu_event("pf-tray-open");
  EXPECT_EQ(events, 1);
  EXPECT_FALSE(b.has_window("_launcher"));
}

// A window with a navigation policy is judged by the policy, on every path a load can take
// (the first address, the host's navigate, the page's own attempts); the hook hears only of
// the addresses that may not stay.
TEST(HeadlessWindows, NavigationPolicyDecidesAndTellsTheHook) {
  HeadlessBackend b;
  std::vector<std::string> told;
  auto params = [&](std::string label, std::string url) {
    WindowParams p;
    p.label = std::move(label);
    p.url = std::move(url);
    p.navigation_policy =
        NavigationPolicy{NavigationWindowKind::kApp, "notes", "apps.plenfold.example", "plenfold.example", false, ""};
    // Records each address the hook is told of; only refused addresses should arrive here.
    p.on_navigation = [&](const std::string& url) {
      told.push_back(url);
      return true;  // moot: the policy has decided
    };
    return p;
  };
  ASSERT_TRUE(b.create_window(params("notes", "https://notes.apps.plenfold.example/")));
  ASSERT_TRUE(b.create_window(params("other", "https://tasks.apps.plenfold.example/")));
  // The tasks address is refused for this window, so it is the first address the hook hears of.
  b.run_until_idle();
  EXPECT_EQ(b.current_url("other").value(), "about:blank");  // a refused first address leaves the window blank
  EXPECT_TRUE(b.attempt_navigation("notes", "https://notes.apps.plenfold.example/b"));
  EXPECT_FALSE(b.attempt_navigation("notes", "https://plenfold.example/api/auth/oauth2/authorize?x=1"));
  EXPECT_FALSE(b.attempt_navigation("notes", "https://example.org/"));
  EXPECT_FALSE(b.attempt_navigation("notes", "http://notes.apps.plenfold.example/"));
  // The navigate call succeeds, but the policy refuses the address with :443, so the window stays
  // at /b and the hook hears of it.
  ASSERT_TRUE(b.navigate("notes", "https://notes.apps.plenfold.example:443/"));
  EXPECT_EQ(b.current_url("notes").value(), "https://notes.apps.plenfold.example/b");
  EXPECT_EQ(told, (std::vector<std::string>{"https://tasks.apps.plenfold.example/",
                                            "https://plenfold.example/api/auth/oauth2/authorize?x=1",
                                            "https://example.org/", "http://notes.apps.plenfold.example/",
                                            "https://notes.apps.plenfold.example:443/"}));
}

}  // namespace
}  // namespace plenfold::fw
