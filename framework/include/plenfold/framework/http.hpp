#pragma once
// The HTTP client of the runtime: one request, one answer (status, headers, body), with a
// time limit over the whole exchange, redirects never followed and a cap on the body that
// stops reading as soon as it is passed. The GTK backend answers with libcurl (TLS verified
// against the system's certificates); the headless backend answers from a script on
// virtual time.
//
// Threads: send() never blocks its caller. The exchange runs elsewhere (libcurl on the
// runtime's blocking pool) and `done` is called exactly once as a worker task of the
// runtime, also when the program is ending (with an error then). Code on a thread of
// spawn_blocking or spawn_thread may use send_and_wait() instead.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "plenfold/framework/runtime.hpp"

namespace plenfold::fw {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The error text of an answer whose body is longer than the request's cap.
inline constexpr const char* kResponseTooLarge = "response too large";
// The error text that begins every answer cut off by the request's time limit.
inline constexpr const char* kTimeLimitReached = "Timeout was reached";
// The beginnings of the client's descriptions of a server that could not be reached and of
// an answer whose body was cut off.
inline constexpr const char* kCouldNotConnect = "Couldn't connect to server";
inline constexpr const char* kCouldNotResolve = "Couldn't resolve host name";
inline constexpr const char* kPartialBody = "Transferred a partial file";
inline constexpr const char* kReceiveFailed = "Failure when receiving data from the peer";

struct HttpRequest {
  std::string method = "GET";  // sent as given
  std::string url;             // absolute http or https address
  // Sent in order; a repeated name is sent again. A name that is not an HTTP token, or a
  // value holding CR, LF or NUL, fails the request before anything is sent.
  HttpHeaders headers;
  // Sent as given; no content type is added. Absent: no body.
  std::optional<std::string> body;
  // The whole exchange (connecting, TLS, sending, waiting, reading the body).
  std::int64_t time_limit_ms = 30000;
  // A longer body ends the exchange at once with kResponseTooLarge.
  std::size_t max_body_bytes = 8u << 20;
};

struct HttpResponse {
  int status = 0;
  // As the server sent them, in order, one entry per line; names in lower case. Only the
  // final response's headers (not those of a proxy's CONNECT answer or of 100 Continue).
  HttpHeaders headers;
  std::string body;
};

using HttpDone = std::function<void(Result<HttpResponse>)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Starts the exchange. Any answered status (including 3xx, 4xx and 5xx) is a response;
  // no connection, TLS failure, an invalid header, the time limit and the size cap are
  // errors carrying the client's own description.
  virtual void send(HttpRequest request, HttpDone done) = 0;
  // Every request carries this user agent unless the request names its own.
  virtual void set_user_agent(std::string user_agent) = 0;
};

// Sends and waits on the runtime's clock. Only for threads of spawn_blocking and
// spawn_thread; answers an error when the runtime stops first.
Result<HttpResponse> send_and_wait(HttpClient& client, Runtime& runtime, HttpRequest request);

// Whether a header may be sent as given (see HttpRequest::headers); the error names it.
Status check_header(std::string_view name, std::string_view value);

// Development routing: in a development build, the service's hosts are reached through a
// local proxy (which serves them or passes them on) and one extra certificate is trusted
// for them. Applies to the webviews and to the HTTP client alike. Release builds never make
// one.
struct DevRouting {
  // The proxy every routed request goes through, "http://host:port". Empty: none.
  std::string proxy;
  // One PEM certificate trusted for the routed hosts beside the system's certificates.
  // Empty: none.
  std::string extra_certificate_pem;
  // Routed hosts; each entry covers the host and its subdomains.
  std::vector<std::string> hosts;

  bool routes(std::string_view host) const;
};

// Reads PLENFOLD_DEV_PROXY (an "http://host:port" address) and PLENFOLD_DEV_CA (a file
// holding exactly one PEM certificate) through `env`. Nothing when both are unset or empty;
// an error naming the setting when one is unusable.
Result<std::optional<DevRouting>> dev_routing_from_env(const std::function<const char*(const char*)>& env,
                                                       std::vector<std::string> hosts);

// The host of an absolute address (lower case, without port or brackets), or nothing.
std::optional<std::string> url_host(std::string_view url);

}  // namespace plenfold::fw
