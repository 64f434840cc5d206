// Windows of the GTK backend: making them, and what the interface does to them.
#include "core/diag.hpp"
#include <cstdio>

#include "gobject_ref.hpp"
#include "gtk_web_common.hpp"
#include "gtk_window.hpp"
#include "gtk_x11.hpp"
#include "http/web_routing.hpp"
#include "scheme_addresses.hpp"

namespace plenfold::fw::gtk {

namespace {

// Finishes an evaluation started by eval_impl and calls `answer` once, either with the result as
// JSON text or with a failure message.
void eval_done(GObject* source, GAsyncResult* res, const std::function<void(Result<std::string>)>& answer) {
  GError* err = nullptr;
  // A null value means the script threw or the call was cancelled, and `err` says which.
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (!v) {
    std::string msg = err ? err->message : "the script failed";
    // A cancelled call comes from the cancellable `w->cancel` that eval_impl passes in, so it is
    // reported as the window closing rather than with the GIO message.
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) msg = "the window was closed";
    g_clear_error(&err);
    answer(fail(msg));
    return;
  }
  // An indent of 0 gives compact JSON. A null return means the value has no JSON form or could not
  // be written.
  gchar* text = jsc_value_to_json(v, 0);
  // For example, a script that ends in `undefined` answers the text "null" unless an exception is
  // found below.
  Result<std::string> out = std::string(text ? text : "null");
  if (!text) {
    // Values JSON cannot write (undefined, functions) answer null; a failure to write one
    // (a cycle, a BigInt) is the script's error.
    JSCContext* c = jsc_value_get_context(v);
    if (JSCException* ex = jsc_context_get_exception(c)) {
      out = fail(text_of(jsc_exception_get_message(ex)));
      jsc_context_clear_exception(c);
    }
  }
  // Both `text` and this reference to `v` belong to this function, so they are released before
  // `answer` runs.
  g_free(text);
  g_object_unref(v);
  answer(std::move(out));
}

}  // namespace

// This page replaces any content once the navigation extension has failed to report in (see
// extension_silent), so that such a window loads nothing.
std::string refused_page_html() {
  return R"(<!doctype html><html><head><meta charset="utf-8"><meta name="color-scheme" content="light dark">
<title>Plenfold</title><style>body{font:15px system-ui,sans-serif;margin:0;display:grid;place-items:center;height:100vh}
main{max-width:30em;padding:2em}h1{font-size:1.3em}</style></head><body><main>
<h1>This window cannot open pages</h1>
<p>A part of Plenfold that checks where pages may go did not start, so nothing is loaded here.
Reinstalling Plenfold puts it back.</p></main></body></html>)";
}

// Returns a new pixbuf that the caller must unref, or null. On failure it fills `*error` when
// `error` is given.
GdkPixbuf* pixbuf_from_png(const std::string& png, std::string* error) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  if (!loader) {
    if (error) *error = error_text(err, "no PNG loader");
    return nullptr;
  }
  GdkPixbuf* out = nullptr;
  // Both steps must succeed. Closing is what finishes the decode, so a truncated image can pass
  // the write and fail only at the close.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &err) &&
      gdk_pixbuf_loader_close(loader, &err)) {
    // The loader owns this pixbuf. The extra reference keeps it alive after the loader is unreffed
    // below.
    out = gdk_pixbuf_loader_get_pixbuf(loader);
    if (out) g_object_ref(out);
  } else {
    // The loader is closed on every path before its reference is dropped. This close's own error
    // is ignored because `err` already holds the first failure.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  // If both steps succeed but no pixbuf came out, `err` is null and the fallback text is used.
  if (!out && error) *error = "not a PNG image: " + error_text(err, "no image");
  g_clear_error(&err);
  g_object_unref(loader);
  return out;
}

// Order matters. The web context must exist before the view is made with `context_`. The view is
// registered with `navigation_` before any load, so the first address is judged too. The Win is
// stored in `windows_` before loading starts.
Status GtkBackend::create_window_impl(const WindowEntry& window) {
  if (auto st = ensure_web(); !st) return st;
  const WindowParams& params = window.params;
  auto w = std::make_unique<Win>();
  w->backend = this;
  w->id = window.id;
  w->label = window.label;
  w->name = params.title;

  // Each webview has its own content manager, so one window's scripts never reach another.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // These scripts go into the top frame only. The frame scripts in the loop below go into every
  // frame.
  auto add_script = [content](const std::string& source) {
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
  };
  // Frame scripts are added before the IPC client and the init scripts, so they come first in the
  // content manager.
  for (const auto& s : params.frame_scripts) {
    WebKitUserScript* script = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // A window with no commands gets no IPC client script at all.
  if (!params.commands.empty()) add_script(ipc_client_script());
  for (const auto& s : params.init_scripts) add_script(s);

  WebKitSettings* settings = webkit_settings_new();
  if (params.user_agent) webkit_settings_set_user_agent(settings, params.user_agent->c_str());
  if (options_.dev_tools) webkit_settings_set_enable_developer_extras(settings, TRUE);

  // The view keeps its own references to the content manager and settings, so the local ones are
  // dropped right after.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, params.title.c_str());
  if (params.window_class) {
    // Before the window is realised: docks group windows by this class, one group per app.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(win, params.window_class->c_str(), params.window_class->c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // A saved place overrides the requested size. Sides of zero or less fall back to 800 by 600, so
  // a size of {0, 720} becomes 800 by 720.
  Size size = params.size;
  if (params.place) size = {params.place->width, params.place->height};
  gtk_window_set_default_size(win, size.width > 0 ? size.width : 800, size.height > 0 ? size.height : 600);
  if (params.place) {
    gtk_window_move(win, params.place->x, params.place->y);
    if (params.place->maximized) gtk_window_maximize(win);
    w->place = *params.place;
  }
  // A zoom level of 1.0 is the default, so only other percentages are set. For example, 150
  // becomes 1.5.
  if (params.zoom_percent != 100) webkit_web_view_set_zoom_level(w->view, params.zoom_percent / 100.0);
  if (params.min_size) {
    // The struct is zeroed, and only the minimum fields are read because only GDK_HINT_MIN_SIZE is
    // passed.
    GdkGeometry g{};
    g.min_width = params.min_size->width;
    g.min_height = params.min_size->height;
    gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  // A bad icon does not stop the window. It is made without the icon and a diagnostic is written.
  if (params.icon_png) {
    std::string error;
    if (GdkPixbuf* icon = pixbuf_from_png(*params.icon_png, &error)) {
      gtk_window_set_icon(win, icon);
      g_object_unref(icon);
    } else {
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: the icon of window %s is not used: %s", params.label.c_str(), error.c_str());
    }
  }
  // From top to bottom the box holds the menu bar, the progress bar and the view. find_impl
  // inserts the find bar under the menu, and sleep_impl appends the resting label after the view.
  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), w->box);
  w->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(win, w->accel);
  if (params.menu && !params.menu->empty()) {
    w->menubar = build_menu_bar(*params.menu, w->accel);
    gtk_box_pack_start(GTK_BOX(w->box), w->menubar, FALSE, FALSE, 0);
  }
  w->progress = gtk_progress_bar_new();
  // This keeps the progress bar hidden through show_all on the box, which would otherwise reveal
  // it.
  gtk_widget_set_no_show_all(w->progress, TRUE);
  gtk_box_pack_start(GTK_BOX(w->box), w->progress, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
  // Only the box's children are shown here. The toplevel stays hidden unless `params.visible` is
  // set.
  gtk_widget_show_all(w->box);
  connect_window(*w);
  if (options_.app.dev_routing) watch_dev_routing(w->view, &*options_.app.dev_routing);

  // The raw pointer stays valid after the move, because `windows_` owns the Win from here on.
  Win* raw = w.get();
  windows_[window.id] = std::move(w);
  trace("window " + window.label + " created " + (params.visible ? "visible" : "hidden"));
  if (params.visible) gtk_widget_show(raw->window);
  navigation_.add(raw->view, params.navigation_policy);
  raw->has_policy = params.navigation_policy.has_value();
  if (raw->has_policy && params.navigation_policy->kind != NavigationWindowKind::kLauncher) {
    // Its requests are judged in the web process, so nothing may load before the extension
    // there has reported in: start the process on an empty page first. (The launcher shows
    // only the program's own pages, and its moves are judged again as their answers come.)
    raw->awaiting_extension = true;
    raw->waiting_url = params.url;
    // The empty page starts the web process. The real address waits in `waiting_url` until
    // extension_reported loads it or extension_silent replaces it with the refused page.
    webkit_web_view_load_html(raw->view, "", kStartingAddress);
  } else {
    // The first address is judged by the navigation hook like every later one.
    webkit_web_view_load_uri(raw->view, params.url.c_str());
  }
  gtk_widget_grab_focus(GTK_WIDGET(raw->view));
  return {};
}

// The guard makes a repeated or late report do nothing. The address loaded is the latest one,
// which navigate_impl may have replaced while waiting.
void GtkBackend::extension_reported(Win& w) {
  if (!w.awaiting_extension) return;
  w.awaiting_extension = false;
  trace("window " + w.label + " navigation extension in");
  webkit_web_view_load_uri(w.view, w.waiting_url.c_str());
}

// Once `extension_missing` is set, navigate_impl, reload and wake_impl load nothing more in this
// window.
void GtkBackend::extension_silent(Win& w) {
  if (!w.awaiting_extension) return;
  w.awaiting_extension = false;
  w.extension_missing = true;
  plenfold::diagnosticf(plenfold::DiagSource::kPlain,
                        "gtk: the navigation extension did not load from %s; window %s loads nothing",
                        navigation_extension_dir().c_str(), w.label.c_str());
  webkit_web_view_load_alternate_html(w.view, refused_page_html().c_str(), kStartingAddress, nullptr);
}

// While the window is waiting for its extension, only the last address is kept. For example, two
// calls before the report load only the second address.
void GtkBackend::navigate_impl(const WindowEntry& window, const std::string& url) {
  Win* w = find(window.id);
  if (!w || w->extension_missing) return;
  if (w->awaiting_extension) {
    w->waiting_url = url;
    return;
  }
  // Judged like any navigation when its response (or failure) comes.
  webkit_web_view_load_uri(w->view, url.c_str());
}

void GtkBackend::history_impl(const WindowEntry& window, HistoryStep step) {
  Win* w = find(window.id);
  if (!w) return;
  switch (step) {
    case HistoryStep::kReload:
      // Nothing reloads while the window is starting or has no extension, so the empty page or the
      // refused page stays.
      if (w->awaiting_extension || w->extension_missing) return;
      // After a failed load the view shows the stand-in page: load the failed address again.
      if (!w->failed.empty()) {
        webkit_web_view_load_uri(w->view, w->failed.c_str());
      } else {
        webkit_web_view_reload(w->view);
      }
      break;
    case HistoryStep::kBack: {
      // The first real page of a window with a policy has the starting page as its back item, so
      // Back does nothing there.
      WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(w->view));
      // The starting page is not a step of the window's history.
      if (back && text_of(webkit_back_forward_list_item_get_uri(back)) != kStartingAddress) webkit_web_view_go_back(w->view);
      break;
    }
    case HistoryStep::kForward:
      if (webkit_web_view_can_go_forward(w->view)) webkit_web_view_go_forward(w->view);
      break;
  }
}

// An unknown window gives an empty string. A sleeping window reports about:blank, which sleep_impl
// sets.
std::string GtkBackend::current_url_impl(const WindowEntry& window) {
  Win* w = find(window.id);
  return w ? w->committed : std::string();
}

void GtkBackend::presence_impl(const WindowEntry& window, Presence change) {
  Win* w = find(window.id);
  if (!w) return;
  GtkWindow* win = GTK_WINDOW(w->window);
  switch (change) {
    case Presence::kShow:
      gtk_widget_show(w->window);
      break;
    case Presence::kHide:
      gtk_widget_hide(w->window);
      break;
    case Presence::kFocus:
      // Focus never presents a hidden window. It has to be shown first.
      if (!gtk_widget_get_visible(w->window)) break;
      // A real timestamp lets the window manager's focus-stealing rules see a fresh request.
      gtk_window_present_with_time(win, x11_user_time(gtk_widget_get_window(w->window)));
      gtk_widget_grab_focus(GTK_WIDGET(w->view));
      break;
    case Presence::kUnminimize:
      gtk_window_deiconify(win);
      break;
    case Presence::kFullscreen:
    case Presence::kWindowed:
      // The window manager confirms later through window-state-event; until then the request
      // is what the window is taken to be.
      w->fullscreen = change == Presence::kFullscreen;
      if (w->fullscreen) {
        gtk_window_fullscreen(win);
      } else {
        gtk_window_unfullscreen(win);
      }
      break;
  }
}

bool GtkBackend::is_visible_impl(const WindowEntry& window) {
  Win* w = find(window.id);
  return w && gtk_widget_get_visible(w->window);
}

bool GtkBackend::is_fullscreen_impl(const WindowEntry& window) {
  Win* w = find(window.id);
  return w && w->fullscreen;
}

void GtkBackend::set_title_impl(const WindowEntry& window, const std::string& title) {
  if (Win* w = find(window.id)) gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
}

// Unlike at creation, a bad icon here is returned as a failure. `adopt` takes over the reference
// from pixbuf_from_png, so it is dropped on return.
Status GtkBackend::set_icon_impl(const WindowEntry& window, const std::string& png) {
  Win* w = find(window.id);
  if (!w) return fail(WindowRef(window.id).missing());
  std::string error;
  auto icon = GRef<GdkPixbuf>::adopt(pixbuf_from_png(png, &error));
  if (!icon) return fail(error);
  gtk_window_set_icon(GTK_WINDOW(w->window), icon.get());
  trace("window " + w->label + " icon " + std::to_string(gdk_pixbuf_get_width(icon.get())) + "x" +
        std::to_string(gdk_pixbuf_get_height(icon.get())));
  return {};
}

// The accelerator group is replaced together with the menu, so the old menu's shortcuts stop
// working. An empty menu leaves no menu bar at all.
void GtkBackend::set_menu_impl(const WindowEntry& window, const Menu& menu) {
  Win* w = find(window.id);
  if (!w) return;
  if (w->menubar) {
    gtk_widget_destroy(w->menubar);
    w->menubar = nullptr;
  }
  gtk_window_remove_accel_group(GTK_WINDOW(w->window), w->accel);
  // This drops the Win's own reference, which came from gtk_accel_group_new.
  g_object_unref(w->accel);
  w->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w->window), w->accel);
  if (!menu.empty()) {
    w->menubar = build_menu_bar(menu, w->accel);
    gtk_box_pack_start(GTK_BOX(w->box), w->menubar, FALSE, FALSE, 0);
    // pack_start appends after the progress bar and the view, so the menu bar is moved back to the
    // top.
    gtk_box_reorder_child(GTK_BOX(w->box), w->menubar, 0);
    gtk_widget_show_all(w->menubar);
  }
}

void GtkBackend::set_zoom_impl(const WindowEntry& window, int percent) {
  Win* w = find(window.id);
  if (!w) return;
  webkit_web_view_set_zoom_level(w->view, percent / 100.0);
  trace("window " + w->label + " zoom " + std::to_string(percent) + "%");
}

void GtkBackend::find_impl(const WindowEntry& window) {
  Win* w = find(window.id);
  if (!w) return;
  if (!w->find_bar) {
    // Made on first use, under the menu bar: a window that never searches does not build it.
    GtkWidget* bar = make_find_bar(*w);
    gtk_box_pack_start(GTK_BOX(w->box), bar, FALSE, FALSE, 0);
    // The find bar goes right under the menu bar when there is one, otherwise to the top.
    gtk_box_reorder_child(GTK_BOX(w->box), bar, w->menubar ? 1 : 0);
    gtk_widget_show_all(bar);
  }
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(w->find_bar), TRUE);
  gtk_widget_grab_focus(w->find_entry);
  // Text that is still there from the last search is selected, so typing replaces it.
  gtk_editable_select_region(GTK_EDITABLE(w->find_entry), 0, -1);
  trace("window " + w->label + " find bar shown");
}

void GtkBackend::print_impl(const WindowEntry& window) {
  Win* w = find(window.id);
  if (!w) return;
  WebKitPrintOperation* op = webkit_print_operation_new(w->view);
  trace("window " + w->label + " print dialog shown");
  // Runs the dialog (its own loop) and, when the person prints, the printing itself.
  webkit_print_operation_run_dialog(op, GTK_WINDOW(w->window));
  // The dialog call has returned by this point, so the operation is released here.
  g_object_unref(op);
}

// An unknown window is answered with a failure at once. Without `answer`, the script runs with no
// callback and its result and errors are dropped. Otherwise the call can be cancelled through
// `w->cancel`.
void GtkBackend::eval_impl(const WindowEntry& window, const std::string& script,
                           std::function<void(Result<std::string>)> answer) {
  Win* w = find(window.id);
  if (!w) {
    if (answer) answer(fail(WindowRef(window.id).missing()));
    return;
  }
  if (!answer) {
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      w->cancel, async_done,
                                      async_data([answer = std::move(answer)](GObject* src, GAsyncResult* res) {
                                        eval_done(src, res, answer);
                                      }));
}

}  // namespace plenfold::fw::gtk

namespace plenfold::fw::gtk {

// A sleeping page keeps its web view (its scripts, settings and handlers stay as made) but
// not its web process; the view gives way to a plain line in the window's own style.
Status GtkBackend::sleep_impl(const WindowEntry& window) {
  Win* w = find(window.id);
  if (!w) return fail(WindowRef(window.id).missing());
  // A window whose first load is still held back for its extension cannot sleep.
  if (w->awaiting_extension) return fail("window " + window.label + " is still starting");
  // The label is built on the first sleep and reused after that. no_show_all keeps later show_all
  // calls from revealing it.
  if (!w->resting) {
    w->resting = gtk_label_new("This page is resting. It comes back when you use the window.");
    gtk_widget_set_no_show_all(w->resting, TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(w->resting), "dim-label");
    gtk_box_pack_start(GTK_BOX(w->box), w->resting, TRUE, TRUE, 0);
  }
  w->sleeping = true;
  gtk_widget_hide(GTK_WIDGET(w->view));
  gtk_widget_show(w->resting);
  // current_url_impl reports about:blank while the window sleeps. The failed address is forgotten,
  // so a reload after waking does not return to it.
  w->committed = "about:blank";
  w->failed.clear();
  w->failed_page_loading = false;
  // This counts the web-process terminations asked for here, one for each sleep.
  ++w->sleeps_stopping;
  webkit_web_view_terminate_web_process(w->view);
  trace("window " + window.label + " web process stopped");
  return {};
}

// Starts a new web process the way a new window does, then loads `url` (judged like any load).
Status GtkBackend::wake_impl(const WindowEntry& window, const std::string& url) {
  Win* w = find(window.id);
  if (!w) return fail(WindowRef(window.id).missing());
  w->sleeping = false;
  if (w->resting) gtk_widget_hide(w->resting);
  gtk_widget_show(GTK_WIDGET(w->view));
  // With a policy, waking repeats the two-step start of create_window_impl. When the extension is
  // missing, the view is shown but nothing is loaded into it.
  if (w->has_policy && !w->extension_missing) {
    w->awaiting_extension = true;
    w->waiting_url = url;
    webkit_web_view_load_html(w->view, "", kStartingAddress);
  } else if (!w->extension_missing) {
    webkit_web_view_load_uri(w->view, url.c_str());
  }
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return {};
}

bool GtkBackend::playing_audio_impl(const WindowEntry& window) {
  Win* w = find(window.id);
  return w && webkit_web_view_is_playing_audio(w->view);
}

}  // namespace plenfold::fw::gtk
