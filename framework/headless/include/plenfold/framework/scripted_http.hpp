#pragma once
// The headless backend's HTTP client: answers come from a script, and every request is
// recorded. Delays and time limits run on the runtime's virtual clock, so a request whose
// answer takes longer than its time limit fails when the clock has been advanced by the
// limit, and not before.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plenfold/framework/http.hpp"

namespace plenfold::fw {

// One scripted answer. The first script that matches a request answers it and is used up.
struct HttpScript {
  std::string method;  // empty: any method
  std::string url;     // the exact address; empty: any address
  // The answer: `error` when set, otherwise `response`.
  HttpResponse response{200, {}, {}};
  std::optional<std::string> error;
  // Virtual time from sending to the answer (headers and body together).
  std::int64_t delay_ms = 0;
  // No answer at all: only the time limit ends the request.
  bool hang = false;
};

struct HttpRecord {
  // As sent: the user agent is among the headers unless the request named its own.
  HttpRequest request;
  std::int64_t sent_ms = 0;  // monotonic
  std::optional<std::int64_t> ended_ms;
  std::optional<int> status;         // the answer's status
  std::optional<std::string> error;  // or its error
};

class ScriptedHttpClient final : public HttpClient {
 public:
  explicit ScriptedHttpClient(Runtime& runtime);
  ~ScriptedHttpClient() override;

  void send(HttpRequest request, HttpDone done) override;
  void set_user_agent(std::string user_agent) override;

  void script(HttpScript answer);
  // Scripts not used yet.
  std::size_t scripts_left() const;
  // Every request so far, in the order sent.
  std::vector<HttpRecord> requests() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace plenfold::fw
