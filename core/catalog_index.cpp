/*
 * Builds and reads the slug index of a catalog body. index_catalog_body first asks the fast
 * reader, which records where each entry's text lies. Otherwise it parses the whole body and
 * stores every record at once. record_of makes a deferred record once from its entry's slice of
 * the body.
 */
#include "core/catalog_index.hpp"

#include "core/catalog_cache.hpp"
#include "core/catalog_read.hpp"

#include <algorithm>

namespace plenfold {

std::shared_ptr<const CatalogIndex> index_catalog_body(std::string_view body) {
  if (auto quick = catalog_read::index_body(body)) return std::move(*quick);
  auto index = std::make_shared<CatalogIndex>();
  index->body_bytes = body.size();
  auto doc = parse_catalog_body(body);
  // A body that fails to parse still gets an index, with its length and no records.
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
    index->add_made(s, parse_presentation(e));
  }
  return index;
}

void CatalogIndex::add(std::string slug, std::size_t offset, std::size_t size) {
  const auto [it, added] = records.try_emplace(std::move(slug));
  // An existing slug keeps its first entry.
  if (!added) return;
  it->second.offset = offset;
  it->second.size = size;
}

void CatalogIndex::add_made(std::string slug, std::optional<AppRecord> record) {
  const auto [it, added] = records.try_emplace(std::move(slug));
  if (!added) return;
  Entry& entry = it->second;
  // Running the once flag here means record_of never reads this entry's zero offset and size.
  std::call_once(entry.made, [&] { entry.record = std::move(record); });
}

const std::optional<AppRecord>& CatalogIndex::record_of(std::string_view body, const Entry& entry) const {
  std::call_once(entry.made, [&] {
    // Clamping the offset keeps substr from throwing on a body shorter than the one indexed.
    const std::string_view text = body.substr(std::min(entry.offset, body.size()), entry.size);
    if (auto quick = catalog_read::entry_record(text)) {
      entry.record = std::move(*quick);
      return;
    }
    const auto parsed = parse_catalog_body(text);
    // Text that fails to parse gives no record.
    entry.record = parsed ? parse_presentation(*parsed) : std::nullopt;
  });
  return entry.record;
}

}  // namespace plenfold
