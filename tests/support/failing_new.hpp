#pragma once
// Allocation failure on demand, for tests that show a path survives std::bad_alloc. Include
// in exactly one source file of a test program: it replaces the global operator new.
//
//   { FailingNew big(1 << 16); ... }   // while in scope, every allocation of this thread of
//                                       // 64 KiB or more throws, as when memory runs out
//                                       // under a large argument; small ones succeed

#include <cstdlib>
#include <new>

namespace plenfold::testing {

inline thread_local std::size_t t_failing_from = 0;  // 0: no limit

class FailingNew {
 public:
  explicit FailingNew(std::size_t from_bytes) : saved_(t_failing_from) { t_failing_from = from_bytes; }
  ~FailingNew() { t_failing_from = saved_; }
  FailingNew(const FailingNew&) = delete;
  FailingNew& operator=(const FailingNew&) = delete;

 private:
  std::size_t saved_;
};

}  // namespace plenfold::testing

// The replacements pair malloc with free; GCC sees only the operator names.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
  const std::size_t from = plenfold::testing::t_failing_from;
  if (from != 0 && n >= from) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
