#pragma once
// The desktop backend on GTK 3 + WebKitGTK 4.1.
//
// Environment it reads when made:
// - PLENFOLD_DATA_DIR: the data directory (otherwise $XDG_DATA_HOME/<identifier>, by default
//   ~/.local/share/<identifier>); the webviews keep their storage in its "webview" directory.
// - PLENFOLD_TRACE: when set and not empty, single lines on stderr about windows (created,
//   shown, hidden, title, loaded, destroyed), command-channel answers, second launches and
//   deep links. Meant for tests and for looking into a running program.
// - PLENFOLD_DEVTOOLS: when set and not empty, every webview offers the web inspector.
// - PLENFOLD_WEBEXT_DIR: the directory of the web-process extension (otherwise the build
//   tree's or the installed one, see README.md).

#include <memory>

#include "plenfold/framework/backend.hpp"

namespace plenfold::fw {

// Makes the backend for this process; the calling thread becomes its main thread and must
// be the one that calls run(). No display is needed until a window, the tray or a dialog is
// made, so a second launch can hand its arguments over without one.
std::unique_ptr<Backend> make_gtk_backend(AppParams params);

}  // namespace plenfold::fw
