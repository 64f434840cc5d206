#pragma once
#include <cstdint>

namespace plenfold::fw {

// Wall-clock time as Unix milliseconds.
class SystemClock {
 public:
  virtual ~SystemClock() = default;
  virtual std::int64_t now_ms() const = 0;
};

// Monotonic milliseconds from an arbitrary start; never goes back.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::int64_t now_ms() const = 0;
};

}  // namespace plenfold::fw
