// Desktop parts of the GTK backend: toolkit start, theme, menus and accelerators, dialogs, the
// opener and start at login; the tray icon (gtk_tray.cpp), notifications
// (gtk_notifications.cpp) and the wake reports (sleep_watch.cpp) are handed to their own
// classes here.
#include "core/diag.hpp"
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <system_error>

#include "accelerators.hpp"
#include "core/files.hpp"
#include "desktop_entry.hpp"
#include "plenfold/framework/paths.hpp"
#include "gtk_window.hpp"

namespace plenfold::fw::gtk {

namespace {

// Key under which each action menu item stores a g_strdup copy of its id; on_menu_activate reads
// it back.
constexpr const char* kMenuIdKey = "pf-menu-id";

// Handler for an action item's activate signal. self is the backend passed at connect time. The
// item's id, or "" if none is stored, goes out in a Menu event.
void on_menu_activate(GtkMenuItem* item, gpointer self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuIdKey));
  Event e{Event::Kind::kMenu};
  e.id = id ? id : "";
  auto* b = static_cast<GtkBackend*>(self);
  b->trace("menu " + e.id + " chosen");
  b->emit(e);
}

// Installed by ensure_toolkit for SIGTERM and SIGINT; both quit with status 0. Returning
// G_SOURCE_CONTINUE keeps the handler installed, and a repeated signal reaches quit, which returns
// at once after the first request.
gboolean on_quit_signal(gpointer self) {
  static_cast<GtkBackend*>(self)->quit(0);
  return G_SOURCE_CONTINUE;
}

// --- dialogs ---------------------------------------------------------------------------------------

struct DialogState {
  // Receives the chosen button index, or nothing when no listed button was chosen.
  DialogAnswer answer;
  // Number of buttons added, so only responses 0 to buttons-1 count as a choice.
  std::size_t buttons = 0;
};

// Takes ownership of the state passed at connect time, so the state is freed after this single
// response. Example: with buttons {"Cancel","Delete"}, response 1 answers button 1, while closing
// the window gives a negative response and answers nothing. The dialog is destroyed before the
// answer runs.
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

// Owns the SaveState. Only GTK_RESPONSE_ACCEPT yields a path. The returned filename is freed with
// g_free, and the unref releases the reference that gtk_file_chooser_native_new returned.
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

// Reads the /proc/self/exe link. Linux appends " (deleted)" when the running file has been removed
// or replaced, and that suffix is stripped: "/opt/app/bin/app (deleted)" becomes
// "/opt/app/bin/app". The size test leaves a path that is only the suffix unchanged.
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
  // The start is attempted once; later calls repeat the first outcome, including a recorded
  // display failure, without retrying.
  if (toolkit_tried_) return toolkit_error_.empty() ? Status{} : Status(fail(toolkit_error_));
  toolkit_tried_ = true;
  // The program name is the window class, which desktops match with the installed entry.
  g_set_prgname(program_name(options_.app.name).c_str());
  g_set_application_name(options_.app.name.c_str());
  // Null arguments mean GTK parses no command line. Failure means no display could be opened.
  if (!gtk_init_check(nullptr, nullptr)) {
    toolkit_error_ = "cannot open the display";
    return fail(toolkit_error_);
  }
  // When the given PNG cannot be decoded, the failure is logged and no default icon is set; the
  // named-icon path in the else branch is not tried.
  if (options_.app.default_icon_png) {
    std::string error;
    if (GdkPixbuf* icon = pixbuf_from_png(*options_.app.default_icon_png, &error)) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    } else {
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: the default icon is not used: %s", error.c_str());
    }
  } else {
    // The icon the installed desktop entry names, when the icon theme has it.
    gtk_window_set_default_icon_name(program_name(options_.app.name).c_str());
  }
  // Read once, before the program changes the setting, so set_theme can return to the desktop's
  // own choice for Theme::kSystem.
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  desktop_prefers_dark_ = dark != FALSE;
  // Ending the session or an interrupt ends the program as Quit does.
  g_unix_signal_add(SIGTERM, on_quit_signal, this);
  g_unix_signal_add(SIGINT, on_quit_signal, this);
  return {};
}

Status GtkBackend::set_theme(Theme theme) {
  // Runs on the main thread; the toolkit is started first, so a theme set before run() still
  // applies.
  return on_main_answer<Status>([&]() -> Status {
    if (auto st = ensure_toolkit(); !st) return st;
    // GTK 3 has one preference for the whole application, not one per window: every window
    // (and WebKit's prefers-color-scheme, which follows it live) changes together. "System"
    // returns to what the desktop set when the program started.
    const bool dark = theme == Theme::kDark || (theme == Theme::kSystem && desktop_prefers_dark_.value_or(false));
    // Setting the preference reloads the theme and restyles every window (15-20 ms of the main
    // thread), even to the value it has: the launcher tells its appearance at every start.
    GtkSettings* settings = gtk_settings_get_default();
    // Example: Theme::kSystem with a dark desktop and a current value of FALSE writes TRUE; a
    // second identical call finds TRUE and writes nothing.
    gboolean now_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now_dark, nullptr);
    if ((now_dark != FALSE) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    return {};
  });
}

// --- menus -------------------------------------------------------------------------------------------

GtkWidget* GtkBackend::build_menu_item(const MenuItem& item, GtkAccelGroup* accel) {
  // Builds one widget, recursing into submenus. Separators carry nothing. Submenus share the
  // accelerator group so their entries' shortcuts work. Action items get an id, the activate
  // handler and an optional accelerator.
  switch (item.kind) {
    case MenuItem::Kind::kSeparator:
      return gtk_separator_menu_item_new();
    case MenuItem::Kind::kSubmenu: {
      GtkWidget* mi = gtk_menu_item_new_with_mnemonic(item.label.c_str());
      GtkWidget* sub = gtk_menu_new();
      // A null group, as create_tray passes, means no accelerators anywhere in that menu.
      if (accel) gtk_menu_set_accel_group(GTK_MENU(sub), accel);
      for (const auto& child : item.items) gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_menu_item(child, accel));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), sub);
      // A disabled submenu greys out its header, which keeps its children from being reached.
      gtk_widget_set_sensitive(mi, item.enabled);
      return mi;
    }
    case MenuItem::Kind::kAction:
      break;
  }
  GtkWidget* mi = gtk_menu_item_new_with_mnemonic(item.label.c_str());
  gtk_widget_set_sensitive(mi, item.enabled);
  // Stored with g_free as destroy notify, so the id copy is freed together with the item.
  g_object_set_data_full(G_OBJECT(mi), kMenuIdKey, g_strdup(item.id.c_str()), g_free);
  g_signal_connect(mi, "activate", G_CALLBACK(on_menu_activate), this);
  // gtk_accelerator translates the framework's notation into a Result. gtk_accelerator_parse
  // leaves key at 0 when GTK cannot read the text. Either failure is logged and the item stays
  // without a shortcut, while the entry itself still works.
  if (accel && !item.accelerator.empty()) {
    auto text = gtk_accelerator(item.accelerator);
    guint key = 0;
    GdkModifierType mods{};
    if (text) gtk_accelerator_parse(text->c_str(), &key, &mods);
    if (key != 0) {
      gtk_widget_add_accelerator(mi, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    } else {
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: menu entry %s has no accelerator: %s", item.id.c_str(),
                   text ? ("GTK does not know " + *text).c_str() : text.error().c_str());
    }
  }
  return mi;
}

// Top-level entries are appended in order, all sharing the window's accelerator group.
GtkWidget* GtkBackend::build_menu_bar(const Menu& menu, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& item : menu) gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_menu_item(item, accel));
  return bar;
}

// --- tray ------------------------------------------------------------------------------------------

Status GtkBackend::create_tray(const TrayParams& params) {
  // The tray menu is built by the same builder but without an accelerator group.
  return on_main_answer<Status>([&]() -> Status {
    if (auto st = ensure_toolkit(); !st) return st;
    return tray_.create(params, [this](const MenuItem& item) { return build_menu_item(item, nullptr); });
  });
}

// --- dialogs ---------------------------------------------------------------------------------------

void GtkBackend::trace_dialog(const Win* parent, const std::string& what) const {
  // Example: parent labelled "main" and what "save dialog shown: Export" trace "window main save
  // dialog shown: Export".
  trace(parent ? "window " + parent->label + " " + what : what);
}

// Asynchronous: the answer arrives after the user responds, or at once with nothing when the
// toolkit cannot start. An empty or unknown parent label gives a free-standing dialog.
void GtkBackend::message_dialog(const MessageDialog& dialog, DialogAnswer answer) {
  post_to_main([this, dialog, answer = std::move(answer)]() mutable {
    if (!ensure_toolkit()) {
      if (answer) answer(std::nullopt);
      return;
    }
    Win* parent = find_label(dialog.parent_label);
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (dialog.level == MessageDialog::Level::kWarning) type = GTK_MESSAGE_WARNING;
    if (dialog.level == MessageDialog::Level::kError) type = GTK_MESSAGE_ERROR;
    // The title is also the dialog's first line: a desktop may not show window titles at all.
    const bool headed = !dialog.title.empty();
    // With a parent, the dialog is modal to it and is destroyed with it; without one, no flags are
    // set.
    GtkWidget* d = gtk_message_dialog_new(parent ? GTK_WINDOW(parent->window) : nullptr,
                                          parent ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                                                 : static_cast<GtkDialogFlags>(0),
                                          type, GTK_BUTTONS_NONE, "%s", headed ? dialog.title.c_str() : dialog.text.c_str());
    if (headed && !dialog.text.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", dialog.text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), dialog.title.c_str());
    // A dialog about a window carries that window's icon (an app's own, where it has one).
    if (parent) {
      if (GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(parent->window))) {
        gtk_window_set_icon(GTK_WINDOW(d), icon);
        // The parent's icon is shown as a 48 by 48 image in the dialog. The scaled copy is
        // unreffed once the image widget has been made from it.
        if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, 48, 48, GDK_INTERP_BILINEAR)) {
          GtkWidget* image = gtk_image_new_from_pixbuf(scaled);
          g_object_unref(scaled);
          G_GNUC_BEGIN_IGNORE_DEPRECATIONS
          gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(d), image);
          G_GNUC_END_IGNORE_DEPRECATIONS
          gtk_widget_show(image);
        }
      }
    }
    // An empty button list becomes a single "OK". Button i answers response id i, which
    // on_dialog_response maps back to the index.
    const std::vector<std::string> buttons = dialog.buttons.empty() ? std::vector<std::string>{"OK"} : dialog.buttons;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(d), buttons[i].c_str(), static_cast<gint>(i));
    }
    // The last button is the default: with {"Cancel","Delete"}, Enter chooses "Delete", index 1.
    gtk_dialog_set_default_response(GTK_DIALOG(d), static_cast<gint>(buttons.size() - 1));
    // Freed by on_dialog_response when the dialog answers.
    auto* state = new DialogState{std::move(answer), buttons.size()};
    g_signal_connect(d, "response", G_CALLBACK(on_dialog_response), state);
    gtk_window_present(GTK_WINDOW(d));
    trace_dialog(parent, "message dialog shown: " + dialog.title);
  });
}

// A native chooser in save mode that asks before overwriting. The answer is a path only when the
// user accepts; cancelling or a failed toolkit start answers nothing.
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
    // The SaveState is freed in on_save_response, together with the chooser's reference.
    g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), new SaveState{std::move(answer)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    trace_dialog(parent, "save dialog shown: " + dialog.title);
  });
}

// --- notifications -----------------------------------------------------------------------------------

Status GtkBackend::notify(const Notification& notification) {
  return on_main_answer<Status>([&]() -> Status { return notifications_.show(notification); });
}

void GtkBackend::notification_activated(std::int32_t id) {
  trace("notification " + std::to_string(id) + " clicked");
  notification_clicked(id);
}

// --- waking from sleep ------------------------------------------------------------------------------

void GtkBackend::resume_handler_set() {
  // The sleep watch is started on the main thread once a resume handler is set, unless shutdown
  // has already begun.
  post_to_main([this] {
    if (shut_down_) return;
    sleep_watch_.start();
  });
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
      // When GLib gives no error text, the failure names the URI instead.
      std::string text = err ? err->message : "no program opens " + uri;
      g_clear_error(&err);
      return fail(text);
    }
    return {};
  });
}

// --- start at login --------------------------------------------------------------------------------

std::optional<std::filesystem::path> GtkBackend::autostart_file() const {
  // <config_home>/autostart/<identifier>.desktop, the XDG autostart location; unavailable without
  // a config home.
  if (!options_.config_home) return std::nullopt;
  return *options_.config_home / "autostart" / (options_.app.identifier + ".desktop");
}

Result<bool> GtkBackend::autostart_enabled() {
  const auto file = autostart_file();
  if (!file) return fail("start at login is not available: no home directory");
  std::error_code ec;
  // A missing file means disabled; an error while checking also answers false.
  if (!std::filesystem::exists(*file, ec)) return false;
  // Reads at most 1 << 20 = 1048576 bytes, following links. Whether the entry is enabled is then
  // decided from its text.
  auto text = read_file(*file, 1 << 20, Links::kFollow);
  if (!text) return fail(text.error());
  return autostart_entry_enabled(*text);
}

Status GtkBackend::set_autostart(bool enabled) {
  const auto file = autostart_file();
  if (!file) return fail("start at login is not available: no home directory");
  if (!enabled) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so disabling twice succeeds.
    std::filesystem::remove(*file, ec);
    if (ec) return fail(ec.message());
    return {};
  }
  const auto exe = executable_path();
  if (!exe) return fail("the program's own path is not known");
  // The entry names the program, its current executable path and the program name used as window
  // class, and it is written atomically.
  return write_atomically(*file, autostart_entry(options_.app.name, *exe, program_name(options_.app.name)));
}

// --- pinned shortcuts ------------------------------------------------------------------------------

namespace {

// The desktop folder as the person's desktop names it ("xdg-user-dir DESKTOP"); nothing when
// the tool is missing, fails, or answers the home directory itself (no desktop folder set).
std::optional<std::filesystem::path> desktop_folder() {
  // Runs xdg-user-dir synchronously, searching PATH and discarding its error output.
  gchar* out = nullptr;
  gint status = 0;
  const gchar* argv[] = {"xdg-user-dir", "DESKTOP", nullptr};
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
                    nullptr, &status, nullptr)) {
    return std::nullopt;
  }
  std::string text = out ? out : "";
  g_free(out);
  // A failed exit status counts as no answer.
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::filesystem::path folder(text);
  if (text.empty() || !folder.is_absolute()) return std::nullopt;
  // Both sides are compared after canonical_dir, so a home path given with a trailing slash or a
  // symlink still matches.
  if (const auto home = process_env("HOME"); home && canonical_dir(folder) == canonical_dir(*home)) return std::nullopt;
  return folder;
}

}  // namespace

// The desktop folder comes first, when there is one, then <data_home>/applications. A failure to
// create the latter is ignored, and the folder is listed anyway.
std::vector<std::filesystem::path> GtkBackend::shortcut_folders() {
  std::vector<std::filesystem::path> out;
  if (auto desktop = desktop_folder()) out.push_back(*desktop);
  // The app menu reads the applications folder; it is made when missing.
  if (options_.data_home) {
    const auto apps = *options_.data_home / "applications";
    std::error_code ec;
    std::filesystem::create_directories(apps, ec);
    out.push_back(apps);
  }
  return out;
}

std::optional<std::filesystem::path> GtkBackend::program_path() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  return std::filesystem::path(*exe);
}

// Adds the owner's execute bit and sets GIO's metadata::trusted attribute on the file itself, not
// on a link target. Errors from both steps are dropped.
void GtkBackend::trust_shortcut(const std::filesystem::path& file) {
  // Desktops that show launchers on the desktop start only an executable, trusted one.
  std::error_code ec;
  std::filesystem::permissions(file, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add, ec);
  GFile* f = g_file_new_for_path(file.c_str());
  g_file_set_attribute_string(f, "metadata::trusted", "true", G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  g_object_unref(f);
}

}  // namespace plenfold::fw::gtk
