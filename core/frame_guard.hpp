#pragma once
// The script every frame of an app window runs first: a frame of another origin than the
// app's page gets no camera, microphone, location or clipboard, because the engine does not
// tell which frame asks for them.

#include <string_view>

namespace plenfold {

std::string_view frame_guard_script();

}  // namespace plenfold
