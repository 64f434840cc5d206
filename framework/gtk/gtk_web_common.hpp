#pragma once
// Small pieces the webview files of the GTK backend share.

#include <optional>
#include <string>

#include "gtk_backend.hpp"

namespace plenfold::fw::gtk {

inline std::string text_of(const char* s) { return s ? std::string(s) : std::string(); }

// The empty page a window with a navigation policy shows while its web process starts. A
// top-level move back to it goes forward again: the window's history starts after it.
inline constexpr const char* kStartingAddress = "about:blank#plenfold-starting";

// The page shown in a window that cannot judge its navigations: nothing else loads there.
std::string refused_page_html();

// The error's message (or the fallback), clearing the error.
std::string error_text(GError* err, const char* fallback);

// The connections of a window's widget and webview to its Win (gtk_window_signals.cpp).
void connect_window(GtkBackend::Win& w);

// A permission request of the webview, answered through the interface's handle.
// With a trace line, the answer is written after it: "<line> <kind> allowed|denied".
std::shared_ptr<PermissionRequest> permission_handle(WebKitPermissionRequest* request, std::string page_url,
                                                     std::string trace_line = {});

}  // namespace plenfold::fw::gtk
