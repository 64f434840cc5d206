#pragma once
// Crash records as the host keeps them: capture installed at set-up and the record of a
// window's failed web process.

#include <string>
#include <string_view>

#include "plenfold/framework/backend.hpp"

namespace plenfold::host {

class Host;

// Remembers "crashes.jsonl" in the data directory and installs crash capture with the
// shell version. Nothing without a data directory; a failure is reported and ignored.
void crash_setup(Host& host);

// The web process of the window with this label failed (its `on_web_process_failed`):
// appends a "web_process" record for the app the label stands for, with the shell
// version, at the runtime's current time. Nothing without a data directory.
void record_web_process_failure(Host& host, std::string_view label, bool foreground);

// The web-process hook of the window with this label (app, tool and launcher windows alike):
// a content process that crashed or was ended for its memory use is recorded with
// record_web_process_failure, in the foreground when the window held the focus at that
// moment. A process that the program ended itself is no failure.
fw::WebProcessHook web_process_watch(Host& host, std::string label);

}  // namespace plenfold::host
