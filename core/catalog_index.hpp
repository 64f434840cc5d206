#pragma once
// The app records of a kept catalog body, made once when the body is kept or loaded, so that
// the host's app lookup answers without parsing the body (up to 2 MiB) again.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/presentation.hpp"

namespace plenfold {

struct CatalogIndex {
  // The length of the body the index was made from: a body of another length is not the one
  // indexed.
  std::size_t body_bytes = 0;
  // The body parsed to an object with an "entries" array.
  bool has_entries = false;
  // Slug -> the record of the first entry that is an object with that string "slug"
  // (nothing when that entry gives no record).
  std::map<std::string, std::optional<AppRecord>, std::less<>> records;
};

// Parses the body once and records every slug's first entry.
std::shared_ptr<const CatalogIndex> index_catalog_body(std::string_view body);

}  // namespace plenfold
