#pragma once
// The person's own apps ("u-" slugs), kept in memory in the shape of catalog entries, and
// the host's single app lookup by slug: own apps first, then the kept catalog.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog_cache.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/presentation.hpp"
#include "core/result.hpp"

namespace plenfold {

inline constexpr std::size_t kMaxUserApps = 200;
inline constexpr std::size_t kMaxDeclaredConsidered = 64;
inline constexpr std::size_t kMaxUserPresentationBytes = 16384;
// Built in only where the store is play and the platform android; never found here.
inline constexpr std::string_view kAppBuilderSlug = "app-builder";

// One element of set_user_apps' "apps".
struct UserAppIn {
  std::string slug;
  std::string name;
  std::string category;
  std::string theme_color;          // "themeColor"
  std::vector<std::string> device;  // default empty
  json presentation;                // any value; default null
};

// Slug -> user app entry (an object with slug, name, category, themeColor, installable,
// device and presentation).
using UserApps = std::map<std::string, json, std::less<>>;

// Decodes the "apps" argument: an array of objects with string slug, name, category and
// themeColor, an optional array of strings "device" and any "presentation"; other members
// are ignored. Taken by value so that large presentations are moved, not copied.
Result<std::vector<UserAppIn>> decode_user_apps(json apps);

// The new list, built whole before the host takes the list's lock: the first 200 elements
// at most, those with a "u-" app slug, a later element replacing an earlier one.
UserApps build_user_apps(std::vector<UserAppIn> apps);

// The stored entry for one element (its slug is not checked here).
json user_app_entry(UserAppIn app);

// set_user_apps' exchange: replaces the held list and answers the number of entries, or
// "lock" (the held list unchanged).
Result<std::size_t> replace_user_apps(Guarded<UserApps>& held, UserApps fresh);

// The own-apps step of the lookup: the held entry's record, if any.
std::optional<AppRecord> find_own_app(const UserApps& own, std::string_view slug);

// The catalog step: the first entry with the slug; an unknown "u-" slug gets a minimal
// record when the held body has an "entries" array. Answers from the body's index; a body
// without its index is parsed instead (find_catalog_app_by_parsing).
std::optional<AppRecord> find_catalog_app(const CatalogCache& catalog, std::string_view slug);
// The same answer, found by parsing the whole body.
std::optional<AppRecord> find_catalog_app_by_parsing(const CatalogCache& catalog, std::string_view slug);

// The minimal record of an own app the lists do not know (yet).
AppRecord minimal_user_app_record(std::string_view slug);

// The host's single app lookup. Takes the own apps' lock, then (after releasing it) the
// catalog's; the two are never held together. A poisoned lock answers nothing.
std::optional<AppRecord> find_app(std::string_view slug, Guarded<UserApps>& own, Guarded<CatalogCache>& catalog);

}  // namespace plenfold
