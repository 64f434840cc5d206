#pragma once
// The GTK backend's HTTP client on libcurl. A request takes an idle handle from the client's
// pool (one that last talked to the same host when there is one), so its connection and TLS
// session carry over from earlier requests; name lookups and TLS sessions are shared by all
// handles; no cookies are kept. It runs on the runtime's blocking pool, so no libcurl call
// ever happens on the main thread or on a worker; the answer comes back as a worker task.
//
// What every request gets: the time limit as libcurl's whole-transfer timeout (connecting,
// TLS, sending, waiting and the body), redirects not followed, only http and https, TLS
// peer and host verification on, a body cap that ends the transfer at the first byte past
// it (or before reading when the announced length is already too long), the client's user
// agent, and no "Expect: 100-continue" or default content type. A request to a routed host
// (development builds) goes through the routing's proxy and trusts its one extra
// certificate beside the system's.

#include <memory>
#include <optional>

#include "plenfold/framework/http.hpp"

namespace plenfold::fw::gtk {

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(Runtime& runtime, std::optional<DevRouting> routing);
  ~CurlHttpClient() override;

  void send(HttpRequest request, HttpDone done) override;
  void set_user_agent(std::string user_agent) override;

  // The exchange itself, on the calling thread (send() runs it on the blocking pool).
  Result<HttpResponse> perform(const HttpRequest& request) const;

  struct Core;

 private:
  static Result<HttpResponse> perform_with(const Core& core, const HttpRequest& request);
  std::shared_ptr<Core> core_;
};

}  // namespace plenfold::fw::gtk
