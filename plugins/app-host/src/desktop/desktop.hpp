#pragma once
// App windows: one window per app, labelled with the app's slug, showing only that app's
// pages. Opening, reusing, showing, hiding, titling and closing them, and what happens to the
// addresses their pages try to load.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/allowlist.hpp"
#include "core/user_apps.hpp"
#include "lib/error.hpp"
#include "lib/state.hpp"

namespace plenfold::host {

class Host;

// What a window operation failed with; nothing when it succeeded.
using Failure = std::optional<HostError>;

// App and tool windows open at this inner size (logical pixels).
inline constexpr int kAppWindowWidth = 1100;
inline constexpr int kAppWindowHeight = 780;

// Opens the app's window at its app address, or brings the open one to the front
// (navigating it first when a path was given). Used by open_app and the deep-link handler.
Failure open_app_window(Host& host, const std::string& slug, const std::optional<std::string>& path);

// Removes the app's open-app record, bridge session and waiting sign-ins; with an instance
// number, only when the record still carries it (a newer window of the app keeps its record).
void forget_app(HostState& state, const std::string& slug, std::optional<std::uint64_t> instance);

// A window was destroyed: when it was the window of the app's open-app record, the app is
// forgotten with that record's instance number. Runs on the main thread.
void forget_destroyed_app(HostState& state, const std::string& label, std::uint64_t window);

// Hands an address to the system browser unless may_open_outside refuses it; a failure is
// written as a diagnostic line only.
void open_outside(Host& host, const Url& url);

// What an app window does with an address its page tries to load: true only for `stay`.
// Sign-in addresses go to the sign-in hand-over, outside ones to open_outside.
bool app_window_navigation(Host& host, const std::string& slug, std::uint64_t instance, const std::string& url);

// A page of the app window asked for a new window: none is made; an address that stays loads
// in the same window, the rest is handled as a navigation.
void app_window_new_window(Host& host, const std::string& slug, std::uint64_t instance, const std::string& url);

// The sign-in hand-over of an app window's authorize address: the load is cancelled and the
// sign-in broker takes the request on a task of its own.
void hand_app_sign_in(Host& host, const std::string& slug, std::uint64_t instance, const Url& url);

// The pieces of an app window's document-start script, in their order; the window gets them
// joined by line feeds as one script, or none when the list is empty.
std::vector<std::string> app_document_start_parts(Host& host, const std::string& slug, const AppRecord& record);

}  // namespace plenfold::host
