#pragma once
// The host's half of the device bridge: the per-app sessions, the "plenfold-bridge" scheme
// handler that checks each message and answers it, and notify.ask.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::host {

class Host;

// Makes the bridge session of a new app window from the app's catalog entry, replacing the
// session an earlier window of the app left.
void create_session_for_window(Host& host, const std::string& slug, fw::WindowId window);
// Forgets the app's session when it still belongs to that window (a later window of the
// same app keeps its own).
void forget_session(Host& host, const std::string& slug, fw::WindowId window);
// Forgets the app's session whichever window made it.
void forget_session(Host& host, const std::string& slug);

// The shell info script and the bridge channel script of an app page, joined by a line feed,
// for the document-start scripts of the app's window.
std::string bridge_page_scripts(Host& host, const std::string& slug);

// A request on the bridge scheme, answered once through `respond`.
void handle_bridge_request(Host& host, const fw::SchemeRequest& request, fw::SchemeResponder respond);

// notify.ask's state word for the method and arguments; `ask` and `changed` act first.
std::string notify_ask(Host& host, std::string_view method, const json& args);

}  // namespace plenfold::host
