#pragma once
// The tray icon of the GTK backend, with its menu.
//
// Two ways to put an icon in the panel:
// - a StatusNotifier host is running (the panels of current desktops, and the only way on
//   Wayland): an AppIndicator item. The host shows its menu on any click; there is no
//   left-click activation, so "Open" in the menu is how the launcher comes back.
// - otherwise (X11 panels with a system-tray area): a GtkStatusIcon, which reports each button
//   press and release as a TrayClick event (a left-button release is the click that shows the
//   launcher) and opens the menu on a right click. It is replaced by an AppIndicator item once
//   a StatusNotifier host registers (a panel that starts after the program, as at login).
// Without either (Wayland and no StatusNotifier host) the icon cannot be made.
//
// Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "plenfold/framework/backend.hpp"

namespace plenfold::fw::gtk {

class GtkBackend;

class GtkTray {
 public:
  // Makes one entry of the tray's menu; the backend's entries report Menu events.
  using ItemBuilder = std::function<GtkWidget*(const MenuItem&)>;

  // Events and trace lines go to `backend`, which must outlive the tray.
  explicit GtkTray(GtkBackend& backend) : backend_(backend) {}
  ~GtkTray() { close(); }
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // Makes the icon and its menu; the toolkit must have started. An error when the icon exists
  // already or the desktop can show none.
  Status create(const TrayParams& params, const ItemBuilder& build_item);
  // Lets go of the icon, its menu, the panel watches and the session bus (at shutdown).
  void close();

 private:
  static void on_panel_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                 gpointer self);
  static gboolean on_check(gpointer self);
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* e, gpointer self);

  void make_indicator();
  void drop();
  void panel_appeared();
  void check();

  GtkBackend& backend_;
  GtkStatusIcon* status_icon_ = nullptr;
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GDBusConnection* session_bus_ = nullptr;  // when a session bus is there
  std::string id_, tooltip_;
  std::optional<std::string> png_;
  std::string item_path_;  // the item's object path on session_bus_
  guint watch_ = 0;        // the panel's StatusNotifier watcher, watched
  guint host_watch_ = 0;   // its StatusNotifierHostRegistered signal
  guint check_ = 0;        // a pending check that the panel knows the item
};

}  // namespace plenfold::fw::gtk
