/*
 * Picks the single-instance socket path. Under an absolute XDG_RUNTIME_DIR, the name joins the
 * identifier to the first 12 characters of a hex hash of the normalized data directory, so each
 * data directory gets its own socket. Otherwise the socket goes in the data directory.
 */
#include "directories.hpp"

#include <string>

#include "core/hash.hpp"

namespace plenfold::fw::gtk {

std::optional<std::filesystem::path> instance_socket_path(std::string_view identifier,
                                                          const std::optional<std::filesystem::path>& data_dir,
                                                          const EnvLookup& env) {
  if (auto run = absolute_env(env, "XDG_RUNTIME_DIR")) {
    // lexically_normal makes "a/./b" and "a/b" the same profile. With no data directory an empty
    // string is hashed, so all such runs share one name.
    const std::string profile = data_dir ? data_dir->lexically_normal().string() : std::string();
    return *run / (std::string(identifier) + "-" + hex16(fnv1a64(profile)).substr(0, 12) + ".sock");
  }
  // Without a usable runtime directory the socket sits in the data directory; with neither, there
  // is no path.
  if (data_dir) return *data_dir / "instance.sock";
  return std::nullopt;
}

}  // namespace plenfold::fw::gtk
