#pragma once
// The host's modules, each registering its commands with one function. Adding a command is
// one entry in its module's function; adding a module is one line here.

namespace plenfold::host {

class Host;

void register_frame_commands(Host& host);     // lib/frame_commands.cpp
void register_catalog_commands(Host& host);   // catalog/
void register_user_app_commands(Host& host);  // user_apps/
void register_reminder_commands(Host& host);  // reminders_host/
void register_bridge(Host& host);             // bridge/
void register_grant_commands(Host& host);     // grants/
void register_usage_commands(Host& host);     // usage/
void register_crash_commands(Host& host);     // crash/
void register_net_commands(Host& host);       // net/
void register_launcher_sign_in_commands(Host& host);   // net/launcher_sign_in.cpp
void register_push_state_commands(Host& host);  // push_state/
void register_desktop_commands(Host& host);   // desktop/
void register_tool_commands(Host& host);      // desktop/tools.cpp
void register_handoff_commands(Host& host);   // desktop/handoff.cpp
void register_appearance_commands(Host& host);  // desktop/appearance.cpp
void register_account_commands(Host& host);   // accounts/

inline constexpr void (*kModules[])(Host&) = {
    register_frame_commands,
    register_catalog_commands,
    register_user_app_commands,
    register_reminder_commands,
    register_bridge,
    register_grant_commands,
    register_usage_commands,
    register_crash_commands,
    register_net_commands,
    register_launcher_sign_in_commands,
    register_push_state_commands,
    register_desktop_commands,
    register_tool_commands,
    register_handoff_commands,
    register_appearance_commands,
    register_account_commands,
};

}  // namespace plenfold::host
