/*
 * Gives each integration test a fresh data directory under the system temp path, named from the
 * process id and the test's name, and a Driver that start() always points at that directory.
 * restart() destroys the running driver and builds another on the same directory, so files kept
 * there carry over. line() sends one request text through the driver and strictly parses the
 * reply. TearDown destroys the driver before deleting the directory.
 */
#pragma once
// A whole shell on the headless backend per test, with its own data directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/json.hpp"
#include "tools/hostctl/driver.hpp"

namespace plenfold {

namespace fs = std::filesystem;
using tools::Driver;
using tools::DriverOptions;

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pf-shell-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    driver_.reset();
    fs::remove_all(dir_);
  }

  void restart(DriverOptions o = {}) {
    driver_.reset();
    start(std::move(o));
  }
  Driver& start(DriverOptions o = {}) {
    o.data_dir = dir_;
    driver_ = std::make_unique<Driver>(std::move(o));
    auto early = driver_->start();
    EXPECT_FALSE(early) << "start-up stopped with " << early.value_or(-1);
    return *driver_;
  }
  json line(const std::string& l) {
    auto out = parse_strict(driver_->handle(l));
    EXPECT_TRUE(out) << l;
    return out ? *out : json();
  }
  fw::HeadlessBackend& backend() { return driver_->backend(); }
  // from must not exceed the journal's length; the copy starts at that index.
  std::vector<std::string> journal_since(std::size_t from) {
    auto j = backend().journal();
    return std::vector<std::string>(j.begin() + static_cast<std::ptrdiff_t>(from), j.end());
  }

  fs::path dir_;
  std::unique_ptr<Driver> driver_;
};

}  // namespace plenfold
