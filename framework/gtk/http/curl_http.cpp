#include "http/curl_http.hpp"

#include <curl/curl.h>

#include "http/curl_library.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace plenfold::fw::gtk {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return s;
}

bool named(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

struct Transfer {
  HttpResponse response;
  std::size_t cap = 0;
  bool too_large = false;
  const Runtime* runtime = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->response.body.size() + n > t->cap) {
    t->too_large = true;
    return 0;  // ends the transfer: nothing more is read
  }
  t->response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  // A status line starts the headers of the next response (after a proxy's CONNECT answer
  // or an interim 1xx): only the final response's headers are kept.
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    auto& [name, value] = t->response.headers.emplace_back(lower(std::string(line.substr(0, colon))),
                                                           std::string(trim(line.substr(colon + 1))));
    // The announced length sizes the body once, so it is never moved while it arrives.
    if (name == "content-length") {
      std::size_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && end == value.data() + value.size() && length <= t->cap) t->response.body.reserve(length);
    }
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  return t->runtime->stopping() ? 1 : 0;
}

std::string read_whole(const char* path) {
  if (!path) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Slist {
  const CurlLibrary& curl;
  curl_slist* list = nullptr;
  ~Slist() { curl.slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl.slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

// Handles between exchanges: each keeps its open connections, so the next exchange with the
// same host skips the connection and TLS set-up. A handle serves one exchange at a time.
class HandlePool {
 public:
  static constexpr std::size_t kMaxIdle = 8;

  HandlePool() = default;
  ~HandlePool() {
    if (!curl_) return;
    for (auto& idle : idle_) curl_->easy_cleanup(idle.handle);
    if (share_) curl_->share_cleanup(share_);
  }
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // A handle for `host`: an idle one that last talked to it, else any idle one, else a new
  // one. Its options are at libcurl's defaults, with the shared caches.
  CURL* take(const CurlLibrary& curl, const std::string& host) {
    CURL* h = nullptr;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (!curl_) start(curl);
      auto it = std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.host == host; });
      if (it == idle_.end() && !idle_.empty()) it = idle_.begin();
      if (it != idle_.end()) {
        h = it->handle;
        idle_.erase(it);
      }
    }
    if (!h) h = curl.easy_init();
    if (h && share_) curl.easy_setopt(h, CURLOPT_SHARE, share_);
    return h;
  }
  // Back to the pool after a finished exchange; a handle whose exchange failed is closed.
  void give_back(CURL* h, std::string host, bool reusable) {
    if (reusable) {
      // Drops every option (and with them the exchange's buffers and lists) but keeps the
      // connections and caches.
      curl_->easy_reset(h);
      std::lock_guard<std::mutex> lk(mu_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back({std::move(host), h});
        return;
      }
    }
    curl_->easy_cleanup(h);
  }

 private:
  // At the first exchange, under mu_: the caches every handle shares.
  void start(const CurlLibrary& curl) {
    curl_ = &curl;
    share_ = curl.share_init();
    if (!share_) return;
    // Name lookups and TLS sessions are shared by every handle, behind one lock each.
    curl.share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandlePool::lock);
    curl.share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandlePool::unlock);
    curl.share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  struct Idle {
    std::string host;
    CURL* handle;
  };
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HandlePool*>(user)->share_locks_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<HandlePool*>(user)->share_locks_[slot(data)].unlock();
  }
  static std::size_t slot(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < kLockSlots ? i : 0;
  }
  static constexpr std::size_t kLockSlots = CURL_LOCK_DATA_LAST;

  const CurlLibrary* curl_ = nullptr;
  CURLSH* share_ = nullptr;
  std::mutex share_locks_[kLockSlots];
  std::mutex mu_;
  std::vector<Idle> idle_;
};

struct CurlHttpClient::Core {
  Runtime& runtime;
  std::optional<DevRouting> routing;
  // The system's certificates followed by the routing's extra one, built at the first
  // exchange.
  mutable std::once_flag bundle_once;
  mutable std::string routed_bundle;
  mutable std::mutex mu;
  std::string user_agent;
  mutable HandlePool pool;

  Core(Runtime& rt, std::optional<DevRouting> r) : runtime(rt), routing(std::move(r)) {}
};

CurlHttpClient::CurlHttpClient(Runtime& runtime, std::optional<DevRouting> routing)
    : core_(std::make_shared<Core>(runtime, std::move(routing))) {}

CurlHttpClient::~CurlHttpClient() = default;

void CurlHttpClient::set_user_agent(std::string user_agent) {
  std::lock_guard<std::mutex> lk(core_->mu);
  core_->user_agent = std::move(user_agent);
}

void CurlHttpClient::send(HttpRequest request, HttpDone done) {
  // The client object may go before the pool runs the task; the task keeps what it needs.
  auto core = core_;
  core->runtime.spawn_blocking([core, request = std::move(request), done = std::move(done)] {
    auto answer = std::make_shared<Result<HttpResponse>>(perform_with(*core, request));
    core->runtime.spawn([answer, done] { done(std::move(*answer)); });
  });
}

Result<HttpResponse> CurlHttpClient::perform(const HttpRequest& request) const { return perform_with(*core_, request); }

Result<HttpResponse> CurlHttpClient::perform_with(const Core& core, const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (auto st = check_header(name, value); !st) return fail(st.error());
  }
  if (auto st = check_header(request.method, ""); !st) return fail("invalid method: " + request.method);

  const auto library = curl_library();
  if (!library) return fail(library.error());
  const CurlLibrary& curl = **library;
  if (core.routing && !core.routing->extra_certificate_pem.empty()) {
    std::call_once(core.bundle_once, [&] {
      // libcurl takes one bundle for verification; the routed hosts get the system's bundle
      // with the extra certificate appended.
      std::string system;
      if (CURL* probe = curl.easy_init()) {
        char* path = nullptr;
        if (curl.easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK) system = read_whole(path);
        curl.easy_cleanup(probe);
      }
      if (!system.empty() && system.back() != '\n') system.push_back('\n');
      core.routed_bundle = system + core.routing->extra_certificate_pem;
    });
  }
  const std::string pool_host = url_host(request.url).value_or(std::string());
  CURL* h = core.pool.take(curl, pool_host);
  if (!h) return fail("the HTTP client could not be made");
  // Back to the pool once the exchange is done; closed instead when it went wrong.
  bool reusable = false;
  struct GiveBack {
    HandlePool& pool;
    CURL* h;
    const std::string& host;
    const bool& reusable;
    ~GiveBack() { pool.give_back(h, host, reusable); }
  } give_back{core.pool, h, pool_host, reusable};

  char error[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.cap = request.max_body_bytes;
  t.runtime = &core.runtime;
  std::string user_agent;
  {
    std::lock_guard<std::mutex> lk(core.mu);
    user_agent = core.user_agent;
  }

  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(request.time_limit_ms, 1)));
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!user_agent.empty()) curl.easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl.easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  Slist headers{curl};
  for (const auto& [name, value] : request.headers) {
    // "name;" is libcurl's way to send a header with an empty value.
    if (!headers.add(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
  }
  // No "Expect: 100-continue" round trip, and no content type the caller did not give.
  if (!named(request.headers, "expect") && !headers.add("Expect:")) return fail("out of memory");
  if (request.body && !named(request.headers, "content-type") && !headers.add("Content-Type:")) {
    return fail("out of memory");
  }
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  if (request.body) {
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_blob bundle{};
  if (core.routing) {
    const auto host = url_host(request.url);
    if (host && core.routing->routes(*host)) {
      if (!core.routing->proxy.empty()) {
        curl.easy_setopt(h, CURLOPT_PROXY, core.routing->proxy.c_str());
        curl.easy_setopt(h, CURLOPT_NOPROXY, "");
      }
      if (!core.routed_bundle.empty()) {
        bundle.data = const_cast<char*>(core.routed_bundle.data());
        bundle.len = core.routed_bundle.size();
        bundle.flags = CURL_BLOB_NOCOPY;
        curl.easy_setopt(h, CURLOPT_CAINFO_BLOB, &bundle);
      }
    }
  }

  const CURLcode code = curl.easy_perform(h);
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return fail(kResponseTooLarge);
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail("the request was abandoned: the program is ending");
  if (code != CURLE_OK) {
    std::string text = curl.easy_strerror(code);
    if (error[0]) text += std::string(": ") + error;
    return fail(text);
  }
  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  reusable = true;
  return std::move(t.response);
}

}  // namespace plenfold::fw::gtk
