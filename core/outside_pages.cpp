/*
 * Decides whether a URL may be opened in the browser. It allows exact account and purchase paths
 * on the service origin for direct builds only, the terms and privacy paths for every build, the
 * Play subscription URL for direct and Play builds, and otherwise one lowercase single-name path.
 */
#include "core/outside_pages.hpp"

namespace plenfold {

bool outside_page_allowed(const OutsidePageScope& s, std::string_view url) {
  const std::string_view origin = s.service_origin;
  static const char* const kDirectOnly[] = {"/account",          "/account/profile", "/account/usage",
                                            "/account/purchases", "/account/invoices", "/account/files",
                                            "/pricing",          "/account/builder"};
  static const char* const kAnyStore[] = {"/terms", "/privacy", "/privacy/health-data"};
  // Strictly longer, so the bare origin is refused. A look-alike host such as ".examplenotes"
  // leaves a rest without a leading '/', which is refused.
  const bool on_origin = url.size() > origin.size() && url.substr(0, origin.size()) == origin;
  const std::string_view rest = on_origin ? url.substr(origin.size()) : std::string_view();
  // The purchase pages are decided first: their names would otherwise pass as single names.
  for (const char* p : kDirectOnly) {
    if (on_origin && rest == p) return s.direct;
  }
  for (const char* p : kAnyStore) {
    if (on_origin && rest == p) return true;
  }
  // The empty check stops an empty url from matching when there is no subscription page.
  if (!s.play_subscriptions_url.empty() && url == s.play_subscriptions_url) return s.direct || s.play;
  if (rest.size() > 1 && rest[0] == '/') {
    const std::string_view name = rest.substr(1);
    // rest.size() > 1 guarantees name[0] exists. Any '/', '?' or capital letter then fails in the
    // loop.
    if (name.size() > 63 || name[0] == '-') return false;
    for (char ch : name) {
      if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
    }
    return true;
  }
  return false;
}

}  // namespace plenfold
