/*
 * Exercises the scripted client through a HeadlessBackend. Each test queues scripts, sends
 * requests with the helpers below, then advances the virtual clock or pumps until idle and
 * inspects the answers and the request records. The table test pins when answers and time limits
 * land, to the millisecond. Other tests cover the body cap, scripted errors, match order, the user
 * agent and header checks, and send_and_wait on a managed thread, both when the clock reaches the
 * limit and when the program shuts down.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "plenfold/framework/headless.hpp"

namespace plenfold::fw {
namespace {

// Sends one request on the backend's client; the answer lands in `out`.
struct Sent {
  // The callback fills this in; it is shared so that the answer can land after send() returns,
  // whenever the runtime delivers it.
  std::optional<Result<HttpResponse>> out;
};
std::shared_ptr<Sent> send(HeadlessBackend& b, HttpRequest req) {
  auto s = std::make_shared<Sent>();
  b.http().send(std::move(req), [s](Result<HttpResponse> r) { s->out.emplace(std::move(r)); });
  return s;
}

// Sets only the address and the time limit; the method and all other fields keep HttpRequest's
// defaults.
HttpRequest get(std::string url, std::int64_t limit_ms = 30000) {
  HttpRequest r;
  r.url = std::move(url);
  r.time_limit_ms = limit_ms;
  return r;
}

TEST(ScriptedHttp, AnswersAndTimeLimitsRunOnTheVirtualClock) {
  struct Case {
    const char* name;
    std::int64_t delay_ms;
    bool hang;
    std::int64_t limit_ms;
    std::int64_t ends_at;      // virtual ms after sending
    const char* error_prefix;  // nullptr: a response
  };
  // ends_at is delay_ms when the answer comes before the limit, and limit_ms otherwise; a hang
  // always ends at the limit.
  const Case cases[] = {
      {"answer just inside the limit", 29999, false, 30000, 29999, nullptr},
      {"answer exactly at the limit is too late", 30000, false, 30000, 30000, kTimeLimitReached},
      {"answer after the limit", 45000, false, 30000, 30000, kTimeLimitReached},
      {"no answer at all", 0, true, 30000, 30000, kTimeLimitReached},
      {"short limit for a token refresh", 0, true, 12000, 12000, kTimeLimitReached},
      {"long limit", 119000, false, 120000, 119000, nullptr},
      {"immediate answer", 0, false, 30000, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessBackend b;
    HttpScript s;
    s.url = "https://api.plenfold.example/x";
    s.response = {200, {{"Content-Type", "text/plain"}}, "hello"};
    s.delay_ms = c.delay_ms;
    s.hang = c.hang;
    b.scripted_http().script(s);
    auto sent = send(b, get(s.url, c.limit_ms));
    // Advancing one ms short shows that nothing arrives early, and the last 1 ms step must deliver
    // it. An immediate answer needs no clock movement, only a pump.
    if (c.ends_at > 0) {
      b.advance(c.ends_at - 1);
      EXPECT_FALSE(sent->out) << "answered before " << c.ends_at;
      b.advance(1);
    } else {
      b.run_until_idle();
    }
    ASSERT_TRUE(sent->out);
    if (c.error_prefix) {
      ASSERT_FALSE(*sent->out);
      EXPECT_EQ(sent->out->error().rfind(c.error_prefix, 0), 0u) << sent->out->error();
    } else {
      ASSERT_TRUE(*sent->out) << sent->out->error();
      EXPECT_EQ((*sent->out)->status, 200);
      EXPECT_EQ((*sent->out)->body, "hello");
      // The scripted "Content-Type" comes back lower-cased by the client.
      EXPECT_EQ((*sent->out)->headers, (HttpHeaders{{"content-type", "text/plain"}}));
    }
    const auto rec = b.scripted_http().requests();
    ASSERT_EQ(rec.size(), 1u);
    // The record's timing matches the virtual delay exactly, e.g. 29999 ms for the first case.
    EXPECT_EQ(rec[0].ended_ms, rec[0].sent_ms + c.ends_at);
  }
}

TEST(ScriptedHttp, BodyCapAndScriptedErrors) {
  HeadlessBackend b;
  auto& http = b.scripted_http();
  HttpScript at_cap;
  at_cap.url = "https://a.plenfold.example/at-cap";
  // 1024 bytes against a cap of 1024 sits exactly at the cap; the copy below adds one byte to go
  // over it.
  at_cap.response.body = std::string(1024, 'x');
  HttpScript over_cap = at_cap;
  over_cap.url = "https://a.plenfold.example/over-cap";
  over_cap.response.body.push_back('x');
  HttpScript broken;
  broken.url = "https://a.plenfold.example/broken";
  broken.error = "SSL peer certificate or SSH remote key was not OK";
  broken.delay_ms = 500;
  http.script(at_cap);
  http.script(over_cap);
  http.script(broken);

  auto capped = [](std::string url) {
    HttpRequest r = get(std::move(url));
    r.max_body_bytes = 1024;
    return r;
  };
  auto a = send(b, capped(at_cap.url));
  auto o = send(b, capped(over_cap.url));
  auto e = send(b, capped(broken.url));
  auto none = send(b, get("https://a.plenfold.example/unscripted"));
  // 499 ms delivers every answer that has no delay (the two capped ones and the unscripted
  // refusal) but not the scripted error due at 500 ms, which the next 1 ms brings.
  b.advance(499);
  ASSERT_TRUE(a->out && *a->out);
  EXPECT_EQ((*a->out)->body.size(), 1024u);
  ASSERT_TRUE(o->out && !*o->out);
  EXPECT_EQ(o->out->error(), kResponseTooLarge);
  ASSERT_TRUE(none->out && !*none->out);
  EXPECT_NE(none->out->error().find("no scripted answer"), std::string::npos);
  EXPECT_FALSE(e->out);
  b.advance(1);
  ASSERT_TRUE(e->out && !*e->out);
  EXPECT_EQ(e->out->error(), broken.error);
  // The over-cap request still used up its script.
  EXPECT_EQ(http.scripts_left(), 0u);
}

TEST(ScriptedHttp, ScriptsMatchMethodAndAddressInOrder) {
  HeadlessBackend b;
  auto& http = b.scripted_http();
  HttpScript any;
  any.response.status = 500;
  HttpScript post;
  post.method = "POST";
  post.url = "https://api.plenfold.example/t";
  post.response.status = 201;
  // The POST script is queued first; a GET to the same address skips it and takes the catch-all,
  // which leaves the POST script for the POST.
  http.script(post);
  http.script(any);

  auto first = send(b, get("https://api.plenfold.example/t"));  // a GET: not the POST's
  HttpRequest p = get("https://api.plenfold.example/t");
  p.method = "POST";
  p.body = "a=1";
  auto second = send(b, p);
  b.run_until_idle();
  ASSERT_TRUE(first->out && *first->out);
  EXPECT_EQ((*first->out)->status, 500);
  ASSERT_TRUE(second->out && *second->out);
  EXPECT_EQ((*second->out)->status, 201);
  const auto rec = http.requests();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[1].request.method, "POST");
  EXPECT_EQ(rec[1].request.body, "a=1");
  EXPECT_EQ(rec[1].status, 201);
}

TEST(ScriptedHttp, UserAgentAndHeaderChecks) {
  HeadlessBackend b;
  auto& http = b.scripted_http();
  http.set_user_agent("Plenfold/0.3.4 (linux)");
  // Two match-anything scripts, one for each request whose headers are valid.
  for (int i = 0; i < 2; ++i) http.script({});

  auto plain = send(b, get("https://x.plenfold.example/"));
  HttpRequest own = get("https://x.plenfold.example/");
  own.headers = {{"User-Agent", "other"}};
  auto named = send(b, own);
  HttpRequest bad = get("https://x.plenfold.example/");
  // A value containing CR LF fails the header check, and so does the name with a space below.
  bad.headers = {{"x-a", "1\r\nx-injected: 1"}};
  auto refused = send(b, bad);
  HttpRequest bad_name = get("https://x.plenfold.example/");
  bad_name.headers = {{"x a", "1"}};
  auto refused_name = send(b, bad_name);
  b.run_until_idle();

  const auto rec = http.requests();
  // All four requests are recorded, the two refused ones included.
  ASSERT_EQ(rec.size(), 4u);
  // The added user agent goes in under a lower-case name; the request that named its own in
  // another case keeps it and gets no second one.
  EXPECT_EQ(rec[0].request.headers, (HttpHeaders{{"user-agent", "Plenfold/0.3.4 (linux)"}}));
  EXPECT_EQ(rec[1].request.headers, (HttpHeaders{{"User-Agent", "other"}}));
  ASSERT_TRUE(plain->out && *plain->out);
  ASSERT_TRUE(named->out && *named->out);
  ASSERT_TRUE(refused->out && !*refused->out);
  EXPECT_NE(refused->out->error().find("invalid header"), std::string::npos);
  ASSERT_TRUE(refused_name->out && !*refused_name->out);
  EXPECT_EQ(http.scripts_left(), 0u) << "refused requests use no script";
}

TEST(ScriptedHttp, SendAndWaitOnAManagedThreadFollowsTheClock) {
  HeadlessBackend b;
  HttpScript slow;
  slow.hang = true;
  b.scripted_http().script(slow);
  std::atomic<bool> done{false};
  std::optional<Result<HttpResponse>> out;
  ASSERT_TRUE(b.runtime().spawn_thread("updater", [&] {
    out.emplace(send_and_wait(b.http(), b.runtime(), get("https://dl.plenfold.example/latest.json", 12000)));
    done = true;
  }));
  // Pumping lets the worker start and send. The hanging script then ends only when the virtual
  // clock reaches the 12000 ms limit, so at 11999 ms the worker is still blocked.
  b.run_until_idle();
  b.advance(11999);
  EXPECT_FALSE(done);
  b.advance(1);
  EXPECT_TRUE(done);
  ASSERT_TRUE(out && !*out);
  EXPECT_EQ(out->error().rfind(kTimeLimitReached, 0), 0u);
}

TEST(ScriptedHttp, SendAndWaitReturnsWhenTheProgramEnds) {
  HeadlessBackend b;
  HttpScript slow;
  slow.hang = true;
  b.scripted_http().script(slow);
  std::optional<Result<HttpResponse>> out;
  ASSERT_TRUE(b.runtime().spawn_thread("updater", [&] {
    out.emplace(send_and_wait(b.http(), b.runtime(), get("https://dl.plenfold.example/latest.json")));
  }));
  b.run_until_idle();
  // Shutdown ends the wait without the clock ever reaching the limit, and the worker still stores
  // a failed result.
  b.shutdown();
  ASSERT_TRUE(out && !*out);
}

}  // namespace
}  // namespace plenfold::fw
