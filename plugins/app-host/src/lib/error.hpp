#pragma once
// The failure value of every host command; its text is what the launcher receives. One
// polarity everywhere: `Result<T, HostError>` holds a value or the error, `Done` is "nothing
// or an error", and HOST_TRY passes an error on in straight-line code.

#include <string>

#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace plenfold::host {

class HostError {
 public:
  enum class Kind { kNotSlug, kNotPath, kNotOutsidePage, kUnknownApp, kNotLauncher, kUnsupported, kMessage };

  static HostError not_slug() { return HostError(Kind::kNotSlug, {}); }
  static HostError not_path() { return HostError(Kind::kNotPath, {}); }
  static HostError not_outside_page() { return HostError(Kind::kNotOutsidePage, {}); }
  static HostError unknown_app() { return HostError(Kind::kUnknownApp, {}); }
  static HostError not_launcher() { return HostError(Kind::kNotLauncher, {}); }
  static HostError unsupported(std::string feature) { return HostError(Kind::kUnsupported, std::move(feature)); }
  static HostError message(std::string text) { return HostError(Kind::kMessage, std::move(text)); }
  HostError() : HostError(Kind::kMessage, {}) {}
  // A text error of a lower layer (a file, a window, the network), carried as it is worded.
  HostError(std::string text) : HostError(Kind::kMessage, std::move(text)) {}  // NOLINT(implicit)

  Kind kind() const { return kind_; }
  std::string text() const {
    switch (kind_) {
      case Kind::kNotSlug: return "not an app slug";
      case Kind::kNotPath: return "not a path inside the app";
      case Kind::kNotOutsidePage: return "not a page the launcher opens outside itself";
      case Kind::kUnknownApp: return "unknown app";
      case Kind::kNotLauncher: return "only the launcher may do this";
      case Kind::kUnsupported: return "not implemented on this platform yet: " + detail_;
      case Kind::kMessage: return detail_;
    }
    return detail_;
  }
  bool operator==(const HostError& o) const { return kind_ == o.kind_ && detail_ == o.detail_; }

 private:
  HostError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

// A lock that a failed thread left broken.
inline HostError lock_broken() { return HostError::message(kLockError); }

// Nothing, or the error.
using Done = Result<void, HostError>;

// A text status of a lower layer as a host result.
inline Done done_of(const Status& st) {
  if (!st) return fail(HostError(st.error()));
  return {};
}

// What a command answers: JSON text to send as is (so fixed-order records keep their
// order), or the error.
using Answer = Result<std::string, HostError>;

inline Answer answer(const json& v) { return Answer(to_compact(v)); }
inline Answer answer(const ordered_json& v) { return Answer(to_compact(v)); }
inline Answer answer_null() { return Answer(std::string("null")); }
inline Unexpected<HostError> refuse(HostError e) { return Unexpected<HostError>{std::move(e)}; }
// null when it was done, else the error.
inline Answer answer_done(const Done& d) {
  if (!d) return refuse(d.error());
  return answer_null();
}

}  // namespace plenfold::host

// Straight-line propagation: evaluates `expr` (a Result of any value type whose error converts
// to the enclosing function's error) and returns its error from the enclosing function.
#define HOST_TRY(expr)                                                  \
  do {                                                                  \
    if (auto host_try_result_ = (expr); !host_try_result_.ok()) {       \
      return ::plenfold::fail(::plenfold::host::HostError(host_try_result_.error())); \
    }                                                                   \
  } while (false)
