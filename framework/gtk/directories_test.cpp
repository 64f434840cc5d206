/*
 * Checks that the socket path follows the profile. Paths differing only by "./" give the same
 * socket and another directory gives another. The socket sits under the runtime directory with the
 * identifier as its prefix, and falls back or is absent without an absolute XDG_RUNTIME_DIR.
 */
#include "directories.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/env_of.hpp"

namespace plenfold::fw::gtk {
namespace {

using plenfold::testing::env_of;

TEST(Directories, InstanceSocketPerProfile) {
  const std::string id = "plenfold.example";
  const auto run = env_of({{"XDG_RUNTIME_DIR", "/run/user/1000"}});
  const auto a = instance_socket_path(id, std::filesystem::path("/home/u/.local/share/plenfold.example"), run);
  const auto a2 = instance_socket_path(id, std::filesystem::path("/home/u/.local/share/./plenfold.example"), run);
  const auto b = instance_socket_path(id, std::filesystem::path("/tmp/profile"), run);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->parent_path(), "/run/user/1000");
  EXPECT_EQ(a->filename().string().rfind("plenfold.example-", 0), 0u);
  EXPECT_EQ(a, a2);
  EXPECT_NE(a, b);
  // A relative XDG_RUNTIME_DIR is ignored, so the data directory is used.
  EXPECT_EQ(instance_socket_path(id, std::filesystem::path("/d"), env_of({{"XDG_RUNTIME_DIR", "rel"}})),
            std::optional<std::filesystem::path>("/d/instance.sock"));
  // With neither an environment entry nor a data directory there is no socket path.
  EXPECT_EQ(instance_socket_path(id, std::nullopt, env_of({})), std::nullopt);
}
}  // namespace
}  // namespace plenfold::fw::gtk
