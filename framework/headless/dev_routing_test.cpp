#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "plenfold/framework/http.hpp"

namespace plenfold::fw {
namespace {

TEST(DevRouting, RoutesTheHostsAndTheirSubdomainsOnly) {
  DevRouting r;
  r.hosts = {"plenfold.example", "Apps.Plenfold.Example"};
  const struct {
    const char* host;
    bool routed;
  } cases[] = {
      {"plenfold.example", true},
      {"demo.apps.plenfold.example", true},
      {"API.PLENFOLD.EXAMPLE", true},
      {"evilplenfold.example", false},
      {"plenfold.example.evil", false},
      {"example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(r.routes(c.host), c.routed) << c.host;
}

class DevRoutingEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pf-routing-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const auto p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

const std::string kCert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

TEST_F(DevRoutingEnv, ReadsTheTwoSettingsAndRefusesUnusableOnes) {
  const std::string one = write("one.pem", kCert);
  const std::string two = write("two.pem", kCert + kCert);
  const std::string none = write("key.pem", "-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----\n");
  const std::string missing = (dir_ / "missing.pem").string();
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    bool ok;
    bool present;
    std::string proxy;
  } cases[] = {
      {"nothing set", {}, true, false, ""},
      {"both empty", {{"PLENFOLD_DEV_PROXY", ""}, {"PLENFOLD_DEV_CA", ""}}, true, false, ""},
      {"proxy", {{"PLENFOLD_DEV_PROXY", "http://127.0.0.1:8443"}}, true, true, "http://127.0.0.1:8443"},
      {"proxy with a slash", {{"PLENFOLD_DEV_PROXY", "http://localhost:9000/"}}, true, true, "http://localhost:9000"},
      {"https proxy", {{"PLENFOLD_DEV_PROXY", "https://127.0.0.1:8443"}}, false, false, ""},
      {"proxy with a path", {{"PLENFOLD_DEV_PROXY", "http://127.0.0.1:8443/x"}}, false, false, ""},
      {"proxy with credentials", {{"PLENFOLD_DEV_PROXY", "http://u:p@127.0.0.1:8443"}}, false, false, ""},
      {"not an address", {{"PLENFOLD_DEV_PROXY", "127.0.0.1:8443"}}, false, false, ""},
      {"one certificate", {{"PLENFOLD_DEV_CA", one}}, true, true, ""},
      {"two certificates", {{"PLENFOLD_DEV_CA", two}}, false, false, ""},
      {"no certificate", {{"PLENFOLD_DEV_CA", none}}, false, false, ""},
      {"missing file", {{"PLENFOLD_DEV_CA", missing}}, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    auto r = dev_routing_from_env(env, {"plenfold.example"});
    ASSERT_EQ(r.ok(), c.ok) << (r ? "" : r.error());
    if (!r) continue;
    ASSERT_EQ(r->has_value(), c.present);
    if (!c.present) continue;
    EXPECT_EQ((*r)->proxy, c.proxy);
    EXPECT_EQ((*r)->hosts, std::vector<std::string>{"plenfold.example"});
    EXPECT_EQ((*r)->extra_certificate_pem, c.env.count("PLENFOLD_DEV_CA") ? kCert : "");
  }
}

}  // namespace
}  // namespace plenfold::fw
