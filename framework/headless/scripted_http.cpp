/*
 * Fakes an HTTP client for the headless backend: send() matches each request against the queued
 * scripts, records it and later delivers the answer through the runtime, as a spawned task or on a
 * virtual-clock timer. Scripts, the user agent and the records sit in a shared Core behind one
 * mutex. Each pending answer holds its own reference to Core, and finish() fills in that request's
 * record by index before calling the caller's callback.
 */
#include "plenfold/framework/scripted_http.hpp"

#include <algorithm>
#include <mutex>

namespace plenfold::fw {

namespace {

// ASCII-only case-insensitive equality; the four-iterator std::equal also requires equal lengths,
// so a longer name sharing the prefix never matches.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

}  // namespace

struct ScriptedHttpClient::Core {
  explicit Core(Runtime& rt) : runtime(rt) {}
  Runtime& runtime;
  mutable std::mutex mu;
  std::string user_agent;
  std::deque<HttpScript> scripts;
  std::vector<HttpRecord> records;

  // Ends request `index` with `answer` (mu not held).
  void finish(std::size_t index, Result<HttpResponse> answer, const HttpDone& done) {
    {
      std::lock_guard<std::mutex> lk(mu);
      HttpRecord& r = records[index];
      r.ended_ms = runtime.monotonic_clock().now_ms();
      if (answer) {
        r.status = answer->status;
      } else {
        r.error = answer.error();
      }
    }
    // The callback runs after the lock is released, so a callback that calls back into the client
    // (requests(), send()) does not deadlock on the non-recursive mutex.
    done(std::move(answer));
  }
};

ScriptedHttpClient::ScriptedHttpClient(Runtime& runtime) : core_(std::make_shared<Core>(runtime)) {}
ScriptedHttpClient::~ScriptedHttpClient() = default;

void ScriptedHttpClient::set_user_agent(std::string user_agent) {
  std::lock_guard<std::mutex> lk(core_->mu);
  core_->user_agent = std::move(user_agent);
}

void ScriptedHttpClient::script(HttpScript answer) {
  std::lock_guard<std::mutex> lk(core_->mu);
  core_->scripts.push_back(std::move(answer));
}

std::size_t ScriptedHttpClient::scripts_left() const {
  std::lock_guard<std::mutex> lk(core_->mu);
  return core_->scripts.size();
}

std::vector<HttpRecord> ScriptedHttpClient::requests() const {
  std::lock_guard<std::mutex> lk(core_->mu);
  return core_->records;
}

void ScriptedHttpClient::send(HttpRequest request, HttpDone done) {
  // This copy of the shared_ptr travels into the delivery task, keeping Core alive until the
  // answer is delivered.
  auto core = core_;
  Runtime& rt = core->runtime;
  std::size_t index = 0;
  std::optional<HttpScript> found;
  std::optional<std::string> refused;
  // A negative limit counts as 0, and with 0 every scripted answer times out at once, since any
  // delay is then >= the limit.
  const std::int64_t limit = std::max<std::int64_t>(request.time_limit_ms, 0);
  {
    std::lock_guard<std::mutex> lk(core->mu);
    const bool named = std::any_of(request.headers.begin(), request.headers.end(),
                                   [](const auto& h) { return same_name(h.first, "user-agent"); });
    // The user agent is added only if one was set and no header, in any case spelling, is already
    // named user-agent; it is added before the checks, so it is checked like the rest.
    if (!named && !core->user_agent.empty()) request.headers.emplace_back("user-agent", core->user_agent);
    for (const auto& [name, value] : request.headers) {
      if (auto st = check_header(name, value); !st) {
        refused = st.error();
        break;
      }
    }
    if (!refused) {
      auto it = std::find_if(core->scripts.begin(), core->scripts.end(), [&](const HttpScript& s) {
        return (s.method.empty() || s.method == request.method) && (s.url.empty() || s.url == request.url);
      });
      if (it != core->scripts.end()) {
        found = std::move(*it);
        core->scripts.erase(it);
      } else {
        refused = "Couldn't connect to server: no scripted answer for " + request.method + " " + request.url;
      }
    }
    // Refused requests are recorded too; index ties the later finish() to this record.
    index = core->records.size();
    HttpRecord record;
    record.sent_ms = rt.monotonic_clock().now_ms();
    record.request = request;
    core->records.push_back(std::move(record));
  }

  if (refused) {
    // Even a refusal is delivered by a spawned task, never inline, so done never runs inside
    // send().
    rt.spawn([core, index, error = *refused, done = std::move(done)] { core->finish(index, fail(error), done); });
    return;
  }

  std::int64_t at = found->delay_ms > 0 ? found->delay_ms : 0;
  Result<HttpResponse> answer = found->response;
  // A delay equal to the limit already times out: with limit 30000, a delay of 30000 fails at
  // 30000, while 29999 answers.
  if (found->hang || at >= limit) {
    at = limit;
    answer = fail(std::string(kTimeLimitReached) + ": the time limit of " + std::to_string(limit) + " ms passed");
  } else if (found->error) {
    answer = fail(*found->error);
  } else if (found->response.body.size() > request.max_body_bytes) {
    answer = fail(kResponseTooLarge);
  } else {
    // Header names of a delivered response are lower-cased, so "Content-Type" arrives as
    // "content-type"; the values stay as scripted.
    for (auto& [name, value] : answer->headers) {
      std::transform(name.begin(), name.end(), name.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    }
  }
  auto finish = [core, index, answer = std::move(answer), done = std::move(done)]() mutable {
    core->finish(index, std::move(answer), done);
  };
  // A timer of no delay would wait for the clock to move; an answer without delay comes at
  // the next pump instead.
  if (at == 0) {
    rt.spawn(std::move(finish));
  } else {
    (void)rt.set_timer(at, std::move(finish));
  }
}

}  // namespace plenfold::fw
