/*
 * Hands out the frame guard script as a view of its embedded text.
 */
#include "core/frame_guard.hpp"

#include "core/scripts/frame_guard_js.hpp"

namespace plenfold {

std::string_view frame_guard_script() { return scripts::kFrameGuardJs; }

}  // namespace plenfold
