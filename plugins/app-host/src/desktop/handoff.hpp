#pragma once
// The hand-off value: set_handoff, the file "handoff" it is kept in, and the `_pf` pair that
// new app and tool windows get from it.

#include <string>
#include <string_view>

namespace plenfold::host {

class Host;

// Set-up: the stored value from the data directory's "handoff" file; nothing without a
// file or a data directory, or when the file does not hold a value and a time.
void load_handoff(Host& host);

// Whether a hand-off value is stored now (fresh or not; a broken lock counts as none).
bool handoff_stored(Host& host);

// The address of a new window of `slug` (an app's or a tool's) with the hand-off pair added
// to its query at the current time; unchanged when the rules of add_handoff say so.
std::string with_handoff(Host& host, const std::string& address, std::string_view slug);

}  // namespace plenfold::host
