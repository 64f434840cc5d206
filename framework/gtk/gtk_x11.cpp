// The few X11-only calls, kept apart: Xlib's headers define macros (Status, None, Bool…) that
// clash with ordinary names elsewhere.
#include <gdk/gdkx.h>

#include <string>

#include "gtk_x11.hpp"

namespace plenfold::fw::gtk {

bool is_x11_display(GdkDisplay* display) { return display && GDK_IS_X11_DISPLAY(display); }

guint32 x11_user_time(GdkWindow* window) {
  if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
  return GDK_CURRENT_TIME;
}

bool x11_system_tray_present(GdkDisplay* display) {
  if (!is_x11_display(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

}  // namespace plenfold::fw::gtk
