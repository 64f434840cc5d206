// The interface's table of promises on the headless backend (the GTK run is end-to-end).
#include <gtest/gtest.h>

#include "interface_cases.hpp"
#include "plenfold/framework/addresses.hpp"
#include "plenfold/framework/headless.hpp"

namespace plenfold::fw {
namespace {

class HeadlessDriver final : public cases::PageDriver {
 public:
  Backend& backend() override { return b_; }
  HeadlessBackend& headless() { return b_; }
  void page_navigates(const std::string& label, const std::string& url) override {
    (void)b_.attempt_navigation(label, url);
  }
  bool shows(const std::string& label, const std::string& url) override {
    b_.run_until_idle();
    return b_.current_url(label).value_or("") == url;
  }
  void page_posts(const std::string& label, const std::string& body) override {
    SchemeRequest r;
    r.label = label;
    r.method = "POST";
    r.url = "cases://localhost/post";
    r.body = body;
    if (auto origin = origin_of(b_.current_url(label).value_or(""))) r.headers.emplace_back("Origin", *origin);
    (void)b_.scheme_request("cases", r);
  }
  Result<std::string> page_invokes(const std::string& label, const std::string& command) override {
    auto r = b_.invoke(label, command, "{}");
    if (!r) return fail("no answer");
    return *r;
  }
  void settle() override { b_.run_until_idle(); }

 private:
  HeadlessBackend b_;
};

TEST(Interface, EveryPromiseHoldsOnTheHeadlessBackend) {
  HeadlessDriver d;
  cases::prepare(d);
  std::vector<std::string> failed;
  const int n = cases::run_all(d, [&](const std::string& line) {
    if (line.find(": ok") == std::string::npos) failed.push_back(line);
  });
  EXPECT_EQ(n, 0) << ::testing::PrintToString(failed);
  EXPECT_EQ(d.headless().exit_status(), std::optional<int>(0));
}

// What a page cannot reach on any backend: a webview that is not one of the program's
// windows gets nothing from a host scheme, and a label that was never a window sends nothing.
TEST(Interface, SchemeRequestsFromOutsideTheWindowsAreRefusedUnread) {
  HeadlessBackend b;
  int seen = 0;
  ASSERT_TRUE(b.register_scheme("bridge", [&](const SchemeRequest&, SchemeResponder r) {
    ++seen;
    r({});
  }));
  SchemeRequest r;
  r.label = "stranger";
  const auto out = b.scheme_request("bridge", r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 403);
  EXPECT_EQ(seen, 0);
  const auto cmd = b.invoke("stranger", "x|y", "{}");
  ASSERT_TRUE(cmd && !*cmd);
  EXPECT_EQ(cmd->error(), "x|y not allowed on window stranger");
}

}  // namespace
}  // namespace plenfold::fw
