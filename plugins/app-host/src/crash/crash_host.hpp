#pragma once
// Crash records as the host keeps them: capture installed at set-up and the record of a
// window's failed web process.

#include <string_view>

namespace plenfold::host {

class Host;

// Remembers "crashes.jsonl" in the data directory and installs crash capture with the
// shell version. Nothing without a data directory; a failure is reported and ignored.
void crash_setup(Host& host);

// The web process of the window with this label failed (its `on_web_process_failed`):
// appends a "web_process" record for the app the label stands for, with the shell
// version, at the runtime's current time. Nothing without a data directory.
void record_web_process_failure(Host& host, std::string_view label, bool foreground);

}  // namespace plenfold::host
