/*
 * Routes requests for the event intake by host, path and method. A POST is size-checked, parsed
 * and stored, and a GET reports the count and the kept events. Every answer is JSON marked
 * no-store. One mutex guards the counter and the list, so concurrent calls to handle see both
 * change together.
 */
#include "tools/demo-service/analytics.hpp"

namespace plenfold::demo {
namespace {

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

}  // namespace

bool AnalyticsIntake::handle(const httplib::Request& req, httplib::Response& res) {
  std::string host = req.get_header_value("Host");
  // The Host header is lower-cased and a trailing ":443" is dropped, so "API.Example:443" still
  // matches an api_host_ of "api.example".
  for (char& c : host) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (host.ends_with(":443")) host.resize(host.size() - 4);
  // A preflight is answered with the API origin's other paths.
  if (host != api_host_ || req.path != "/v1/events" || req.method == "OPTIONS") return false;
  if (req.method == "POST") {
    if (req.body.size() > kMaxEventBytes) {
      answer(res, 413, {{"error", "too large"}});
      return true;
    }
    json event = json::parse(req.body, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
      answer(res, 400, {{"error", "an event is a JSON object"}});
      return true;
    }
    std::lock_guard lock(mutex_);
    ++received_;
    // received_ counts every accepted event, but the list stops at kKeptEvents, so past that point
    // GET reports more events than it lists.
    if (events_.size() < kKeptEvents) events_.push_back(std::move(event));
    answer(res, 202, {{"accepted", true}});
    return true;
  }
  if (req.method == "GET") {
    std::lock_guard lock(mutex_);
    answer(res, 200, {{"received", received_}, {"events", events_}});
    return true;
  }
  answer(res, 405, {{"error", "method"}});
  return true;
}

}  // namespace plenfold::demo
