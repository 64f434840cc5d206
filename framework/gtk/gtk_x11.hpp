#pragma once
#include <gdk/gdk.h>

namespace plenfold::fw::gtk {

// Whether the display is an X11 one (GtkStatusIcon works only there).
bool is_x11_display(GdkDisplay* display);
// A current X server timestamp for the window (window managers judge focus requests by it),
// or GDK_CURRENT_TIME elsewhere.
guint32 x11_user_time(GdkWindow* window);
// Whether a system tray is there to show icons: some client owns the X11 selection
// "_NET_SYSTEM_TRAY_S<n>" of the display's default screen. False on other displays.
bool x11_system_tray_present(GdkDisplay* display);

}  // namespace plenfold::fw::gtk
