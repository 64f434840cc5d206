/*
 * Tests the per-thread lock order of Guarded: every listed pair of ranks taken on one thread, one
 * lock taken twice, two threads, and a poisoned lock. Refusals show as the error values
 * kLockOrderError or kLockError, and lock_order::held() checks that the thread's record grows and
 * shrinks with its guards.
 */
#include "core/guarded.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace plenfold {
namespace {

const char* name(LockRank r) {
  switch (r) {
    case LockRank::kPart: return "part";
    case LockRank::kWindowOpening: return "window-opening";
    case LockRank::kBridgeSessions: return "bridge sessions";
    case LockRank::kGrants: return "grants";
  }
  return "?";
}

TEST(LockOrder, OneThreadTakesLocksOnlyInTheAllowedOrder) {
  using R = LockRank;
  struct Case {
    R first, second;
    bool allowed;
  } cases[] = {
      {R::kWindowOpening, R::kPart, true},
      {R::kWindowOpening, R::kBridgeSessions, true},
      {R::kWindowOpening, R::kGrants, true},
      {R::kBridgeSessions, R::kGrants, true},
      {R::kPart, R::kPart, true},
      {R::kPart, R::kGrants, true},
      {R::kGrants, R::kPart, true},
      {R::kPart, R::kWindowOpening, false},
      {R::kGrants, R::kWindowOpening, false},
      {R::kBridgeSessions, R::kWindowOpening, false},
      {R::kGrants, R::kBridgeSessions, false},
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
      // A refused lock() never builds a guard, so only an allowed second lock adds a second entry.
      EXPECT_EQ(lock_order::held(), c.allowed ? 2u : 1u);
    }
    // Leaving the block destroys the guards, so the record is empty before the next case.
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
  Guarded<int> grants(LockRank::kGrants), sessions(LockRank::kBridgeSessions);
  auto held = grants.lock();
  ASSERT_TRUE(held);
  bool other_ok = false;
  // Another thread holds nothing, so it may take the sessions; it does not wait on ours.
  std::thread t([&] { other_ok = sessions.lock().ok(); });
  t.join();
  EXPECT_TRUE(other_ok);
  // This thread still holds the grants lock, so the sessions lock the other thread just took is
  // refused here.
  EXPECT_FALSE(sessions.lock());
}

TEST(LockOrder, APoisonedLockIsReleasedWithItsError) {
  Guarded<int> g(1);
  g.poison();
  auto lk = g.lock();
  ASSERT_FALSE(lk);
  EXPECT_EQ(lk.error(), kLockError);
  // lock() builds a guard before it sees the poisoned flag; that guard is dropped on return and
  // leaves the record empty.
  EXPECT_EQ(lock_order::held(), 0u);
}

}  // namespace
}  // namespace plenfold
