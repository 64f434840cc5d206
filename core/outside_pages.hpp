#pragma once
// Which pages of the service's web origin the launcher may open in the system browser.

#include <string>
#include <string_view>

namespace plenfold {

struct OutsidePageScope {
  std::string service_origin;          // "https://" + the service host
  bool direct = true;                  // a build sold outside any app store
  bool play = false;                   // a build of the Play store
  std::string play_subscriptions_url;  // the store's subscription page; empty: none
};

// The account and purchase pages (direct builds only), the terms and privacy pages, the store's
// subscription page (direct and Play builds), and the single-name pages of the service's web
// origin ("/" + 1 to 63 of a–z, 0–9 and "-", not starting with "-"). Compared as written: the
// address must be exactly one of those.
bool outside_page_allowed(const OutsidePageScope& scope, std::string_view url);

}  // namespace plenfold
