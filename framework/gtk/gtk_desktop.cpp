// Desktop parts of the GTK backend: toolkit start, theme, menus and accelerators, the tray
// icon, dialogs, notifications, the opener and start at login.
#include "core/diag.hpp"
#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <system_error>

#include "accelerators.hpp"
#include "core/files.hpp"
#include "desktop_entry.hpp"
#include "gtk_window.hpp"
#include "gtk_x11.hpp"

namespace plenfold::fw::gtk {

namespace {

constexpr const char* kMenuIdKey = "pf-menu-id";

// Without an image of its own the tray shows the installed icon, or a generic one.
std::string fallback_icon(const std::string& product) {
  const std::string own = program_name(product);
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), own.c_str())) return own;
  return "application-x-executable";
}

void on_menu_activate(GtkMenuItem* item, gpointer self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuIdKey));
  Event e{Event::Kind::Menu};
  e.id = id ? id : "";
  auto* b = static_cast<GtkBackend*>(self);
  b->trace("menu " + e.id + " chosen");
  b->emit(e);
}

gboolean on_quit_signal(gpointer self) {
  static_cast<GtkBackend*>(self)->quit(0);
  return G_SOURCE_CONTINUE;
}

// --- tray ------------------------------------------------------------------------------------------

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

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The object path the indicator library gives an item: its id with every character other than
// an ASCII letter or digit replaced by "_".
std::string indicator_item_path(const std::string& id) {
  std::string clean = id;
  for (char& c : clean) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return "/org/ayatana/NotificationItem/" + clean;
}

void on_tray_panel_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<GtkBackend*>(self)->tray_panel_appeared();
}

void on_tray_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer self) {
  static_cast<GtkBackend*>(self)->tray_panel_appeared();
}

gboolean on_tray_check(gpointer self) {
  static_cast<GtkBackend*>(self)->tray_check();
  return G_SOURCE_REMOVE;
}

gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
  Event ev{Event::Kind::TrayClick};
  ev.button = e->button == 1 ? Event::Button::Left : e->button == 2 ? Event::Button::Middle : Event::Button::Right;
  ev.released = e->type == GDK_BUTTON_RELEASE;
  ev.double_click = e->type == GDK_2BUTTON_PRESS;
  static_cast<GtkBackend*>(self)->emit(ev);
  return FALSE;
}

void on_tray_popup(GtkStatusIcon*, guint, guint, gpointer menu) {
  GdkEvent* trigger = gtk_get_current_event();
  gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
  if (trigger) gdk_event_free(trigger);
}

// --- dialogs and notifications -----------------------------------------------------------------------

struct DialogState {
  DialogAnswer answer;
  std::size_t buttons = 0;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogState> st(static_cast<DialogState*>(data));
  std::optional<std::size_t> button;
  if (response >= 0 && static_cast<std::size_t>(response) < st->buttons) button = static_cast<std::size_t>(response);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (st->answer) st->answer(button);
}

struct SaveState {
  SaveAnswer answer;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<SaveState> st(static_cast<SaveState*>(data));
  std::optional<std::filesystem::path> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = std::filesystem::path(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  if (st->answer) st->answer(path);
}

struct ClickTarget {
  GtkBackend* backend;
  std::int32_t id;
};

void on_notification_action(NotifyNotification*, char*, gpointer data) {
  const auto* t = static_cast<ClickTarget*>(data);
  t->backend->notification_activated(t->id);
}

void on_notification_closed(NotifyNotification* n, gpointer self) {
  static_cast<GtkBackend*>(self)->notification_closed(n);
}

// logind's PrepareForSleep(false): the computer has just woken.
void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer self) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
  gboolean going = TRUE;
  g_variant_get(params, "(b)", &going);
  auto* b = static_cast<GtkBackend*>(self);
  b->trace(going ? "going to sleep" : "woke from sleep");
  if (!going) b->resumed();
}

struct BusWait {
  GtkBackend* backend;
  GCancellable* cancel;
};

void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BusWait> wait(static_cast<BusWait*>(data));
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &err);
  const bool cancelled = g_cancellable_is_cancelled(wait->cancel);
  g_object_unref(wait->cancel);
  if (!bus) {
    if (!cancelled) wait->backend->trace(std::string("no system bus, so no wake reports: ") + (err ? err->message : "?"));
    g_clear_error(&err);
    return;
  }
  if (cancelled) {
    g_object_unref(bus);
    return;
  }
  wait->backend->system_bus_ready(bus);
}

std::optional<std::string> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  std::string s = p.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.size() > kDeleted.size() && s.compare(s.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    s.resize(s.size() - kDeleted.size());
  }
  return s;
}

}  // namespace

// --- toolkit ---------------------------------------------------------------------------------------

Status GtkBackend::ensure_toolkit() {
  if (toolkit_tried_) return toolkit_error_.empty() ? Status{} : Status(fail(toolkit_error_));
  toolkit_tried_ = true;
  // The program name is the window class, which desktops match with the installed entry.
  g_set_prgname(program_name(options_.app.name).c_str());
  g_set_application_name(options_.app.name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    toolkit_error_ = "cannot open the display";
    return fail(toolkit_error_);
  }
  if (options_.app.default_icon_png) {
    std::string error;
    if (GdkPixbuf* icon = pixbuf_from_png(*options_.app.default_icon_png, &error)) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    } else {
      plenfold::diagnosticf(plenfold::DiagSource::Plain, "gtk: the default icon is not used: %s", error.c_str());
    }
  } else {
    // The icon the installed desktop entry names, when the icon theme has it.
    gtk_window_set_default_icon_name(program_name(options_.app.name).c_str());
  }
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  desktop_prefers_dark_ = dark != FALSE;
  // Ending the session or an interrupt ends the program as Quit does.
  g_unix_signal_add(SIGTERM, on_quit_signal, this);
  g_unix_signal_add(SIGINT, on_quit_signal, this);
  return {};
}

Status GtkBackend::set_theme(Theme theme) {
  return on_main_answer<Status>([&]() -> Status {
    if (auto st = ensure_toolkit(); !st) return st;
    // GTK 3 has one preference for the whole application, not one per window: every window
    // (and WebKit's prefers-color-scheme, which follows it live) changes together. "System"
    // returns to what the desktop set when the program started.
    const bool dark = theme == Theme::Dark || (theme == Theme::System && desktop_prefers_dark_.value_or(false));
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    return {};
  });
}

// --- menus -------------------------------------------------------------------------------------------

GtkWidget* GtkBackend::build_menu_item(const MenuItem& item, GtkAccelGroup* accel) {
  switch (item.kind) {
    case MenuItem::Kind::Separator:
      return gtk_separator_menu_item_new();
    case MenuItem::Kind::Submenu: {
      GtkWidget* mi = gtk_menu_item_new_with_mnemonic(item.label.c_str());
      GtkWidget* sub = gtk_menu_new();
      if (accel) gtk_menu_set_accel_group(GTK_MENU(sub), accel);
      for (const auto& child : item.items) gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_menu_item(child, accel));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), sub);
      gtk_widget_set_sensitive(mi, item.enabled);
      return mi;
    }
    case MenuItem::Kind::Action:
      break;
  }
  GtkWidget* mi = gtk_menu_item_new_with_mnemonic(item.label.c_str());
  gtk_widget_set_sensitive(mi, item.enabled);
  g_object_set_data_full(G_OBJECT(mi), kMenuIdKey, g_strdup(item.id.c_str()), g_free);
  g_signal_connect(mi, "activate", G_CALLBACK(on_menu_activate), this);
  if (accel && !item.accelerator.empty()) {
    auto text = gtk_accelerator(item.accelerator);
    guint key = 0;
    GdkModifierType mods{};
    if (text) gtk_accelerator_parse(text->c_str(), &key, &mods);
    if (key != 0) {
      gtk_widget_add_accelerator(mi, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    } else {
      plenfold::diagnosticf(plenfold::DiagSource::Plain, "gtk: menu entry %s has no accelerator: %s", item.id.c_str(),
                   text ? ("GTK does not know " + *text).c_str() : text.error().c_str());
    }
  }
  return mi;
}

GtkWidget* GtkBackend::build_menu_bar(const Menu& menu, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& item : menu) gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_menu_item(item, accel));
  return bar;
}

// --- tray ------------------------------------------------------------------------------------------

Status GtkBackend::create_tray(const TrayParams& params) {
  return on_main_answer<Status>([&]() -> Status { return create_tray_main(params); });
}

// Two ways to put an icon in the panel:
// - a StatusNotifier host is running (the panels of current desktops, and the only way on
//   Wayland): an AppIndicator item. The host shows its menu on any click; there is no
//   left-click activation, so "Open" in the menu is how the launcher comes back.
// - otherwise (X11 panels with a system-tray area): a GtkStatusIcon, which reports each button
//   press and release (a left-button release is the click that shows the launcher) and opens
//   the menu on a right click. tray_check() replaces it with an AppIndicator item once a
//   StatusNotifier host registers (a panel that starts after the program, as at login).
// Without either (Wayland and no StatusNotifier host) the icon cannot be made.
Status GtkBackend::create_tray_main(const TrayParams& params) {
  if (auto st = ensure_toolkit(); !st) return st;
  if (status_icon_ || indicator_) return fail("the tray icon exists already");
  // The backend holds its own reference to the menu: the indicator drops the one it takes
  // when it goes, before the menu is destroyed at shutdown.
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& item : params.menu) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_menu_item(item, nullptr));
  gtk_widget_show_all(menu);
  tray_menu_ = menu;
  tray_id_ = params.id;
  tray_tooltip_ = params.tooltip;
  tray_png_ = params.icon_png ? params.icon_png : options_.app.default_icon_png;

  const bool host = status_notifier_host_present(&session_bus_);
  // Whichever form the icon takes, the panel's StatusNotifier watcher, and a host registering
  // with it, are watched: see tray_check().
  if (session_bus_) {
    tray_watch_ = g_bus_watch_name_on_connection(session_bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 on_tray_panel_appeared, nullptr, this, nullptr);
    tray_host_watch_ = g_dbus_connection_signal_subscribe(session_bus_, kWatcherName, kWatcherName,
                                                          "StatusNotifierHostRegistered", "/StatusNotifierWatcher", nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_tray_host_registered, this, nullptr);
  }
  if (host) {
    make_indicator();
    return {};
  }

  GdkDisplay* display = gdk_display_get_default();
  if (!is_x11_display(display)) {
    drop_tray();
    return fail("this desktop shows no StatusNotifier items and has no X11 system tray");
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (tray_png_) {
    std::string error;
    pixbuf = pixbuf_from_png(*tray_png_, &error);
    if (!pixbuf) plenfold::diagnosticf(plenfold::DiagSource::Plain, "gtk: the tray icon image is not used: %s", error.c_str());
  }
  icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf)
               : gtk_status_icon_new_from_icon_name(fallback_icon(options_.app.name).c_str());
  if (pixbuf) g_object_unref(pixbuf);
  gtk_status_icon_set_name(icon, params.id.c_str());
  gtk_status_icon_set_title(icon, params.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, params.tooltip.c_str());
  gtk_status_icon_set_visible(icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_tray_button), this);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_tray_button), this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_tray_popup), menu);
  status_icon_ = icon;
  trace("tray " + params.id + " made as a system-tray icon");
  return {};
}

void GtkBackend::make_indicator() {
  const std::filesystem::path dir =
      std::filesystem::path(g_get_user_runtime_dir()) / (options_.app.identifier + "-tray");
  // The panel reads the icon from a file; without one it shows the installed or a generic icon.
  std::string icon_name = fallback_icon(options_.app.name);
  if (tray_png_) {
    const std::string own = program_name(options_.app.name) + "-tray";
    Status st = ensure_private_dir(dir);
    if (st) st = write_atomically(dir / (own + ".png"), *tray_png_);
    if (st) {
      icon_name = own;
    } else {
      plenfold::diagnosticf(plenfold::DiagSource::Plain, "gtk: the tray icon image is not used: %s", st.error().c_str());
    }
  }
  AppIndicator* ind = app_indicator_new_with_path(tray_id_.c_str(), icon_name.c_str(),
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  app_indicator_set_title(ind, tray_tooltip_.c_str());
  app_indicator_set_menu(ind, GTK_MENU(tray_menu_));
  // A middle click runs the first entry ("Open …").
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray_menu_));
  if (children) app_indicator_set_secondary_activate_target(ind, GTK_WIDGET(children->data));
  g_list_free(children);
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = G_OBJECT(ind);
  tray_item_path_ = indicator_item_path(tray_id_);
  trace("tray " + tray_id_ + " made as a StatusNotifier item");
}

// Lets go of the tray's watches, its pending check and its menu: when the icon cannot be made,
// and at shutdown once the icon itself is gone (the indicator holds the menu until then).
void GtkBackend::drop_tray() {
  if (tray_watch_ != 0) g_bus_unwatch_name(tray_watch_);
  tray_watch_ = 0;
  if (tray_host_watch_ != 0) g_dbus_connection_signal_unsubscribe(session_bus_, tray_host_watch_);
  tray_host_watch_ = 0;
  if (tray_check_ != 0) g_source_remove(tray_check_);
  tray_check_ = 0;
  if (tray_menu_) {
    gtk_widget_destroy(tray_menu_);
    g_object_unref(tray_menu_);
  }
  tray_menu_ = nullptr;
}

void GtkBackend::tray_panel_appeared() {
  if (tray_check_ != 0) g_source_remove(tray_check_);
  tray_check_ = g_timeout_add(2000, on_tray_check, this);
}

// A moment after a panel's StatusNotifier watcher appeared, or a host registered with it:
// - a system-tray icon moves to the panel when it shows StatusNotifier items;
// - the indicator library registers its item when it hears of the watcher, but when that news
//   comes before its own bus connection is ready it drops it and the item never reaches the
//   panel: the shell registers the item itself when the library did not.
void GtkBackend::tray_check() {
  tray_check_ = 0;
  if (!session_bus_ || shut_down_) return;
  if (status_icon_) {
    if (!status_notifier_host_present(&session_bus_)) {
      trace("tray " + tray_id_ + " stays in the system tray: the panel shows no StatusNotifier items yet");
      return;
    }
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    g_object_unref(status_icon_);
    status_icon_ = nullptr;
    trace("tray " + tray_id_ + " moves to the panel");
    make_indicator();
    tray_panel_appeared();  // and is checked like any new item
    return;
  }
  if (!indicator_) return;
  gboolean connected = FALSE;
  g_object_get(indicator_, "connected", &connected, nullptr);
  if (connected) return;
  // The library's item object is on this same shared connection, so the watcher reads the
  // item from the sender of this call.
  g_dbus_connection_call(session_bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", tray_item_path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                         nullptr, nullptr, nullptr);
  trace("tray item " + tray_item_path_ + " registered with the panel by the shell");
}

// --- dialogs ---------------------------------------------------------------------------------------

void GtkBackend::trace_dialog(const Win* parent, const std::string& what) const {
  trace(parent ? "window " + parent->label + " " + what : what);
}

void GtkBackend::message_dialog(const MessageDialog& dialog, DialogAnswer answer) {
  post_to_main([this, dialog, answer = std::move(answer)]() mutable {
    if (!ensure_toolkit()) {
      if (answer) answer(std::nullopt);
      return;
    }
    Win* parent = find_label(dialog.parent_label);
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (dialog.level == MessageDialog::Level::Warning) type = GTK_MESSAGE_WARNING;
    if (dialog.level == MessageDialog::Level::Error) type = GTK_MESSAGE_ERROR;
    GtkWidget* d = gtk_message_dialog_new(parent ? GTK_WINDOW(parent->window) : nullptr,
                                          parent ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                                                 : static_cast<GtkDialogFlags>(0),
                                          type, GTK_BUTTONS_NONE, "%s", dialog.text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), dialog.title.c_str());
    const std::vector<std::string> buttons = dialog.buttons.empty() ? std::vector<std::string>{"OK"} : dialog.buttons;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(d), buttons[i].c_str(), static_cast<gint>(i));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(d), static_cast<gint>(buttons.size() - 1));
    auto* state = new DialogState{std::move(answer), buttons.size()};
    g_signal_connect(d, "response", G_CALLBACK(on_dialog_response), state);
    gtk_window_present(GTK_WINDOW(d));
    trace_dialog(parent, "message dialog shown: " + dialog.title);
  });
}

void GtkBackend::save_dialog(const SaveDialog& dialog, SaveAnswer answer) {
  post_to_main([this, dialog, answer = std::move(answer)]() mutable {
    if (!ensure_toolkit()) {
      if (answer) answer(std::nullopt);
      return;
    }
    Win* parent = find_label(dialog.parent_label);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(dialog.title.c_str(), parent ? GTK_WINDOW(parent->window) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (dialog.folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dialog.folder->c_str());
    if (!dialog.suggested_name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), dialog.suggested_name.c_str());
    g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), new SaveState{std::move(answer)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    trace_dialog(parent, "save dialog shown: " + dialog.title);
  });
}

// --- notifications -----------------------------------------------------------------------------------

Status GtkBackend::notify(const Notification& notification) {
  return on_main_answer<Status>([&]() -> Status { return notify_main(notification); });
}

Status GtkBackend::notify_main(const Notification& n) {
  if (!notify_ready_ && !notify_is_initted()) {
    if (!notify_init(options_.app.name.c_str())) return fail("the notification library could not start");
  }
  notify_ready_ = true;
  const std::string icon = n.icon ? n.icon->string() : std::string();
  NotifyNotification* nn = notify_notification_new(n.title.c_str(), n.body.c_str(), icon.empty() ? nullptr : icon.c_str());
  if (!icon.empty()) notify_notification_set_hint_string(nn, "image-path", icon.c_str());
  for (const auto& [name, value] : n.data) {
    notify_notification_set_hint_string(nn, ("x-plenfold-" + name).c_str(), value.c_str());
  }
  notify_notification_add_action(nn, "default", "Open", on_notification_action, new ClickTarget{this, n.id},
                                 [](gpointer p) { delete static_cast<ClickTarget*>(p); });
  g_signal_connect(nn, "closed", G_CALLBACK(on_notification_closed), this);
  // With no notification service this fails at once (the bus answers that nobody owns the name).
  GError* err = nullptr;
  if (!notify_notification_show(nn, &err)) {
    std::string text = err ? err->message : "the notification was not shown";
    g_clear_error(&err);
    g_signal_handlers_disconnect_by_data(nn, this);
    g_object_unref(nn);
    return fail(text);
  }
  // Kept until the service reports the notification closed, so that a click still reaches
  // the handler; the oldest are let go when many stay open.
  notifications_.push_back(nn);
  constexpr std::size_t kKept = 64;
  while (notifications_.size() > kKept) {
    NotifyNotification* old = notifications_.front();
    notifications_.erase(notifications_.begin());
    g_signal_handlers_disconnect_by_data(old, this);
    g_object_unref(old);
  }
  return {};
}

void GtkBackend::notification_activated(std::int32_t id) {
  trace("notification " + std::to_string(id) + " clicked");
  notification_clicked(id);
}

void GtkBackend::notification_closed(NotifyNotification* n) {
  auto it = std::find(notifications_.begin(), notifications_.end(), n);
  if (it == notifications_.end()) return;
  notifications_.erase(it);
  g_signal_handlers_disconnect_by_data(n, this);
  // Let go after the signal has been delivered.
  post_to_main([n] { g_object_unref(n); });
}

// --- waking from sleep ------------------------------------------------------------------------------

// Where logind runs, it announces sleep and wake on the system bus; elsewhere no report comes
// and waits that span a sleep end late.
void GtkBackend::resume_handler_set() {
  post_to_main([this] {
    if (sleep_watch_asked_ || shut_down_) return;
    sleep_watch_asked_ = true;
    // The connection is made without blocking the loop; a missing bus is only traced.
    bus_cancel_ = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SYSTEM, bus_cancel_, on_system_bus, new BusWait{this, G_CANCELLABLE(g_object_ref(bus_cancel_))});
  });
}

void GtkBackend::system_bus_ready(GDBusConnection* bus) {
  if (shut_down_) {
    g_object_unref(bus);
    return;
  }
  system_bus_ = bus;
  sleep_watch_ = g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                                    "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, this, nullptr);
  trace("listening for wake reports");
}

// --- opener ------------------------------------------------------------------------------------------

Status GtkBackend::open_external(const std::string& url) {
  return on_main_answer<Status>([&]() -> Status {
    std::string uri = url;
    if (!url.empty() && url[0] == '/') {
      gchar* u = g_filename_to_uri(url.c_str(), nullptr, nullptr);
      if (!u) return fail("not a file path: " + url);
      uri = u;
      g_free(u);
    }
    GAppLaunchContext* ctx = nullptr;
    if (ensure_toolkit()) {
      if (GdkDisplay* d = gdk_display_get_default()) ctx = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(d));
    }
    GError* err = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), ctx, &err);
    if (ctx) g_object_unref(ctx);
    if (!ok) {
      std::string text = err ? err->message : "no program opens " + uri;
      g_clear_error(&err);
      return fail(text);
    }
    return {};
  });
}

// --- start at login --------------------------------------------------------------------------------

std::optional<std::filesystem::path> GtkBackend::autostart_file() const {
  if (!options_.config_home) return std::nullopt;
  return *options_.config_home / "autostart" / (options_.app.identifier + ".desktop");
}

Result<bool> GtkBackend::autostart_enabled() {
  const auto file = autostart_file();
  if (!file) return fail("start at login is not available: no home directory");
  std::error_code ec;
  if (!std::filesystem::exists(*file, ec)) return false;
  auto text = read_file(*file, 1 << 20, Links::Follow);
  if (!text) return fail(text.error());
  return autostart_entry_enabled(*text);
}

Status GtkBackend::set_autostart(bool enabled) {
  const auto file = autostart_file();
  if (!file) return fail("start at login is not available: no home directory");
  if (!enabled) {
    std::error_code ec;
    std::filesystem::remove(*file, ec);
    if (ec) return fail(ec.message());
    return {};
  }
  const auto exe = executable_path();
  if (!exe) return fail("the program's own path is not known");
  return write_atomically(*file, autostart_entry(options_.app.name, *exe, program_name(options_.app.name)));
}

}  // namespace plenfold::fw::gtk
