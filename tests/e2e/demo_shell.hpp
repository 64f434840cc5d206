#pragma once
// A fresh person whose shell talks to the local demo service: the service is started with its
// own directory and request log, and the shell reaches it through the development routing
// (its proxy and its certificate authority). Waits are for printed lines, never sleeps.
//
// What the tests read:
// - the shell's trace lines ("window notes loaded https://…", "window notes title: …");
// - the service's request log ("demo-service: 200 GET https://notes.apps.plenfold.example/ ");
// - screenshots of the whole screen, kept under the build's "e2e-artefacts" directory.

#include <fstream>
#include <optional>
#include <regex>

#include <nlohmann/json.hpp>

#include "tools/demo-service/hosts.hpp"
#include "tools/demo-service/site.hpp"

#include "fresh_person.hpp"

namespace plenfold::e2e {

class DemoShell : public FreshPerson {
 protected:
  void SetUp() override {
    FreshPerson::SetUp();
    std::filesystem::create_directories(root_ / "demo");
    start_service();
  }
  void TearDown() override {
    if (demo_) (void)demo_->terminate();
    demo_.reset();
    FreshPerson::TearDown();
  }

  // Starts (or restarts) the demo service; the shell's environment follows its ready line.
  // With a port, its proxy listens there (a restart where a running shell still looks).
  void start_service(std::uint16_t port = 0) {
    std::vector<std::string> args{"--dir", (root_ / "demo").string(), "--port", std::to_string(port), "--print-ready",
                                  "--log-requests"};
    args.insert(args.end(), demo_args_.begin(), demo_args_.end());
    demo_ = std::make_unique<Program>(PLENFOLD_DEMO_SERVICE_BIN, args, env_);
    ASSERT_TRUE(demo_->wait_line("\"proxy_port\":", 60s)) << demo_->output();
    const std::string ready = demo_->first_line_with("\"proxy_port\":");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ready, m, std::regex("\"proxy_port\":([0-9]+)"))) << ready;
    env_["PLENFOLD_DEV_PROXY"] = "http://127.0.0.1:" + m[1].str();
    ASSERT_TRUE(std::regex_search(ready, m, std::regex("\"ca\":\"([^\"]+)\""))) << ready;
    env_["PLENFOLD_DEV_CA"] = m[1].str();
  }
  void stop_service() {
    if (demo_) (void)demo_->terminate();
    demo_.reset();
  }

  // The running shell, started with `args`; waits until the launcher has loaded and told the
  // shell who is signed in and what it knows of reminders, as it does first on every start.
  Program& start_shell(const std::vector<std::string>& args = {}) {
    shell_ = shell(args);
    EXPECT_TRUE(shell_->wait_line("window _launcher loaded", 90s)) << shell_->output();
    EXPECT_TRUE(shell_->wait_line("plugin:app-host|app_account answered", 60s)) << shell_->output();
    EXPECT_TRUE(shell_->wait_line("plugin:app-host|reminders_status answered", 60s)) << shell_->output();
    return *shell_;
  }

  // A second launch of the program with `args`, as a person (or the desktop opening a link)
  // would start it; answers its exit status.
  std::optional<int> second_launch(const std::vector<std::string>& args) {
    auto again = shell(args);
    return again->wait_exit(60s);
  }

  // Keeps the demo service's catalog as the shell's kept catalog, as the launcher would after
  // fetching it, so that the shell knows the demo apps from its first start.
  void keep_demo_catalog() {
    auto body = demo::demo_catalog_body(demo::configured_hosts());
    ASSERT_TRUE(body) << body.error();
    const nlohmann::json kept = {
        {"body", *body}, {"etag", nullptr}, {"fetched_at_ms", 0}, {"max_age_s", 0}, {"swr_s", 0}};
    std::ofstream(root_ / "data" / "catalog-cache.json") << kept.dump();
  }

  // Saves the screen as <build>/e2e-artefacts/<test name>-<what>.png; false when it failed.
  bool screenshot(const std::string& what) {
    const auto dir = std::filesystem::path(PLENFOLD_E2E_ARTEFACTS);
    std::filesystem::create_directories(dir);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Program shot(PLENFOLD_SCREENSHOT_BIN, {(dir / (name + "-" + what + ".png")).string()}, env_);
    return shot.wait_exit(30s) == 0;
  }

  std::unique_ptr<Program> demo_;
  std::unique_ptr<Program> shell_;
  // More arguments for the demo service (set before start_service).
  std::vector<std::string> demo_args_;
};

}  // namespace plenfold::e2e
