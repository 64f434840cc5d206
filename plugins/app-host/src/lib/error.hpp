#pragma once
// The failure value of every host command; its text is what the launcher receives.

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace plenfold::host {

class HostError {
 public:
  enum class Kind { NotSlug, NotPath, NotOutsidePage, UnknownApp, NotLauncher, Unsupported, Message };

  static HostError not_slug() { return HostError(Kind::NotSlug, {}); }
  static HostError not_path() { return HostError(Kind::NotPath, {}); }
  static HostError not_outside_page() { return HostError(Kind::NotOutsidePage, {}); }
  static HostError unknown_app() { return HostError(Kind::UnknownApp, {}); }
  static HostError not_launcher() { return HostError(Kind::NotLauncher, {}); }
  static HostError unsupported(std::string feature) { return HostError(Kind::Unsupported, std::move(feature)); }
  static HostError message(std::string text) { return HostError(Kind::Message, std::move(text)); }

  Kind kind() const { return kind_; }
  std::string text() const {
    switch (kind_) {
      case Kind::NotSlug: return "not an app slug";
      case Kind::NotPath: return "not a path inside the app";
      case Kind::NotOutsidePage: return "not a page the launcher opens outside itself";
      case Kind::UnknownApp: return "unknown app";
      case Kind::NotLauncher: return "only the launcher may do this";
      case Kind::Unsupported: return "not implemented on this platform yet: " + detail_;
      case Kind::Message: return detail_;
    }
    return detail_;
  }
  bool operator==(const HostError& o) const { return kind_ == o.kind_ && detail_ == o.detail_; }

 private:
  HostError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

// What a command answers: JSON text to send as is (so fixed-order records keep their
// order), or the error.
using Answer = Result<std::string, HostError>;

inline Answer answer(const json& v) { return Answer(to_compact(v)); }
inline Answer answer(const ordered_json& v) { return Answer(to_compact(v)); }
inline Answer answer_null() { return Answer(std::string("null")); }
inline Unexpected<HostError> refuse(HostError e) { return Unexpected<HostError>{std::move(e)}; }

}  // namespace plenfold::host
