/*
 * Tests the start-up routing in whichever build runs them: a build with the switch reads the
 * settings, and in a build without it every case yields nothing.
 */
#include "app/lib/dev_routing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace plenfold::app {
namespace {

TEST(DevRoutingAtStart, OnlyABuildWithTheSwitchReadsTheSettings) {
  auto env = [](const char* name) -> const char* {
    return std::string(name) == "PLENFOLD_DEV_PROXY" ? "http://127.0.0.1:8443" : nullptr;
  };
  const auto routing = dev_routing_at_start(env);
  ASSERT_EQ(routing.has_value(), dev_routing_built_in());
  // A build without the switch stops here, having checked only that nothing came back.
  if (!routing) return;
  EXPECT_EQ(routing->proxy, "http://127.0.0.1:8443");
  EXPECT_EQ(routing->hosts, routed_hosts());
  // True because each routed host covers its subdomains, here those of the apps domain; localhost
  // is not among them.
  EXPECT_TRUE(routing->routes("demo.apps.plenfold.example"));
  EXPECT_TRUE(routing->routes("api.plenfold.example"));
  EXPECT_TRUE(routing->routes("dl.plenfold.example"));
  EXPECT_FALSE(routing->routes("localhost"));
}

TEST(DevRoutingAtStart, NothingWithoutSettingsAndNothingForAnUnusableOne) {
  EXPECT_FALSE(dev_routing_at_start([](const char*) -> const char* { return nullptr; }));
  EXPECT_FALSE(dev_routing_at_start([](const char* name) -> const char* {
    // A certificate file that cannot be read is an unusable setting, so routing stays off even in
    // a build with the switch.
    return std::string(name) == "PLENFOLD_DEV_CA" ? "/nonexistent/ca.pem" : nullptr;
  }));
}

TEST(DevRoutingAtStart, RoutedHostsAreTheServiceHostsOfTheConfiguration) {
  const auto hosts = routed_hosts();
  for (const char* h : {"plenfold.example", "apps.plenfold.example", "api.plenfold.example", "boot.plenfold.example",
                        "dl.plenfold.example"}) {
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), h), hosts.end()) << h;
  }
}

}  // namespace
}  // namespace plenfold::app
