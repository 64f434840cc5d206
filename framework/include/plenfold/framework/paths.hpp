#pragma once
// Where a desktop program keeps its files: the XDG base directories, with PLENFOLD_DATA_DIR
// overriding the data directory (tests, several profiles).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plenfold::fw {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment; HOME falls back to the account's home directory.
std::optional<std::string> process_env(const char* name);

// The variable's value when it is an absolute path.
std::optional<std::filesystem::path> absolute_env(const EnvLookup& env, const char* name);

// The one spelling of a directory: absolute (a relative path is taken from the working
// directory), the links of its existing part resolved, "." and ".." and a trailing separator
// removed. Nothing when a relative path cannot be made absolute.
std::optional<std::filesystem::path> canonical_dir(const std::filesystem::path& dir);

// The data directory, canonical (so that each profile has one spelling, and one instance):
// PLENFOLD_DATA_DIR when set, else $XDG_DATA_HOME/<identifier> (an absolute XDG_DATA_HOME
// only), else $HOME/.local/share/<identifier>; nothing when neither can be named.
std::optional<std::filesystem::path> resolve_data_dir(std::string_view identifier, const EnvLookup& env);
// Where the webview keeps its cache: beside its data under PLENFOLD_DATA_DIR (a profile keeps
// everything in one place), else $XDG_CACHE_HOME/<identifier> or $HOME/.cache/<identifier>.
std::optional<std::filesystem::path> resolve_cache_dir(std::string_view identifier, const EnvLookup& env);
// $XDG_DATA_HOME (absolute only) or $HOME/.local/share.
std::optional<std::filesystem::path> resolve_data_home(const EnvLookup& env);
// $XDG_CONFIG_HOME (absolute only) or $HOME/.config.
std::optional<std::filesystem::path> resolve_config_home(const EnvLookup& env);

}  // namespace plenfold::fw
