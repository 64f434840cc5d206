#pragma once
// The quick reading of a catalog body and of its file: one simdjson pass that checks the body,
// writes out its cleaned form and makes its index, with no document tree of its own.
//
// It answers exactly as the tree-building reader in catalog_cache.cpp does, or not at all:
// whatever it cannot settle the same way (a text simdjson refuses, a "-0" whose reading differs
// between the two parsers, nesting near the limit, an unusual file shape) answers nothing, and
// the caller asks the tree-building reader.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog_cache.hpp"
#include "core/catalog_index.hpp"

namespace plenfold::catalog_read {

struct BodyReading {
  std::optional<CatalogError> error;  // the check's verdict: nothing when the body passes
  std::string cleaned;                // kCleanAndIndex: the cleaned body
  std::uint64_t dropped = 0;
  // The index of the cleaned body (kCleanAndIndex) or of the body as given (kIndexAsGiven).
  std::shared_ptr<const CatalogIndex> index;
};

enum class BodyMode : std::uint8_t {
  kCleanAndIndex,  // keeping a new body: the cleaned body and its index
  kIndexAsGiven,   // loading a kept body: the verdict and the index of the body as stored
  kCleanOnly,      // the check alone
};

// Checks a body no longer than the 2 MiB bound; nothing when the tree reader must decide.
std::optional<BodyReading> read_body(std::string_view body, std::string_view apps_domain, BodyMode mode);

// The index of any text, as index_catalog_body makes it; nothing when the tree reader must.
std::optional<std::shared_ptr<const CatalogIndex>> index_body(std::string_view body);

// The app record of one entry's text (nothing inside: the entry gives none), or nothing when
// the tree reader must decide.
std::optional<std::optional<AppRecord>> entry_record(std::string_view entry_text);

// Appends `s` as a JSON string, escaped as nlohmann's writer escapes it; false (with `out` as
// it was) when `s` is not UTF-8, which that writer would replace.
bool append_json_string(std::string& out, std::string_view s);

// The file form: the record (nothing inside: the file is unusable), or nothing when the tree
// reader must decide.
std::optional<std::optional<CatalogCache>> read_file_text(std::string_view text);

}  // namespace plenfold::catalog_read
