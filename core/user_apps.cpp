/*
 * Turns the host's "apps" argument into a map of the person's own apps shaped like catalog
 * entries, swaps that map into a locked holder, and answers app lookups by slug. decode_user_apps
 * checks types and moves values out of the argument. build_user_apps caps and filters the elements
 * and normalises each one through user_app_entry. replace_user_apps then exchanges the whole map
 * under the lock. find_app tries the own map for "u-" slugs and then the catalog cache, taking the
 * two locks one after the other.
 */
#include "core/user_apps.hpp"

#include <algorithm>
#include <utility>

#include "core/capabilities.hpp"
#include "core/catalog_index.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"

namespace plenfold {

namespace {

// Length of the string's compact JSON form (quotes included), as the writer escapes it.
std::size_t escaped_size(const std::string& s) {
  // Starts at 2 for the quotes; "a" plus a newline counts 2 + 1 + 2 = 5.
  std::size_t n = 2;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': n += 2; break;
      default: n += c < 0x20 ? 6 : 1;
    }
  }
  return n;
}

// Whether the compact JSON text of `v` is at most `limit` bytes. Walks the value without
// recursion and stops as soon as the limit is passed, so neither depth nor size can hurt.
bool compact_size_at_most(const json& v, std::size_t limit) {
  std::size_t total = 0;
  // An explicit stack replaces recursion; only the sum matters, so the visiting order is
  // irrelevant.
  std::vector<const json*> todo{&v};
  while (!todo.empty()) {
    const json* x = todo.back();
    todo.pop_back();
    switch (x->type()) {
      case json::value_t::object:
        // Three members give two braces and two commas, so 4.
        total += 2 + (x->empty() ? 0 : x->size() - 1);  // braces and commas
        for (auto it = x->begin(); it != x->end(); ++it) {
          total += escaped_size(it.key()) + 1;  // key and colon
          todo.push_back(&it.value());
          // Checked per member, so a huge object stops before all its children are queued.
          if (total > limit) return false;
        }
        break;
      case json::value_t::array:
        total += 2 + (x->empty() ? 0 : x->size() - 1);
        for (const auto& e : *x) todo.push_back(&e);
        break;
      case json::value_t::string: total += escaped_size(x->get_ref<const std::string&>()); break;
      // Numbers, booleans and null are short, so writing each one alone is bounded.
      default: total += to_compact(*x).size(); break;
    }
    if (total > limit) return false;
  }
  return true;
}

// An invalid colour is stored as "", and "#A0B1C2" becomes "#a0b1c2".
std::string stored_colour(const std::string& c) {
  if (!is_valid_colour(c)) return "";
  return ascii_lower(c);
}

// The first 64 strings at most; "device:" + a bridge-callable name, each once.
json declared_capabilities(const std::vector<std::string>& device) {
  json out = json::array();
  // The cap bounds the input looked at, not the output: a valid name at index 64 is ignored even
  // when every earlier one was refused.
  const std::size_t n = std::min(device.size(), kMaxDeclaredConsidered);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& d = device[i];
    if (!bridge_capability_of_declared(d)) continue;
    // A linear search over at most 64 kept names; a repeat keeps its first position.
    if (std::find(out.begin(), out.end(), d) != out.end()) continue;
    out.push_back(d);
  }
  return out;
}

// Errors read "apps[i]: missing member key" or "apps[i].key: expected a string, found …".
Result<std::string> string_field(const json& obj, const char* key, std::size_t index) {
  const auto it = obj.find(key);
  const std::string where = "apps[" + std::to_string(index) + "]";
  if (it == obj.end()) return fail(where + ": missing member " + key);
  if (!it->is_string()) return fail(where + "." + key + ": expected a string, found " + json_type_name(*it));
  return it->get<std::string>();
}

}  // namespace

// Every element is checked, including those past kMaxUserApps, and the first error fails the whole
// call.
Result<std::vector<UserAppIn>> decode_user_apps(json apps) {
  if (!apps.is_array()) return fail("apps: expected an array, found " + json_type_name(apps));
  std::vector<UserAppIn> out;
  out.reserve(apps.size());
  for (std::size_t i = 0; i < apps.size(); ++i) {
    // A non-const reference, so the presentation can be moved out below instead of deep-copied.
    json& a = apps[i];
    const std::string where = "apps[" + std::to_string(i) + "]";
    if (!a.is_object()) return fail(where + ": expected an object, found " + json_type_name(a));
    UserAppIn in;
    // Each pair holds a key and the field it fills; this order decides which missing member is
    // reported first.
    for (auto [key, field] : {std::pair{"slug", &in.slug}, std::pair{"name", &in.name},
                              std::pair{"category", &in.category}, std::pair{"themeColor", &in.theme_color}}) {
      auto s = string_field(a, key, i);
      if (!s) return fail(s.error());
      *field = std::move(*s);
    }
    // An absent "device" leaves an empty list; each non-string element fails with its index.
    if (const auto it = a.find("device"); it != a.end()) {
      if (!it->is_array()) return fail(where + ".device: expected an array, found " + json_type_name(*it));
      for (std::size_t j = 0; j < it->size(); ++j) {
        const json& d = (*it)[j];
        if (!d.is_string()) {
          return fail(where + ".device[" + std::to_string(j) + "]: expected a string, found " + json_type_name(d));
        }
        in.device.push_back(d.get<std::string>());
      }
    }
    // Any JSON type is accepted here; user_app_entry later keeps only small objects.
    if (const auto it = a.find("presentation"); it != a.end()) in.presentation = std::move(*it);
    out.push_back(std::move(in));
  }
  return out;
}

// category is "game" only for exactly "game", so "Game" gives "app"; installable is always
// "standalone".
json user_app_entry(UserAppIn app) {
  json entry = json::object();
  entry["slug"] = app.slug;
  entry["name"] = clean_name(app.name);
  entry["category"] = app.category == "game" ? "game" : "app";
  entry["themeColor"] = stored_colour(app.theme_color);
  entry["installable"] = "standalone";
  entry["device"] = declared_capabilities(app.device);
  // Anything that is not an object, or an object longer than the limit in compact text, becomes
  // null; the size is counted without writing the text.
  const bool keep = app.presentation.is_object() && compact_size_at_most(app.presentation, kMaxUserPresentationBytes);
  entry["presentation"] = keep ? std::move(app.presentation) : json(nullptr);
  return entry;
}

UserApps build_user_apps(std::vector<UserAppIn> apps) {
  UserApps out;
  // The cap applies to input positions before slug filtering: with 250 elements and the first slug
  // invalid, 199 entries remain.
  const std::size_t n = std::min(apps.size(), kMaxUserApps);
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_user_app_slug(apps[i].slug)) continue;
    // Copied first because apps[i] is moved into user_app_entry on the next line.
    std::string slug = apps[i].slug;
    // A later duplicate slug replaces the earlier entry.
    out.insert_or_assign(std::move(slug), user_app_entry(std::move(apps[i])));
  }
  return out;
}

Result<std::size_t> replace_user_apps(Guarded<UserApps>& held, UserApps fresh) {
  // Counted before the swap, after which fresh holds the old list.
  const std::size_t count = fresh.size();
  auto guard = held.lock();
  // A failed lock returns its error and leaves the held list unchanged.
  if (!guard) return fail(guard.error());
  // The old list is destroyed after the lock is released.
  std::swap(guard->get(), fresh);
  return count;
}

// The name is the slug itself, with the default app presentation and no web install.
AppRecord minimal_user_app_record(std::string_view slug) {
  AppRecord rec;
  rec.name = std::string(slug);
  rec.presentation = default_presentation(AppKind::kApp, {}, false);
  rec.web_installable = false;
  return rec;
}

std::optional<AppRecord> find_own_app(const UserApps& own, std::string_view slug) {
  const auto it = own.find(slug);
  if (it == own.end()) return std::nullopt;
  return parse_presentation(it->second);
}

std::optional<AppRecord> find_catalog_app(const CatalogCache& catalog, std::string_view slug) {
  if (!catalog.body) return std::nullopt;
  const CatalogIndex* index = catalog.index.get();
  // The index is used only while its recorded body length equals the held body's size; otherwise
  // the whole body is parsed.
  if (!index || index->body_bytes != catalog.body->size()) return find_catalog_app_by_parsing(catalog, slug);
  // A body without an "entries" array answers nothing, even for "u-" slugs.
  if (!index->has_entries) return std::nullopt;
  if (const auto it = index->records.find(slug); it != index->records.end()) {
    return index->record_of(*catalog.body, it->second);
  }
  // substr clamps its length, so slugs shorter than two characters simply fail the comparison.
  if (slug.substr(0, 2) == "u-") return minimal_user_app_record(slug);
  return std::nullopt;
}

std::optional<AppRecord> find_catalog_app_by_parsing(const CatalogCache& catalog, std::string_view slug) {
  if (!catalog.body) return std::nullopt;
  auto found = lookup_catalog_entry(*catalog.body, slug);
  if (!found.has_entries) return std::nullopt;
  if (found.entry) return parse_presentation(*found.entry);
  if (slug.substr(0, 2) == "u-") return minimal_user_app_record(slug);
  return std::nullopt;
}

std::optional<AppRecord> find_app(std::string_view slug, Guarded<UserApps>& own, Guarded<CatalogCache>& catalog) {
  // Never found, even when the catalog lists it.
  if (slug == kAppBuilderSlug) return std::nullopt;
  // The own-apps guard lives only inside this block, so it is released before the catalog lock is
  // taken.
  if (slug.size() >= 2 && slug.substr(0, 2) == "u-") {
    auto guard = own.lock();
    // A poisoned own lock answers nothing, without falling back to the catalog.
    if (!guard) return std::nullopt;
    if (auto rec = find_own_app(guard->get(), slug)) return rec;
  }
  auto guard = catalog.lock();
  if (!guard) return std::nullopt;
  return find_catalog_app(guard->get(), slug);
}

}  // namespace plenfold
