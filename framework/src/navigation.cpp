/*
 * A navigation policy, when present, decides alone, and the callback still hears of refused URLs.
 * Without a policy, the callback decides, and no callback allows.
 */
#include "plenfold/framework/navigation.hpp"

namespace plenfold::fw {

bool allow_top_level(const WindowParams& params, const std::string& url) {
  if (!params.navigation_policy) return !params.on_navigation || params.on_navigation(url);
  if (judge_navigation(*params.navigation_policy, url).verdict == NavigationVerdict::kStay) return true;
  if (params.on_navigation) (void)params.on_navigation(url);
  return false;
}

}  // namespace plenfold::fw
