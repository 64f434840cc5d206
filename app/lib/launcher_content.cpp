/*
 * Answers launcher page requests from either the compiled Brotli-compressed table or a stored
 * bundle, typing each reply by its extension, and builds the JavaScript module that replaces the
 * bundle's kept-catalog file. Both servers drop the query and fragment and map an empty path or
 * "/" to index.html before the lookup; they differ only in whether table keys start with "/".
 */
#include "app/lib/launcher_content.hpp"

#include <brotli/decode.h>

#include "core/text.hpp"

namespace plenfold::app {

std::string content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, so "/dir.v1/x" has no extension and is
  // typed as octet-stream.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Lowered so that "/a.CSS" matches the "css" entry.
  const std::string ext = ascii_lower(path.substr(dot + 1));
  struct Type {
    const char* ext;
    const char* type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"map", "application/json"},
  };
  for (const auto& t : kTypes) {
    if (ext == t.ext) return t.type;
  }
  return "application/octet-stream";
}

std::optional<fw::Asset> serve_launcher(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  std::string wanted(path.empty() || path == "/" ? std::string_view("/index.html") : path);
  // Table paths start with "/", so "index.html" becomes "/index.html"; matching is exact, so
  // "/../x" finds nothing.
  if (wanted[0] != '/') wanted.insert(wanted.begin(), '/');
  for (const auto& f : embedded_launcher_files()) {
    if (wanted != f.path) continue;
    std::string out(f.original_size, '\0');
    size_t out_size = out.size();
    // The buffer is sized to the recorded original size; a decode that fails or fills fewer bytes
    // yields nothing rather than a truncated file.
    if (BrotliDecoderDecompress(f.size, f.data, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        out_size != f.original_size) {
      return std::nullopt;
    }
    return fw::Asset{std::move(out), content_type_for(wanted)};
  }
  return std::nullopt;
}

std::optional<fw::Asset> serve_stored_launcher(const StoredBundle& bundle, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() == '/') path.remove_prefix(1);
  auto it = bundle.files.find(std::string(path));
  if (it == bundle.files.end()) return std::nullopt;
  return fw::Asset{it->second, content_type_for(path)};
}

bool is_kept_catalog_module(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Compares without the slash, so "/kept.js", "kept.js" and "/kept.js?v=2" all match.
  return path == kKeptCatalogModulePath.substr(1);
}

fw::Asset kept_catalog_module(const json& cached) {
  // Any non-string answer becomes null, and invalid UTF-8 is replaced instead of throwing, so
  // "abc" gives export default {"kept":"abc"};
  const json module = {{"kept", cached.is_string() ? cached : json(nullptr)}};
  return fw::Asset{"export default " + module.dump(-1, ' ', false, json::error_handler_t::replace) + ";\n",
                   content_type_for(kKeptCatalogModulePath)};
}

}  // namespace plenfold::app
