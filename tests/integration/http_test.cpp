// The headless HTTP client driven through the host driver's lines, on virtual time.
#include "tests/integration/fixture.hpp"

#include <optional>

namespace plenfold {
namespace {

class HttpLines : public ShellFixture {
 protected:
  // Sends a request on the shell's HTTP client as a host module would.
  std::shared_ptr<std::optional<Result<fw::HttpResponse>>> send(fw::HttpRequest r) {
    auto out = std::make_shared<std::optional<Result<fw::HttpResponse>>>();
    backend().http().send(std::move(r), [out](Result<fw::HttpResponse> a) { out->emplace(std::move(a)); });
    return out;
  }
};

TEST_F(HttpLines, ScriptedAnswersArriveOnVirtualTimeAndRequestsAreListed) {
  start();
  // Scripted to answer 11 000 ms after the request is sent.
  EXPECT_EQ(line(R"({"answer":"http","method":"POST","url":"https://api.plenfold.example/api/auth/oauth2/token",)"
                 R"("status":200,"headers":[["Content-Type","application/json"]],"body":"{}","delay_ms":11000})"),
            json({{"ok", nullptr}}));
  // hang means this address is never answered, so only the client's time limit ends the request.
  EXPECT_EQ(line(R"({"answer":"http","url":"https://api.plenfold.example/slow","hang":true})"), json({{"ok", nullptr}}));

  fw::HttpRequest token;
  token.method = "POST";
  token.url = "https://api.plenfold.example/api/auth/oauth2/token";
  token.body = "grant_type=refresh_token";
  // The 12 000 ms limit lies above the 11 000 ms delay, so the answer wins.
  token.time_limit_ms = 12000;
  auto answered = send(token);
  fw::HttpRequest slow;
  slow.url = "https://api.plenfold.example/slow";
  // No time limit is set here; the listing below shows it ending after 30 000 ms.
  auto timed_out = send(slow);

  line(R"({"advance":10999})");
  EXPECT_FALSE(*answered);
  // 10 999 + 1 = 11 000 ms, the scripted delay, delivers the answer.
  line(R"({"advance":1})");
  ASSERT_TRUE(*answered && **answered);
  EXPECT_EQ((**answered)->status, 200);
  // The header name arrives in lowercase.
  EXPECT_EQ((**answered)->headers, (fw::HttpHeaders{{"content-type", "application/json"}}));
  line(R"({"advance":18999})");
  EXPECT_FALSE(*timed_out);
  // 11 000 + 18 999 + 1 = 30 000 ms since the slow request was sent, when it fails with an error
  // instead of a response.
  line(R"({"advance":1})");
  ASSERT_TRUE(*timed_out && !**timed_out);

  const json list = line(R"({"list":"http"})")["ok"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["method"], "POST");
  EXPECT_EQ(list[0]["body"], "grant_type=refresh_token");
  EXPECT_EQ(list[0]["time_limit_ms"], 12000);
  EXPECT_EQ(list[0]["status"], 200);
  EXPECT_EQ(list[0]["ended_ms"].get<std::int64_t>() - list[0]["sent_ms"].get<std::int64_t>(), 11000);
  EXPECT_EQ(list[1]["body"], nullptr);
  EXPECT_EQ(list[1]["status"], nullptr);
  // The error text begins with kTimeLimitReached.
  EXPECT_EQ(list[1]["error"].get<std::string>().rfind(fw::kTimeLimitReached, 0), 0u);
  EXPECT_EQ(list[1]["ended_ms"].get<std::int64_t>() - list[1]["sent_ms"].get<std::int64_t>(), 30000);
}

TEST_F(HttpLines, BadHttpAnswerLinesAreRefused) {
  start();
  for (const char* bad : {R"({"answer":"http","headers":[["a"]]})", R"({"answer":"http","status":"200"})",
                          R"({"answer":"http","delay_ms":-1})", R"({"answer":"http","error":5})"}) {
    EXPECT_TRUE(line(bad).contains("error")) << bad;
  }
  // Refused answer lines leave no trace, and no request was sent, so the list is empty.
  EXPECT_EQ(line(R"({"list":"http"})"), json({{"ok", json::array()}}));
}

}  // namespace
}  // namespace plenfold
