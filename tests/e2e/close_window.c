/* Asks an X11 window to close as a window manager does when the person presses the window's
 * close button: a WM_DELETE_WINDOW message of the WM_PROTOCOLS kind sent to the window.
 * Usage: e2e_close_window <window id, decimal or 0x…>. Exit 0 once the message is sent;
 * 1 when the window does not take part in that protocol; 2 on bad usage or no display. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: e2e_close_window <window id>\n");
    return 2;
  }
  char* end = NULL;
  const unsigned long id = strtoul(argv[1], &end, 0);
  if (!end || *end != '\0' || id == 0) {
    fprintf(stderr, "e2e_close_window: not a window id: %s\n", argv[1]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "e2e_close_window: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const Window w = (Window)id;
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Atom* list = NULL;
  int n = 0;
  int takes_part = 0;
  if (XGetWMProtocols(d, w, &list, &n)) {
    for (int i = 0; i < n; ++i) takes_part |= list[i] == del;
    XFree(list);
  }
  if (!takes_part) {
    fprintf(stderr, "e2e_close_window: window %s does not take WM_DELETE_WINDOW\n", argv[1]);
    XCloseDisplay(d);
    return 1;
  }
  XEvent e = {0};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = protocols;
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)del;
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
