#pragma once
// The app records of a kept catalog body, made once when the body is kept or loaded, so that
// the host's app lookup answers without parsing the body (up to 2 MiB) again.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
  // The first entry that is an object with a given string "slug": where its text lies in the
  // body, and its record, made at the first lookup of the slug so that keeping or loading a
  // body reads no entry beyond its checked fields.
  struct Entry {
    std::size_t offset = 0;
    std::size_t size = 0;
    mutable std::once_flag made;
    mutable std::optional<AppRecord> record;  // nothing when the entry gives no record
  };
  std::map<std::string, Entry, std::less<>> records;

  // Adds the entry of a slug whose text is body[offset, offset + size).
  void add(std::string slug, std::size_t offset, std::size_t size);
  // Adds the entry of a slug with its record made already.
  void add_made(std::string slug, std::optional<AppRecord> record);
  // The record of an entry of this index; `body` is the body it was made from.
  const std::optional<AppRecord>& record_of(std::string_view body, const Entry& entry) const;
};

// Parses the body once and records every slug's first entry.
std::shared_ptr<const CatalogIndex> index_catalog_body(std::string_view body);

}  // namespace plenfold
