#include "core/catalog_index.hpp"

#include "core/catalog_cache.hpp"
#include "core/catalog_read.hpp"

namespace plenfold {

std::shared_ptr<const CatalogIndex> index_catalog_body(std::string_view body) {
  if (auto quick = catalog_read::index_body(body)) return std::move(*quick);
  auto index = std::make_shared<CatalogIndex>();
  index->body_bytes = body.size();
  auto doc = parse_catalog_body(body);
  if (!doc || !doc->is_object()) return index;
  const auto entries = doc->find("entries");
  if (entries == doc->end() || !entries->is_array()) return index;
  index->has_entries = true;
  for (const auto& e : *entries) {
    if (!e.is_object()) continue;
    const auto slug = e.find("slug");
    if (slug == e.end() || !slug->is_string()) continue;
    const auto& s = slug->get_ref<const std::string&>();
    // The first entry of a slug answers for it, even when it gives no record.
    if (index->records.find(s) != index->records.end()) continue;
    index->records.emplace(s, parse_presentation(e));
  }
  return index;
}

}  // namespace plenfold
