#pragma once
// The libcurl client with a record of the time limit each request was given, so a test checks
// the configured limits without waiting for them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/curl_http.hpp"

namespace plenfold {

class RecordingClient final : public fw::HttpClient {
 public:
  explicit RecordingClient(std::unique_ptr<fw::gtk::CurlHttpClient> inner) : inner_(std::move(inner)) {}
  void send(fw::HttpRequest request, fw::HttpDone done) override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      limits_.push_back(request.time_limit_ms);
    }
    inner_->send(std::move(request), std::move(done));
  }
  void set_user_agent(std::string user_agent) override { inner_->set_user_agent(std::move(user_agent)); }
  std::vector<std::int64_t> limits() {
    std::lock_guard<std::mutex> lk(mu_);
    return limits_;
  }

 private:
  std::unique_ptr<fw::gtk::CurlHttpClient> inner_;
  std::mutex mu_;
  std::vector<std::int64_t> limits_;
};

}  // namespace plenfold
