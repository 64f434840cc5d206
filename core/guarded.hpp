#pragma once
// Shared state behind a mutex with a poisoned flag. lock() gives a guard, or the error
// "lock" when a thread failed while holding it; a guard whose scope is left by an exception
// marks the value poisoned.
//
// Every lock has a rank, and one thread takes locks only in the order the ranks allow:
// the window-opening lock before any other lock, the bridge session map before the grant
// store, and no lock twice. A lock() that would break the order is refused (the error
// kLockOrderError) before it waits, so the mistake shows as an error value instead of a
// deadlock that needs two threads and bad luck.

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace plenfold {

inline constexpr const char* kLockError = "lock";
inline constexpr const char* kLockOrderError = "lock taken out of order";

enum class LockRank : std::uint8_t {
  kPart,            // a part of the host's state, an inbox or any other shared value
  kWindowOpening,   // taken before any other lock
  kBridgeSessions,  // taken before the grant store
  kGrants,
};

// The calling thread's record of the locks it holds.
namespace lock_order {
// Whether the calling thread may take `lock` of rank `rank` now.
bool may_take(const void* lock, LockRank rank);
void taken(const void* lock, LockRank rank);
void released(const void* lock);
// How many locks the calling thread holds.
std::size_t held();
}  // namespace lock_order

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), lk_(std::move(o.lk_)), exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      lock_order::released(owner_);
    }
    // A guard behaves like a pointer: constness of the guard is not constness of the value.
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner) : owner_(owner), lk_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {
      lock_order::taken(owner_, owner_->rank_);
    }
    Guarded* owner_;
    std::unique_lock<std::mutex> lk_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  explicit Guarded(LockRank rank) : rank_(rank) {}
  Guarded(LockRank rank, T value) : rank_(rank), value_(std::move(value)) {}

  Result<Guard> lock() {
    if (!lock_order::may_take(this, rank_)) return fail(kLockOrderError);
    Guard g(this);
    if (poisoned_) return fail(kLockError);
    return Result<Guard>(std::move(g));
  }

  // Test hook and recovery path: marks the value broken as a failed thread would.
  void poison() {
    std::lock_guard<std::mutex> lk(mutex_);
    poisoned_ = true;
  }
  bool poisoned() {
    std::lock_guard<std::mutex> lk(mutex_);
    return poisoned_;
  }

  LockRank rank() const { return rank_; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  LockRank rank_ = LockRank::kPart;
  T value_{};
};

}  // namespace plenfold
