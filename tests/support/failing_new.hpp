#pragma once
// Allocation failure on demand, for tests that show a path survives std::bad_alloc. Include
// in exactly one source file of a test program: it replaces the global operator new.
//
//   { FailingNew after(3); ... }   // the fourth allocation of this thread throws, and every
//                                   // one after it, until the scope ends

#include <cstdlib>
#include <new>

namespace plenfold::testing {

inline thread_local long t_allocations_left = -1;  // -1: no limit

class FailingNew {
 public:
  explicit FailingNew(long after) : saved_(t_allocations_left) { t_allocations_left = after; }
  ~FailingNew() { t_allocations_left = saved_; }
  FailingNew(const FailingNew&) = delete;
  FailingNew& operator=(const FailingNew&) = delete;

 private:
  long saved_;
};

}  // namespace plenfold::testing

void* operator new(std::size_t n) {
  long& left = plenfold::testing::t_allocations_left;
  if (left == 0) throw std::bad_alloc();
  if (left > 0) --left;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
