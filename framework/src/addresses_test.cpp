/*
 * Table tests that fix how addresses map to origins and hosts, and how cookie domains match hosts.
 * Each expectation streams its inputs, so a failing row names itself.
 */
#include "plenfold/framework/addresses.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plenfold::fw {
namespace {

TEST(Origins, OfAddresses) {
  // Rows cover case folding, dropped default ports, a leading zero in a port, userinfo, an IPv6
  // host, a query right after the host, and addresses that must give no origin: non-network
  // schemes, no host, a port out of range or not numeric, a scheme starting with a digit, and the
  // empty string.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"pf-asset://localhost/index.html", "pf-asset://localhost"},
      {"PF-Asset://LocalHost/x?y#z", "pf-asset://localhost"},
      {"https://a.example:443/p", "https://a.example"},
      {"http://a.example:80", "http://a.example"},
      {"https://a.example:8443/p", "https://a.example:8443"},
      {"http://localhost:03000/", "http://localhost:3000"},
      {"https://user:pw@a.example/p", "https://a.example"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"https://a.example?q", "https://a.example"},
      {"ipc://localhost/plugin%3Ax", "ipc://localhost"},
      {"about:blank", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"blob:https://a.example/uuid", std::nullopt},
      {"mailto:x@y", std::nullopt},
      {"https://", std::nullopt},
      {"https://a.example:99999/", std::nullopt},
      {"https://a.example:8x/", std::nullopt},
      {"1http://a.example/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(origin_of(url), want) << url;
  // host_of lowercases and drops the port, keeps an IPv6 host's brackets, and gives an empty
  // string where there is no origin.
  EXPECT_EQ(host_of("https://A.example:8443/p"), "a.example");
  EXPECT_EQ(host_of("http://[::1]:8080/"), "[::1]");
  EXPECT_EQ(host_of("about:blank"), "");
}

TEST(Cookies, DomainMatching) {
  struct Case {
    const char* domain;
    const char* host;
    bool match;
  };
  // An undotted domain matches only itself; a dotted one matches itself and its subdomains but not
  // a host that merely ends in the same letters. Case is ignored, and an empty side never matches.
  const Case cases[] = {
      {"example.test", "example.test", true},      {"example.test", "a.example.test", false},
      {".example.test", "example.test", true},     {".example.test", "a.example.test", true},
      {".example.test", "badexample.test", false}, {"Example.Test", "example.test", true},
      {"", "example.test", false},                 {".example.test", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie_domain_matches(c.domain, c.host), c.match) << c.domain << " " << c.host;
}

}  // namespace
}  // namespace plenfold::fw
