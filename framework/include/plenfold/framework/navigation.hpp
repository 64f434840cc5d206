#pragma once
// How every backend decides a top-level load of a window, so that they all judge alike.

#include <string>

#include "plenfold/framework/backend.hpp"

namespace plenfold::fw {

// Whether a window made with `params` may load `url` in its top frame. With a navigation
// policy the policy decides, and the navigation hook is told of each address that the policy
// does not let stay; without one, the hook answers (no hook: allowed).
bool allow_top_level(const WindowParams& params, const std::string& url);

}  // namespace plenfold::fw
