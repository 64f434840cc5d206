/*
 * Sends a request and blocks until it answers, checks header names and values, and decides which
 * hosts go through a development proxy. send_and_wait turns the client's callback into a blocking
 * call by waiting on a runtime signal. dev_routing_from_env reads two environment variables into a
 * DevRouting. DevRouting::routes then matches request hosts against its host list, and url_host
 * can supply the host of an address.
 */
#include "plenfold/framework/http.hpp"

#include <climits>
#include <memory>
#include <mutex>

#include "core/files.hpp"
#include "core/url.hpp"

namespace plenfold::fw {

// The callback may run on another thread, so the answer is only touched under the mutex, and the
// waiter is woken through the runtime signal.
Result<HttpResponse> send_and_wait(HttpClient& client, Runtime& runtime, HttpRequest request) {
  struct Shared {
    std::mutex mu;
    std::optional<Result<HttpResponse>> answer;
  };
  // Shared is owned jointly by the callback and this frame, so a callback that fires after an
  // abandoned wait has returned still writes into live state.
  auto shared = std::make_shared<Shared>();
  auto signal = runtime.make_signal();
  client.send(std::move(request), [shared, signal](Result<HttpResponse> r) {
    {
      std::lock_guard<std::mutex> lk(shared->mu);
      shared->answer.emplace(std::move(r));
    }
    signal->notify();
  });
  // The answer is checked before every wait because the callback may already have run, even inside
  // send itself.
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(shared->mu);
      if (shared->answer) return std::move(*shared->answer);
    }
    // A wait without a deadline ends early only when the program is ending (or on a thread
    // that may not wait at all).
    if (!runtime.wait(*signal, INT64_MAX)) {
      // An answer that arrived just as the wait gave up is still returned rather than reported as
      // abandoned.
      std::lock_guard<std::mutex> lk(shared->mu);
      if (shared->answer) return std::move(*shared->answer);
      return fail("the request was abandoned: the program is ending");
    }
  }
}

namespace {

// HTTP token characters are ASCII letters, digits and the symbols listed below, and nothing else.
bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (char t : std::string_view("!#$%&'*+-.^_`|~")) {
    if (c == static_cast<unsigned char>(t)) return true;
  }
  return false;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// An empty value is allowed. CR, LF and NUL are refused because they would end or break the header
// line.
Status check_header(std::string_view name, std::string_view value) {
  if (name.empty()) return fail("invalid header name: empty");
  for (char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) return fail("invalid header name: " + std::string(name));
  }
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return fail("invalid header value for " + std::string(name));
  }
  return {};
}

// Matching ignores ASCII case and accepts the host itself or any subdomain. For the entry
// "example.org", "api.example.org" matches, but "badexample.org" (no dot before the suffix) and
// ".example.org" (nothing before the dot) do not. Empty entries match nothing.
bool DevRouting::routes(std::string_view host) const {
  const std::string h = lower(host);
  for (const auto& entry : hosts) {
    const std::string e = lower(entry);
    if (e.empty()) continue;
    if (h == e) return true;
    if (h.size() > e.size() + 1 && h.compare(h.size() - e.size(), e.size(), e) == 0 && h[h.size() - e.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> url_host(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || !parsed->has_host() || parsed->host().empty()) return std::nullopt;
  std::string host = parsed->host();
  // A bracketed IPv6 host such as "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// If neither variable is set, or both are empty, the result is an empty optional rather than an
// error. The proxy must be a bare http origin and is stored as that origin. The CA file is read up
// to 1 MiB.
Result<std::optional<DevRouting>> dev_routing_from_env(const std::function<const char*(const char*)>& env,
                                                       std::vector<std::string> hosts) {
  const char* proxy = env("PLENFOLD_DEV_PROXY");
  const char* ca = env("PLENFOLD_DEV_CA");
  const bool has_proxy = proxy && *proxy;
  const bool has_ca = ca && *ca;
  if (!has_proxy && !has_ca) return std::optional<DevRouting>{};

  DevRouting r;
  r.hosts = std::move(hosts);
  if (has_proxy) {
    auto u = parse_url(proxy);
    if (!u || u->scheme() != "http" || u->host().empty() || u->has_credentials() ||
        (u->pathname() != "/" && !u->pathname().empty()) || u->query() || u->fragment()) {
      return fail(std::string("PLENFOLD_DEV_PROXY is not an http://host:port address: ") + proxy);
    }
    r.proxy = u->origin();
  }
  if (has_ca) {
    auto pem = read_file(ca, 1u << 20);
    if (!pem) return fail(std::string("PLENFOLD_DEV_CA cannot be read: ") + pem.error());
    const std::string_view begin = "-----BEGIN CERTIFICATE-----";
    std::size_t count = 0;
    // Searching again from at + 1 counts each BEGIN marker once, so a file holding two
    // certificates gives a count of 2 and is refused.
    for (std::size_t at = pem->find(begin); at != std::string::npos; at = pem->find(begin, at + 1)) ++count;
    if (count != 1 || pem->find("-----END CERTIFICATE-----") == std::string::npos) {
      return fail(std::string("PLENFOLD_DEV_CA must hold exactly one PEM certificate: ") + ca);
    }
    r.extra_certificate_pem = std::move(*pem);
  }
  return std::optional<DevRouting>(std::move(r));
}

}  // namespace plenfold::fw
