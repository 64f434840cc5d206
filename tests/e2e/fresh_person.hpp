#pragma once
// A fresh person for one end-to-end test: home, data, configuration, cache and runtime
// directories of their own, and the environment the programs are started with
// (PLENFOLD_TRACE=1, so the shell prints what its windows do).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "program.hpp"

namespace plenfold::e2e {

class FreshPerson : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pf-e2e-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    env_ = fresh_person_env(root_);
    // Under the sanitizer build, the toolkit's allocations that live as long as the process
    // are not leaks worth failing a window test for.
    env_["ASAN_OPTIONS"] = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "detect_leaks=0";
  }
  void TearDown() override {
    // The web engine's helper processes may still be writing their caches for a moment after
    // the program has exited; removal is retried for a while, and a leftover never fails a test.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::unique_ptr<Program> shell(const std::vector<std::string>& args) {
    return std::make_unique<Program>(PLENFOLD_SHELL_BIN, args, env_);
  }

  std::filesystem::path root_;
  std::map<std::string, std::string> env_;
};

}  // namespace plenfold::e2e
