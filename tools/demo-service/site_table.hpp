#pragma once
// The pages, scripts and data compiled in from tools/demo-service/site/.

#include <span>
#include <string_view>

namespace plenfold::demo {

struct SiteFile {
  std::string_view path;   // relative to site/, with "/" separators
  std::string_view bytes;
};

// Sorted by path.
std::span<const SiteFile> site_files();

}  // namespace plenfold::demo
