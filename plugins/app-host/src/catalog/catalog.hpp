#pragma once
// The kept catalog answer (catalog_cached, catalog_keep, "catalog-cache.json") and the host's
// single app lookup over the person's own apps and the kept catalog.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/catalog_cache.hpp"
#include "core/guarded.hpp"
#include "lib/context.hpp"
#include "own_apps/own_apps.hpp"

namespace plenfold::host {

class Catalog {
 public:
  Catalog(HostContext& ctx, OwnApps& own);

  // Set-up: reads the kept catalog; answers whether its file existed.
  bool load();

  // The host's single app lookup: the person's own apps, then the kept catalog.
  std::optional<AppRecord> find_app(std::string_view slug);
  // The app's display name, or the slug when it has none or is unknown.
  std::string app_name(const std::string& slug);
  // The kept catalog's body, copied out so that it is read without the catalog's lock.
  std::optional<std::string> kept_body();
  // Where the kept catalog lives; nothing without a data directory.
  std::optional<std::filesystem::path> path() const;

  Guarded<CatalogCache>& cache() { return cache_; }

 private:
  void register_commands();
  HostContext& ctx_;
  OwnApps& own_;
  Guarded<CatalogCache> cache_;
};

}  // namespace plenfold::host
