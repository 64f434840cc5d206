#pragma once
// The launcher's appearance settings: set_appearance (the theme of every window) and
// set_theme_colors (checked; the desktop's colours stay as they are).

#include "lib/context.hpp"

namespace plenfold::host {

void register_appearance_commands(HostContext& ctx);

}  // namespace plenfold::host
