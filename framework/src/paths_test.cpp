/*
 * Checks the resolution order and that different spellings of one directory resolve to the same
 * canonical path.
 */
#include "plenfold/framework/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/env_of.hpp"

namespace plenfold::fw {
namespace {

using plenfold::testing::env_of;

TEST(Directories, DataDirectory) {
  using P = std::optional<std::filesystem::path>;
  const std::string id = "plenfold.example";
  EXPECT_EQ(resolve_data_dir(id, env_of({{"PLENFOLD_DATA_DIR", "/tmp/p"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}})),
            P("/tmp/p"));
  // An empty PLENFOLD_DATA_DIR is ignored, so XDG_DATA_HOME takes over.
  EXPECT_EQ(resolve_data_dir(id, env_of({{"PLENFOLD_DATA_DIR", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}})),
            P("/x/plenfold.example"));
  // A relative XDG_DATA_HOME is skipped, and HOME supplies the path.
  EXPECT_EQ(resolve_data_dir(id, env_of({{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}})),
            P("/h/.local/share/plenfold.example"));
  EXPECT_EQ(resolve_data_dir(id, env_of({{"HOME", "/h"}})), P("/h/.local/share/plenfold.example"));
  EXPECT_EQ(resolve_data_dir(id, env_of({})), std::nullopt);
  // One directory, one spelling: a trailing separator, "." and ".." and a relative path all
  // give the canonical absolute directory.
  for (const char* spelled : {"/tmp/p/", "/tmp/./p//", "/tmp/q/../p"}) {
    // Each spelling collapses to "/tmp/p": the trailing separator, "." and doubled slashes are
    // dropped, and "q/.." cancels out.
    EXPECT_EQ(resolve_data_dir(id, env_of({{"PLENFOLD_DATA_DIR", spelled}})), P("/tmp/p")) << spelled;
  }
  // A relative override is anchored at the canonical current directory, and its trailing slash is
  // dropped.
  EXPECT_EQ(resolve_data_dir(id, env_of({{"PLENFOLD_DATA_DIR", "rel/p/"}})),
            P(std::filesystem::weakly_canonical(std::filesystem::current_path()) / "rel" / "p"));
  EXPECT_EQ(resolve_data_dir(id, env_of({{"HOME", "/h/"}})), P("/h/.local/share/plenfold.example"));
  EXPECT_EQ(resolve_config_home(env_of({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})), P("/c"));
  EXPECT_EQ(resolve_config_home(env_of({{"HOME", "/h"}})), P("/h/.config"));
  // Under the override, the cache lives in its "webview-cache" subdirectory, and HOME is not
  // consulted.
  EXPECT_EQ(resolve_cache_dir(id, env_of({{"PLENFOLD_DATA_DIR", "/tmp/p"}, {"HOME", "/h"}})), P("/tmp/p/webview-cache"));
  EXPECT_EQ(resolve_cache_dir(id, env_of({{"XDG_CACHE_HOME", "/k"}})), P("/k/plenfold.example"));
  EXPECT_EQ(resolve_cache_dir(id, env_of({{"HOME", "/h"}})), P("/h/.cache/plenfold.example"));
}

}  // namespace
}  // namespace plenfold::fw
