#include "gtk_tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <cctype>
#include <filesystem>

#include "core/diag.hpp"
#include "core/files.hpp"
#include "desktop_entry.hpp"
#include "gtk_backend.hpp"
#include "gtk_window.hpp"
#include "gtk_x11.hpp"

namespace plenfold::fw::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Without an image of its own the tray shows the installed icon, or a generic one.
std::string fallback_icon(const std::string& product) {
  const std::string own = program_name(product);
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), own.c_str())) return own;
  return "application-x-executable";
}

// Whether a StatusNotifier host (the panel that shows AppIndicator items) is running. Asked
// without auto-starting anything, and only when a session bus is there to ask.
// The session bus connection is kept in `*keep` (when there is none yet): the tray watches the
// panel over it, and it is the same shared connection the indicator library puts its item on.
bool status_notifier_host_present(GDBusConnection** keep) {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string bus_path = std::string(g_get_user_runtime_dir()) + "/bus";
  if (!(address && *address) && !g_file_test(bus_path.c_str(), G_FILE_TEST_EXISTS)) return false;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!c) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      c, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
  bool present = false;
  if (reply) {
    GVariant* v = nullptr;
    g_variant_get(reply, "(v)", &v);
    present = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    if (v) g_variant_unref(v);
    g_variant_unref(reply);
  }
  if (!*keep) *keep = c;
  else g_object_unref(c);
  return present;
}

// The object path the indicator library gives an item: its id with every character other than
// an ASCII letter or digit replaced by "_".
std::string indicator_item_path(const std::string& id) {
  std::string clean = id;
  for (char& c : clean) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return "/org/ayatana/NotificationItem/" + clean;
}

void on_popup(GtkStatusIcon*, guint, guint, gpointer menu) {
  GdkEvent* trigger = gtk_get_current_event();
  gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
  if (trigger) gdk_event_free(trigger);
}

}  // namespace

void GtkTray::on_panel_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<GtkTray*>(self)->panel_appeared();
}

void GtkTray::on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                 gpointer self) {
  static_cast<GtkTray*>(self)->panel_appeared();
}

gboolean GtkTray::on_check(gpointer self) {
  static_cast<GtkTray*>(self)->check();
  return G_SOURCE_REMOVE;
}

gboolean GtkTray::on_button(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
  Event ev{Event::Kind::kTrayClick};
  ev.button = e->button == 1 ? Event::Button::kLeft : e->button == 2 ? Event::Button::kMiddle : Event::Button::kRight;
  ev.released = e->type == GDK_BUTTON_RELEASE;
  ev.double_click = e->type == GDK_2BUTTON_PRESS;
  static_cast<GtkTray*>(self)->backend_.emit(ev);
  return FALSE;
}

Status GtkTray::create(const TrayParams& params, const ItemBuilder& build_item) {
  if (status_icon_ || indicator_) return fail("the tray icon exists already");
  const AppParams& app = backend_.app();
  // The tray holds its own reference to the menu: the indicator drops the one it takes when
  // it goes, before the menu is destroyed at shutdown.
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& item : params.menu) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(item));
  gtk_widget_show_all(menu);
  menu_ = menu;
  id_ = params.id;
  tooltip_ = params.tooltip;
  png_ = params.icon_png ? params.icon_png : app.default_icon_png;

  const bool host = status_notifier_host_present(&session_bus_);
  // Whichever form the icon takes, the panel's StatusNotifier watcher, and a host registering
  // with it, are watched: see check().
  if (session_bus_) {
    watch_ = g_bus_watch_name_on_connection(session_bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            on_panel_appeared, nullptr, this, nullptr);
    host_watch_ = g_dbus_connection_signal_subscribe(session_bus_, kWatcherName, kWatcherName,
                                                     "StatusNotifierHostRegistered", "/StatusNotifierWatcher", nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_host_registered, this, nullptr);
  }
  if (host) {
    make_indicator();
    return {};
  }

  // An icon only counts as made when something shows it: without a StatusNotifier host or an
  // X11 system tray it would be made and never seen, and the closing rules would keep running a
  // program the person can neither see nor quit.
  GdkDisplay* display = gdk_display_get_default();
  if (!is_x11_display(display)) {
    drop();
    return fail("this desktop shows no StatusNotifier items and has no X11 system tray");
  }
  if (!x11_system_tray_present(display)) {
    drop();
    return fail("this desktop shows no StatusNotifier items and no X11 system tray is running");
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (png_) {
    std::string error;
    pixbuf = pixbuf_from_png(*png_, &error);
    if (!pixbuf) plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: the tray icon image is not used: %s", error.c_str());
  }
  icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new_from_icon_name(fallback_icon(app.name).c_str());
  if (pixbuf) g_object_unref(pixbuf);
  gtk_status_icon_set_name(icon, params.id.c_str());
  gtk_status_icon_set_title(icon, params.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, params.tooltip.c_str());
  gtk_status_icon_set_visible(icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup), menu);
  status_icon_ = icon;
  backend_.trace("tray " + params.id + " made as a system-tray icon");
  return {};
}

void GtkTray::make_indicator() {
  const AppParams& app = backend_.app();
  const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / (app.identifier + "-tray");
  // The panel reads the icon from a file; without one it shows the installed or a generic icon.
  std::string icon_name = fallback_icon(app.name);
  if (png_) {
    const std::string own = program_name(app.name) + "-tray";
    Status st = ensure_private_dir(dir);
    if (st) st = write_atomically(dir / (own + ".png"), *png_);
    if (st) {
      icon_name = own;
    } else {
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: the tray icon image is not used: %s", st.error().c_str());
    }
  }
  AppIndicator* ind =
      app_indicator_new_with_path(id_.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  app_indicator_set_title(ind, tooltip_.c_str());
  app_indicator_set_menu(ind, GTK_MENU(menu_));
  // A middle click runs the first entry ("Open …").
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  if (children) app_indicator_set_secondary_activate_target(ind, GTK_WIDGET(children->data));
  g_list_free(children);
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = G_OBJECT(ind);
  item_path_ = indicator_item_path(id_);
  backend_.trace("tray " + id_ + " made as a StatusNotifier item");
}

void GtkTray::close() {
  if (status_icon_) g_object_unref(status_icon_);
  status_icon_ = nullptr;
  if (indicator_) g_object_unref(indicator_);
  indicator_ = nullptr;
  drop();
  if (session_bus_) g_object_unref(session_bus_);
  session_bus_ = nullptr;
}

// Lets go of the tray's watches, its pending check and its menu: when the icon cannot be made,
// and at shutdown once the icon itself is gone (the indicator holds the menu until then).
void GtkTray::drop() {
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  watch_ = 0;
  if (host_watch_ != 0) g_dbus_connection_signal_unsubscribe(session_bus_, host_watch_);
  host_watch_ = 0;
  if (check_ != 0) g_source_remove(check_);
  check_ = 0;
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = nullptr;
}

void GtkTray::panel_appeared() {
  if (check_ != 0) g_source_remove(check_);
  check_ = g_timeout_add(2000, on_check, this);
}

// A moment after a panel's StatusNotifier watcher appeared, or a host registered with it:
// - a system-tray icon moves to the panel when it shows StatusNotifier items;
// - the indicator library registers its item when it hears of the watcher, but when that news
//   comes before its own bus connection is ready it drops it and the item never reaches the
//   panel: the shell registers the item itself when the library did not.
void GtkTray::check() {
  check_ = 0;
  if (!session_bus_ || backend_.shutting_down()) return;
  if (status_icon_) {
    if (!status_notifier_host_present(&session_bus_)) {
      backend_.trace("tray " + id_ + " stays in the system tray: the panel shows no StatusNotifier items yet");
      return;
    }
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    g_object_unref(status_icon_);
    status_icon_ = nullptr;
    backend_.trace("tray " + id_ + " moves to the panel");
    make_indicator();
    panel_appeared();  // and is checked like any new item
    return;
  }
  if (!indicator_) return;
  gboolean connected = FALSE;
  g_object_get(indicator_, "connected", &connected, nullptr);
  if (connected) return;
  // The library's item object is on this same shared connection, so the watcher reads the
  // item from the sender of this call.
  g_dbus_connection_call(session_bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", item_path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
                         nullptr, nullptr);
  backend_.trace("tray item " + item_path_ + " registered with the panel by the shell");
}

}  // namespace plenfold::fw::gtk
