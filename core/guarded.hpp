#pragma once
// Shared state behind a mutex with a poisoned flag. lock() gives a guard, or the error
// "lock" when a thread failed while holding it; a guard whose scope is left by an exception
// marks the value poisoned.

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace plenfold {

inline constexpr const char* kLockError = "lock";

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
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    // A guard behaves like a pointer: constness of the guard is not constness of the value.
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lk_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lk_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Result<Guard> lock() {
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

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace plenfold
