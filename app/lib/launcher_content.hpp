#pragma once
// The launcher bundle compiled into the program: a table of Brotli-compressed files.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/launcher_update.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::app {

struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

std::span<const EmbeddedFile> embedded_launcher_files();
// "'sha256-…'" sources for the bundle's scripts.
std::span<const char* const> embedded_script_hashes();

// Content type from a path's extension.
std::string content_type_for(std::string_view path);

// Answers a launcher path ("/" means "/index.html"; query and fragment ignored) with the
// file's decompressed bytes, or nothing when the bundle has no such file.
std::optional<fw::Asset> serve_launcher(std::string_view path);
// The same from a stored launcher bundle (paths without the leading "/").
std::optional<fw::Asset> serve_stored_launcher(const StoredBundle& bundle, std::string_view path);

// The page's kept-catalog module. The bundle's own file at this path says that nothing is
// kept; the program answers the path with what `catalog_cached` answers, so the page has the
// kept catalog with its scripts and draws the grid in its first frame.
inline constexpr std::string_view kKeptCatalogModulePath = "/kept.js";
// Whether a launcher path (query and fragment ignored) names that module.
bool is_kept_catalog_module(std::string_view path);
// The module for `catalog_cached`'s answer (the kept body as a JSON string, or null): a
// default export of { kept: <answer> }. JSON text is a JavaScript expression as it stands.
fw::Asset kept_catalog_module(const json& cached);

}  // namespace plenfold::app
