#pragma once
// The service's analytics intake: "POST /v1/events" on the API origin takes one event (a JSON
// object of at most 64 KiB) and keeps it, so a test can compare what a client sent with what
// arrived; "GET /v1/events" answers {"received": n, "events": [...]} in the order they came.

#include <httplib.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace plenfold::demo {

inline constexpr std::size_t kMaxEventBytes = 64u << 10;
inline constexpr std::size_t kKeptEvents = 10000;

class AnalyticsIntake {
 public:
  explicit AnalyticsIntake(std::string api_host) : api_host_(std::move(api_host)) {}

  // Answers a request for the intake and says true; false for any other request.
  bool handle(const httplib::Request& req, httplib::Response& res);

 private:
  std::string api_host_;
  std::mutex mutex_;
  std::vector<json> events_;  // the first kKeptEvents, as received
  std::size_t received_ = 0;
};

}  // namespace plenfold::demo
