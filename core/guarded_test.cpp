#include "core/guarded.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace plenfold {
namespace {

const char* name(LockRank r) {
  switch (r) {
    case LockRank::Part: return "part";
    case LockRank::WindowOpening: return "window-opening";
    case LockRank::BridgeSessions: return "bridge sessions";
    case LockRank::Grants: return "grants";
  }
  return "?";
}

TEST(LockOrder, OneThreadTakesLocksOnlyInTheAllowedOrder) {
  using R = LockRank;
  struct Case {
    R first, second;
    bool allowed;
  } cases[] = {
      {R::WindowOpening, R::Part, true},
      {R::WindowOpening, R::BridgeSessions, true},
      {R::WindowOpening, R::Grants, true},
      {R::BridgeSessions, R::Grants, true},
      {R::Part, R::Part, true},
      {R::Part, R::Grants, true},
      {R::Grants, R::Part, true},
      {R::Part, R::WindowOpening, false},
      {R::Grants, R::WindowOpening, false},
      {R::BridgeSessions, R::WindowOpening, false},
      {R::Grants, R::BridgeSessions, false},
  };
  for (const auto& c : cases) {
    Guarded<int> a(c.first), b(c.second);
    {
      auto first = a.lock();
      ASSERT_TRUE(first);
      auto second = b.lock();
      EXPECT_EQ(second.ok(), c.allowed) << name(c.first) << " then " << name(c.second);
      if (!second) {
        EXPECT_EQ(second.error(), kLockOrderError);
      }
      EXPECT_EQ(lock_order::held(), c.allowed ? 2u : 1u);
    }
    EXPECT_EQ(lock_order::held(), 0u);
    // Released, the refused lock is free again.
    EXPECT_TRUE(b.lock()) << name(c.second);
  }
}

TEST(LockOrder, TheSameLockTwiceIsRefusedInsteadOfDeadlocking) {
  Guarded<int> g(7);
  auto first = g.lock();
  ASSERT_TRUE(first);
  auto again = g.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kLockOrderError);
  EXPECT_EQ(**first, 7);
}

TEST(LockOrder, EachThreadHasItsOwnOrder) {
  Guarded<int> grants(LockRank::Grants), sessions(LockRank::BridgeSessions);
  auto held = grants.lock();
  ASSERT_TRUE(held);
  bool other_ok = false;
  // Another thread holds nothing, so it may take the sessions; it does not wait on ours.
  std::thread t([&] { other_ok = sessions.lock().ok(); });
  t.join();
  EXPECT_TRUE(other_ok);
  EXPECT_FALSE(sessions.lock());
}

TEST(LockOrder, APoisonedLockIsReleasedWithItsError) {
  Guarded<int> g(1);
  g.poison();
  auto lk = g.lock();
  ASSERT_FALSE(lk);
  EXPECT_EQ(lk.error(), kLockError);
  EXPECT_EQ(lock_order::held(), 0u);
}

}  // namespace
}  // namespace plenfold
