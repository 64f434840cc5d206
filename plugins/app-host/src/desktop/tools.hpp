#pragma once
// Tool windows: pages of the service itself ("https://" + service host + "/" + slug), one
// window per tool, labelled "_tool-" + slug. They get no scripts, no bridge and no instance
// number; their pages stay on the service's web origin and everything else opens outside.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop.hpp"

namespace plenfold::host {

inline constexpr std::string_view kToolLabelPrefix = "_tool-";

inline std::string tool_label(std::string_view slug) { return std::string(kToolLabelPrefix) + std::string(slug); }

// Opens the tool's window, or brings the open one to the front without reloading it. The
// slug has passed the slug rule. Used by open_tool and the deep-link handler.
Failure open_tool_window(Host& host, const std::string& slug, const std::optional<std::string>& name);

// What a tool window does with an address its page tries to load: true only when it is a page
// of the service; purchase pages in store builds are refused; the rest opens outside.
bool tool_window_navigation(Host& host, const std::string& url);

// A page of a tool window asked for a new window: none is made; the address opens outside.
void tool_window_new_window(Host& host, const std::string& url);

}  // namespace plenfold::host
