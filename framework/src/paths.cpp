/*
 * Resolves per-app data and cache directories and the XDG data and config homes from an
 * environment lookup. The order is PLENFOLD_DATA_DIR first, then the XDG variable, then HOME. XDG
 * and HOME values count only when absolute. Data directories pass through canonical_dir, while
 * cache paths are canonical only under PLENFOLD_DATA_DIR.
 */
#include "plenfold/framework/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace plenfold::fw {

// When HOME is unset, the account's home directory is taken from the password database.
std::optional<std::string> process_env(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  // Without HOME the account's home directory from the password database.
  if (std::string_view(name) == "HOME") {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

// An unset, empty or relative value gives nullopt, so callers fall through to their next source.
std::optional<std::filesystem::path> absolute_env(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return std::filesystem::path(*v);
}

namespace {
std::optional<std::filesystem::path> home(const EnvLookup& env) { return absolute_env(env, "HOME"); }
}  // namespace

// Relative paths are joined to the current directory. weakly_canonical resolves symlinks in the
// existing part, and the path is kept unchanged if that fails. lexically_normal then removes "."
// and "..". For example, "/tmp/./p//" becomes "/tmp/p".
std::optional<std::filesystem::path> canonical_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  if (dir.empty()) return std::nullopt;
  std::error_code ec;
  fs::path p = dir;
  if (p.is_relative()) {
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    p = cwd / p;
  }
  if (fs::path c = fs::weakly_canonical(p, ec); !ec) p = std::move(c);
  p = p.lexically_normal();
  // "/a/b/" names the same directory as "/a/b".
  while (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}


std::optional<std::filesystem::path> resolve_data_dir(std::string_view identifier, const EnvLookup& env) {
  // The override names the directory itself, so no identifier is appended, and unlike the XDG
  // value it may be relative.
  if (auto dir = env("PLENFOLD_DATA_DIR"); dir && !dir->empty()) return canonical_dir(*dir);
  if (auto xdg = absolute_env(env, "XDG_DATA_HOME")) return canonical_dir(*xdg / std::string(identifier));
  if (auto h = home(env)) return canonical_dir(*h / ".local" / "share" / std::string(identifier));
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_cache_dir(std::string_view identifier, const EnvLookup& env) {
  if (auto dir = env("PLENFOLD_DATA_DIR"); dir && !dir->empty()) {
    // If the override cannot be made canonical, the result is nullopt instead of falling through
    // to the XDG or HOME locations.
    if (auto data = canonical_dir(*dir)) return *data / "webview-cache";
    return std::nullopt;
  }
  if (auto xdg = absolute_env(env, "XDG_CACHE_HOME")) return *xdg / std::string(identifier);
  if (auto h = home(env)) return *h / ".cache" / std::string(identifier);
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_data_home(const EnvLookup& env) {
  if (auto xdg = absolute_env(env, "XDG_DATA_HOME")) return *xdg;
  if (auto h = home(env)) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_config_home(const EnvLookup& env) {
  if (auto xdg = absolute_env(env, "XDG_CONFIG_HOME")) return *xdg;
  if (auto h = home(env)) return *h / ".config";
  return std::nullopt;
}

}  // namespace plenfold::fw
