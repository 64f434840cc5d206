#pragma once
#include <gdk/gdk.h>

namespace plenfold::fw::gtk {

// Whether the display is an X11 one (GtkStatusIcon works only there).
bool is_x11_display(GdkDisplay* display);
// A current X server timestamp for the window (window managers judge focus requests by it),
// or GDK_CURRENT_TIME elsewhere.
guint32 x11_user_time(GdkWindow* window);

}  // namespace plenfold::fw::gtk
