#include "core/guarded.hpp"

#include <algorithm>
#include <vector>

namespace plenfold::lock_order {

namespace {

struct Held {
  const void* lock;
  LockRank rank;
};

// Locks are few and short-lived; a thread rarely holds more than two.
thread_local std::vector<Held> t_held;

}  // namespace

bool may_take(const void* lock, LockRank rank) {
  for (const Held& h : t_held) {
    if (h.lock == lock) return false;  // std::mutex is not recursive
    if (rank == LockRank::kWindowOpening) return false;
    if (rank == LockRank::kBridgeSessions && h.rank == LockRank::kGrants) return false;
  }
  return true;
}

void taken(const void* lock, LockRank rank) { t_held.push_back(Held{lock, rank}); }

void released(const void* lock) {
  // Guards usually end in the reverse order of their making; search from the back.
  auto it = std::find_if(t_held.rbegin(), t_held.rend(), [lock](const Held& h) { return h.lock == lock; });
  if (it != t_held.rend()) t_held.erase(std::next(it).base());
}

std::size_t held() { return t_held.size(); }

}  // namespace plenfold::lock_order
