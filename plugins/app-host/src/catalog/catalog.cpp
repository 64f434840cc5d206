/*
 * Holds the kept catalog behind its guard, loads it from a file in the data directory, and finds
 * apps across the person's own apps and that cache. The constructor registers the launcher
 * commands, and load fills the cache at set-up.
 */
#include "catalog/catalog.hpp"

#include "core/files.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

Catalog::Catalog(HostContext& ctx, OwnApps& own) : ctx_(ctx), own_(own) {
  register_commands();
}

std::optional<fs::path> Catalog::path() const {
  // An empty cache file name in the config means no kept catalog file at all.
  if (ctx_.config.catalog_cache_file.empty()) return std::nullopt;
  return ctx_.data_file(ctx_.config.catalog_cache_file);
}

bool Catalog::load() {
  auto file = path();
  if (!file) return false;
  std::error_code ec;
  // The error_code keeps exists from throwing; the cache is loaded even when the file is absent,
  // and the answer only reports whether it existed.
  const bool cached = fs::exists(*file, ec);
  if (auto g = cache_.lock()) **g = load_catalog_cache_file(*file, ctx_.config.apps_domain);
  return cached;
}

std::optional<AppRecord> Catalog::find_app(std::string_view slug) {
  return plenfold::find_app(slug, own_.list(), cache_);
}

std::string Catalog::app_name(const std::string& slug) {
  auto rec = find_app(slug);
  // An empty display name falls back to the slug just like an unknown app.
  return rec && !rec->name.empty() ? rec->name : slug;
}

std::optional<std::string> Catalog::kept_body() {
  auto catalog = cache_.lock();
  if (!catalog) return std::nullopt;
  return (*catalog)->body;
}

}  // namespace plenfold::host
