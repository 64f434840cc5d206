#pragma once
// The deep-link handler: what one link handed to the program does.

#include <string>

namespace plenfold::host {

class Host;

// Opens the app the link names (or its tool window), parks the slug for the launcher as the
// missed link when this build cannot open the app, or hands a link of the service's to the
// system browser. Links of no app are dropped. Runs on any thread but the main one.
void handle_deep_link(Host& host, const std::string& link);

}  // namespace plenfold::host
