#pragma once
// The usage log's recording side as the host runs it: window focus events, the end of the
// event loop and the checkpoint thread. Each does nothing without a data directory.

#include <string_view>

#include "core/result.hpp"

namespace plenfold::host {

class Host;

// A window gained or lost the focus; a destroyed window loses it.
void usage_focus_event(Host& host, std::string_view label, bool focused);
// The loop is ending: the stretch in progress is written, so at most the time since this
// call is lost.
void usage_loop_ending(Host& host);
// Starts the thread that cuts the stretch in progress every 60 seconds on the runtime's
// clock; it ends when the runtime stops.
Status start_usage_checkpoints(Host& host);

}  // namespace plenfold::host
