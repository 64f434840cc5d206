#pragma once
// Where the GTK backend keeps its per-run files. A pure rule, no toolkit calls, so it is tested
// on its own.

#include <filesystem>
#include <optional>
#include <string_view>

#include "plenfold/framework/paths.hpp"

namespace plenfold::fw::gtk {

// Where the single-instance socket lives: under $XDG_RUNTIME_DIR (absolute only), named after
// the identifier and the data directory so that profiles with their own data directory are
// separate instances; otherwise "instance.sock" in the data directory.
std::optional<std::filesystem::path> instance_socket_path(std::string_view identifier,
                                                          const std::optional<std::filesystem::path>& data_dir,
                                                          const EnvLookup& env);

}  // namespace plenfold::fw::gtk
