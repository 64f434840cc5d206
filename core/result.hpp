/*
 * Carries either a value or an error through return values instead of exceptions. fail() wraps an
 * error in Unexpected, which converts implicitly into any Result whose error type can be built
 * from it, so a function can return either fail(...) or a plain value. Result<T> keeps one of the
 * two in a variant, and callers check ok() before reading value() or error(). Result<void> keeps a
 * flag beside the error instead and succeeds when default-constructed.
 */
#pragma once
// Errors as values. A Result<T> holds either a T or an error E (text by default).

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace plenfold {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}
// A string literal would otherwise give Unexpected<const char*>; this overload makes fail("text")
// hold a std::string directly.
inline Unexpected<std::string> fail(const char* e) { return Unexpected<std::string>{std::string(e)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Unexpected<F> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // These accessors use std::get, which throws std::bad_variant_access when the other alternative
  // is held.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  const E& error() const { return std::get<1>(v_); }
  E& error() { return std::get<1>(v_); }

  T value_or(T other) const& { return ok() ? std::get<0>(v_) : std::move(other); }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that yields nothing but may fail.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Unexpected<F> u) : err_(E(std::move(u.error))), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return err_; }

 private:
  E err_{};
  bool failed_ = false;
};

using Status = Result<void, std::string>;

}  // namespace plenfold
