/* x11_tray: a stand-in for a panel's notification area on an X server that has none (the test's
 * Xvfb). It owns the system-tray manager selection of the default screen, announces itself to
 * the clients, and embeds (XEMBED) each icon that asks to be docked into its own visible window
 * at the top right of the screen: icons sit side by side from its left edge, 24 x 24 each.
 *
 * Prints, flushing after each line:
 *   "ready"                                     once it owns the selection and is announced
 *   "docked 0x1a00003 at 1004,8 size 24x24"     per icon docked (screen position of its corner)
 *   "mapped 0x1a00003" / "unmapped 0x1a00003"   when an icon's _XEMBED_INFO asks for it
 *   "undocked 0x1a00003"                        when an icon leaves (destroyed or taken away)
 * Runs until SIGTERM or SIGINT; exits 1 when another tray owns the selection or there is no
 * display. */
#define _GNU_SOURCE /* pipe2 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum {
  kTrayX = 1000,
  kTrayY = 0,
  kTrayWidth = 200,
  kTrayHeight = 40,
  kIconSize = 24,
  kIconGap = 4,
  kMaxIcons = 8,
};

/* The opcodes and flags of the two protocols. */
enum { kRequestDock = 0 };
enum { kEmbeddedNotify = 0 };
enum { kXembedVersion = 0, kXembedMapped = 1 << 0 };

static int wake_pipe[2] = {-1, -1};
static int x_error_seen = 0;

static void on_signal(int sig) {
  const int saved = errno;
  const char c = (char)sig;
  if (write(wake_pipe[1], &c, 1) < 0) { /* the loop wakes on the next X event anyway */
  }
  errno = saved;
}

/* An icon may vanish at any moment (its program ends); requests about it then fail with
 * BadWindow, which is noted and otherwise ignored. */
static int on_x_error(Display* dpy, XErrorEvent* e) {
  (void)dpy;
  (void)e;
  x_error_seen = 1;
  return 0;
}

struct Icon {
  Window window;
  int slot;
  int mapped; /* 1 mapped, 0 unmapped, -1 not yet decided */
};

static struct Icon icons[kMaxIcons];
static int icon_count = 0;

static Atom atom_xembed, atom_xembed_info, atom_opcode, atom_manager, atom_selection;

static struct Icon* find_icon(Window w) {
  for (int i = 0; i < icon_count; ++i) {
    if (icons[i].window == w) return &icons[i];
  }
  return NULL;
}

static void forget_icon(struct Icon* icon) {
  printf("undocked 0x%lx\n", icon->window);
  fflush(stdout);
  *icon = icons[--icon_count];
}

/* The flags of an icon's _XEMBED_INFO; an icon without the property counts as mapped. */
static long xembed_flags(Display* dpy, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = NULL;
  long flags = kXembedMapped;
  if (XGetWindowProperty(dpy, w, atom_xembed_info, 0, 2, False, atom_xembed_info, &type, &format, &n, &after, &data) ==
          Success &&
      type == atom_xembed_info && format == 32 && n >= 2) {
    flags = ((long*)data)[1];
  }
  if (data) XFree(data);
  return flags;
}

static void follow_flags(Display* dpy, struct Icon* icon) {
  const int want = (xembed_flags(dpy, icon->window) & kXembedMapped) != 0;
  if (want == icon->mapped) return;
  icon->mapped = want;
  if (want) XMapRaised(dpy, icon->window);
  else XUnmapWindow(dpy, icon->window);
  printf("%s 0x%lx\n", want ? "mapped" : "unmapped", icon->window);
  fflush(stdout);
}

static void slot_place(int slot, int* x, int* y) {
  *x = kIconGap + slot * (kIconSize + kIconGap);
  *y = (kTrayHeight - kIconSize) / 2;
}

/* An icon asked to move or resize: it keeps its place and size, and is told so (a synthetic
 * ConfigureNotify, as a window manager answers a request it does not grant). */
static void keep_in_place(Display* dpy, const struct Icon* icon) {
  int x = 0, y = 0;
  slot_place(icon->slot, &x, &y);
  XMoveResizeWindow(dpy, icon->window, x, y, kIconSize, kIconSize);
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xconfigure.type = ConfigureNotify;
  e.xconfigure.event = icon->window;
  e.xconfigure.window = icon->window;
  e.xconfigure.x = x;
  e.xconfigure.y = y;
  e.xconfigure.width = kIconSize;
  e.xconfigure.height = kIconSize;
  e.xconfigure.above = None;
  e.xconfigure.override_redirect = False;
  XSendEvent(dpy, icon->window, False, StructureNotifyMask, &e);
}

/* A client message of 32-bit data to window `to`, sent at once. */
static void send_message(Display* dpy, Window to, long mask, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = to;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(dpy, to, False, mask, &e);
  XSync(dpy, False);
}

static void dock(Display* dpy, Window tray, Window w, Time time) {
  if (w == None || find_icon(w) || icon_count == kMaxIcons) return;
  int slot = 0;
  for (int taken = 1; taken;) {
    taken = 0;
    for (int i = 0; i < icon_count; ++i) {
      if (icons[i].slot == slot) {
        taken = 1;
        ++slot;
      }
    }
  }
  int x = 0, y = 0;
  slot_place(slot, &x, &y);

  x_error_seen = 0;
  XSelectInput(dpy, w, StructureNotifyMask | PropertyChangeMask);
  /* If this tray goes away, the icon goes back to the root window instead of with it. */
  XAddToSaveSet(dpy, w);
  XReparentWindow(dpy, w, tray, x, y);
  XResizeWindow(dpy, w, kIconSize, kIconSize);

  send_message(dpy, w, NoEventMask, atom_xembed, (long)time, kEmbeddedNotify, 0, (long)tray, kXembedVersion);
  if (x_error_seen) return; /* gone before it could be docked */

  struct Icon* icon = &icons[icon_count++];
  icon->window = w;
  icon->slot = slot;
  icon->mapped = -1; /* unknown: the flags decide below */
  int ax = 0, ay = 0;
  Window child = None;
  XTranslateCoordinates(dpy, tray, DefaultRootWindow(dpy), x, y, &ax, &ay, &child);
  printf("docked 0x%lx at %d,%d size %dx%d\n", w, ax, ay, kIconSize, kIconSize);
  fflush(stdout);
  follow_flags(dpy, icon);
  XSync(dpy, False);
}

/* A server time stamp: the time of a property change on our own window. */
static Time server_time(Display* dpy, Window w) {
  const unsigned char nothing = 0;
  XChangeProperty(dpy, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, &nothing, 0);
  for (;;) {
    XEvent e;
    XWindowEvent(dpy, w, PropertyChangeMask, &e);
    if (e.xproperty.atom == XA_WM_NAME) return e.xproperty.time;
  }
}

int main(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "x11_tray: no display\n");
    return 1;
  }
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  XSetErrorHandler(on_x_error);

  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  char name[64];
  snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screen);
  atom_selection = XInternAtom(dpy, name, False);
  atom_opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
  atom_manager = XInternAtom(dpy, "MANAGER", False);
  atom_xembed = XInternAtom(dpy, "_XEMBED", False);
  atom_xembed_info = XInternAtom(dpy, "_XEMBED_INFO", False);
  if (XGetSelectionOwner(dpy, atom_selection) != None) {
    fprintf(stderr, "x11_tray: another system tray runs on screen %d\n", screen);
    return 1;
  }

  /* The tray: a panel-grey strip that no window manager moves, holding the icons. It is also
   * the selection owner window. */
  XSetWindowAttributes attrs;
  memset(&attrs, 0, sizeof attrs);
  attrs.override_redirect = True;
  attrs.background_pixel = 0x808080;
  /* Like a panel's sockets, the tray decides where its icons sit and how big they are: their
   * own map and configure requests come here. */
  attrs.event_mask = PropertyChangeMask | StructureNotifyMask | SubstructureNotifyMask | SubstructureRedirectMask;
  Visual* visual = DefaultVisual(dpy, screen);
  const Window tray = XCreateWindow(dpy, root, kTrayX, kTrayY, kTrayWidth, kTrayHeight, 0, DefaultDepth(dpy, screen),
                                    InputOutput, visual, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XStoreName(dpy, tray, "x11 tray stand-in");
  const long orientation = 0; /* horizontal */
  XChangeProperty(dpy, tray, XInternAtom(dpy, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                  PropModeReplace, (const unsigned char*)&orientation, 1);
  const long visual_id = (long)XVisualIDFromVisual(visual);
  XChangeProperty(dpy, tray, XInternAtom(dpy, "_NET_SYSTEM_TRAY_VISUAL", False), XA_VISUALID, 32, PropModeReplace,
                  (const unsigned char*)&visual_id, 1);
  XMapRaised(dpy, tray);

  const Time time = server_time(dpy, tray);
  XSetSelectionOwner(dpy, atom_selection, tray, time);
  if (XGetSelectionOwner(dpy, atom_selection) != tray) {
    fprintf(stderr, "x11_tray: the system-tray selection could not be owned\n");
    return 1;
  }
  send_message(dpy, root, StructureNotifyMask, atom_manager, (long)time, (long)atom_selection, (long)tray, 0, 0);
  printf("ready\n");
  fflush(stdout);

  struct pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      switch (e.type) {
        case ClientMessage:
          if (e.xclient.window == tray && e.xclient.message_type == atom_opcode && e.xclient.format == 32 &&
              e.xclient.data.l[1] == kRequestDock) {
            dock(dpy, tray, (Window)e.xclient.data.l[2], (Time)e.xclient.data.l[0]);
          }
          break;
        case MapRequest: {
          struct Icon* icon = find_icon(e.xmaprequest.window);
          if (icon) {
            icon->mapped = -1;
            follow_flags(dpy, icon);
          } else {
            XMapWindow(dpy, e.xmaprequest.window);
          }
          break;
        }
        case ConfigureRequest: {
          struct Icon* icon = find_icon(e.xconfigurerequest.window);
          if (icon) keep_in_place(dpy, icon);
          break;
        }
        case PropertyNotify: {
          struct Icon* icon = find_icon(e.xproperty.window);
          if (icon && e.xproperty.atom == atom_xembed_info) follow_flags(dpy, icon);
          break;
        }
        case DestroyNotify: {
          struct Icon* icon = find_icon(e.xdestroywindow.window);
          if (icon) forget_icon(icon);
          break;
        }
        case ReparentNotify: {
          struct Icon* icon = find_icon(e.xreparent.window);
          if (icon && e.xreparent.parent != tray) forget_icon(icon);
          break;
        }
        case SelectionClear:
          if (e.xselectionclear.selection == atom_selection) {
            fprintf(stderr, "x11_tray: another system tray took over\n");
            return 1;
          }
          break;
        default:
          break;
      }
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return 1;
    if (fds[1].revents) break;
  }
  XCloseDisplay(dpy);
  return 0;
}
