// The signals of a window and its webview, mapped onto the interface's events and hooks.
#include "gtk_web_common.hpp"
#include "gtk_window.hpp"
#include "plenfold/framework/navigation.hpp"

namespace plenfold::fw::gtk {

namespace {

using Win = GtkBackend::Win;

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->backend->close_requested(w->id);
  return TRUE;  // the window is destroyed by the backend, or kept
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->gone = true;
  w->backend->trace("window " + w->label + " destroyed");
  w->backend->widget_destroyed(w->id);
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->backend->window_focused(w->id, e->in != 0);
  return FALSE;
}

// Reports the window's place when it changed. A maximised or full-screen window keeps the
// position and size it had before, so that restoring it goes back there.
void report_place(Win* w) {
  WindowPlace p = w->place;
  p.maximized = w->maximized;
  if (!w->maximized && !w->fullscreen) {
    gtk_window_get_position(GTK_WINDOW(w->window), &p.x, &p.y);
    gtk_window_get_size(GTK_WINDOW(w->window), &p.width, &p.height);
  }
  if (p == w->place || p.width <= 0 || p.height <= 0) return;
  w->place = p;
  w->backend->place_changed(w->id, p);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* w = static_cast<Win*>(data);
  if (e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    w->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  if (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    w->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    report_place(w);
  }
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  report_place(static_cast<Win*>(data));
  return FALSE;
}

// Ctrl with the wheel zooms the page instead of scrolling it.
gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
  if (!(e->state & GDK_CONTROL_MASK)) return FALSE;
  auto* w = static_cast<Win*>(data);
  int direction = 0;
  if (e->direction == GDK_SCROLL_UP) direction = 1;
  if (e->direction == GDK_SCROLL_DOWN) direction = -1;
  if (e->direction == GDK_SCROLL_SMOOTH) direction = e->delta_y < 0 ? 1 : e->delta_y > 0 ? -1 : 0;
  if (direction != 0) w->backend->zoom_gesture(w->id, direction);
  return TRUE;
}

// The find bar: typing finds in the page, Enter the next match, Shift+Enter the one before,
// Escape closes it and gives the page the keyboard again.
constexpr guint kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

void on_find_changed(GtkSearchEntry* entry, gpointer data) {
  auto* w = static_cast<Win*>(data);
  WebKitFindController* fc = webkit_web_view_get_find_controller(w->view);
  const std::string text = text_of(gtk_entry_get_text(GTK_ENTRY(entry)));
  if (text.empty()) {
    webkit_find_controller_search_finish(fc);
    return;
  }
  webkit_find_controller_search(fc, text.c_str(), kFindOptions, G_MAXUINT);
}

gboolean on_find_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* w = static_cast<Win*>(data);
  WebKitFindController* fc = webkit_web_view_get_find_controller(w->view);
  if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter) {
    if (e->state & GDK_SHIFT_MASK) {
      webkit_find_controller_search_previous(fc);
    } else {
      webkit_find_controller_search_next(fc);
    }
    return TRUE;
  }
  if (e->keyval == GDK_KEY_Escape) {
    webkit_find_controller_search_finish(fc);
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(w->find_bar), FALSE);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    w->backend->trace("window " + w->label + " find bar closed");
    return TRUE;
  }
  return FALSE;
}

void on_found(WebKitFindController* fc, guint count, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->backend->trace("window " + w->label + " found " + std::to_string(count) + " of " +
                    text_of(webkit_find_controller_get_search_text(fc)));
  gtk_style_context_remove_class(gtk_widget_get_style_context(w->find_entry), "error");
}

void on_not_found(WebKitFindController* fc, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->backend->trace("window " + w->label + " found none of " + text_of(webkit_find_controller_get_search_text(fc)));
  gtk_style_context_add_class(gtk_widget_get_style_context(w->find_entry), "error");
}

void on_map(GtkWidget*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->backend->trace("window " + w->label + " shown");
}

void on_unmap(GtkWidget*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->backend->trace("window " + w->label + " hidden");
}

void on_title(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  if (!w->backend->tracing()) return;
  w->backend->trace("window " + w->label + " title: " + text_of(webkit_web_view_get_title(w->view)));
}

bool judge(Win* w, const std::string& url);

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Win*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    w->judged = w->refused = false;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->progress), 0.1);
    gtk_widget_show(w->progress);
    w->backend->trace("window " + w->label + " loading");
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    const std::string uri = text_of(webkit_web_view_get_uri(view));
    if (w->has_policy && uri == kStartingAddress) {
      // The page stepped back onto the starting page: its history begins after it.
      if (!w->awaiting_extension && !w->extension_missing && webkit_web_view_can_go_forward(view)) {
        webkit_web_view_go_forward(view);
      }
      return;
    }
    // A page that had no response to judge it (about:blank, a page from the back-forward
    // cache) is judged as it commits; nothing was sent for it, and a refused one is left.
    if (w->has_policy && !w->judged && !judge(w, uri)) {
      webkit_web_view_stop_loading(view);
      if (webkit_web_view_can_go_back(view)) {
        webkit_web_view_go_back(view);
      } else {
        webkit_web_view_load_alternate_html(view, refused_page_html().c_str(), kStartingAddress, nullptr);
      }
      return;
    }
    w->committed = uri;
    // Any other page that commits replaces the stand-in page of a failed load.
    if (w->failed_page_loading) {
      w->failed_page_loading = false;
    } else {
      w->failed.clear();
    }
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    gtk_widget_hide(w->progress);
    if (w->awaiting_extension) {
      w->backend->extension_silent(*w);
      return;
    }
    if (!w->failed.empty() && !w->failed_page_loading) w->backend->trace("window " + w->label + " failed-load page shown");
    w->backend->trace("window " + w->label + " loaded " + text_of(webkit_web_view_get_uri(view)));
  }
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* w = static_cast<Win*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), webext::kReadyMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  // Only an extension started with this run's nonce judges by this run's policies.
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(webext::kReadyType)) &&
      w->backend->navigation().nonce() == g_variant_get_string(params, nullptr)) {
    w->backend->extension_reported(*w);
  }
  return TRUE;
}

void on_load_progress(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  const double done = webkit_web_view_get_estimated_load_progress(w->view);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->progress), done < 0.1 ? 0.1 : done);
}

// What went wrong, in the words the stand-in page uses.
LoadFailure failure_of(const GError* error) {
  if (!error) return LoadFailure::kNoAnswer;
  if (error->domain == G_TLS_ERROR || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL)) {
    return LoadFailure::kRefused;
  }
  if (error->domain == G_RESOLVER_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PROXY_FAILED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PROXY_NOT_ALLOWED)) {
    return LoadFailure::kOffline;
  }
  // The network is there but nothing answers the proxy: as far as the person can tell, the
  // computer is offline.
  if (!g_network_monitor_get_network_available(g_network_monitor_get_default())) return LoadFailure::kOffline;
  const std::string message = error->message ? error->message : "";
  if (message.find("proxy") != std::string::npos) return LoadFailure::kOffline;
  return LoadFailure::kNoAnswer;
}

// Shows the window's stand-in page for a failed load of `uri`; false when the window has none.
bool show_failed_page(Win* w, const std::string& uri, const GError* error) {
  const LoadFailure why = failure_of(error);
  auto page = w->backend->load_failed(w->id, uri, why);
  w->backend->trace("window " + w->label + " load failed (" + load_failure_name(why) + "): " + uri + ": " +
                    (error && error->message ? error->message : ""));
  if (!page) return false;
  w->failed = uri;
  w->failed_page_loading = true;
  webkit_web_view_load_alternate_html(w->view, page->c_str(), uri.c_str(), nullptr);
  return true;
}

// Which loads reach the navigation hook.
//
// The hook judges the window's own page, never what its iframes load. WebKitGTK's
// decide-policy gives no main-frame flag for a navigation action, and at that point an iframe's
// navigation looks exactly like the page's own. What it does mark is the response:
// webkit_response_policy_decision_is_main_frame_main_resource() is true only for the main
// frame's document. So a main-frame load is judged when its response arrives (after any
// redirects, so the hook sees the address that would be shown), and an ignored response
// keeps the current page. A main-frame load that never gets a response — an address WebKit
// cannot show (mailto:, the program's own link scheme, any other scheme) or a network failure —
// is judged in load-failed, which WebKit emits for the main frame only. A flag per window,
// cleared when a main-frame load starts, makes sure each load is judged once. The cost: the
// request of a load that the hook refuses has already been sent when it is refused.
//
// A window with a navigation policy is decided earlier, in the web process, before each
// request and redirect hop leaves (see gtk_navigation.hpp); what reaches this point has
// passed there, and is judged here again by the same policy only as a second line.
bool judge(Win* w, const std::string& url) {
  w->judged = true;
  w->refused = !w->backend->judge_navigation(w->id, url);
  return !w->refused;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Win*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const std::string url = text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
      webkit_policy_decision_ignore(d);
      w->backend->new_window_requested(w->id, url);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Only the web-process extension diverts loads there; a page never goes there itself.
      WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const std::string uri = text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
      if (webext::is_verdict_address(uri)) {
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
      // Until the extension has reported in, only the starting page loads; without it, nothing.
      if (w->extension_missing || (w->awaiting_extension && uri != kStartingAddress)) {
        w->backend->trace("window " + w->label + " not loaded, no navigation extension: " + uri);
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
      return FALSE;  // judged at the response or the failure (see judge)
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
      const std::string url = text_of(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r)));
      if (judge(w, url)) return FALSE;  // WebKit's own handling: show, or download
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // Diverted by the web-process extension: nothing was sent; the hook hears of the address.
  if (auto d = w->backend->navigation().diverted(uri)) {
    w->backend->trace("window " + w->label + " " + std::string(navigation_verdict_name(d->verdict)) + ": " + d->original);
    (void)judge(w, d->original);
    w->judged = w->refused = true;
    return TRUE;
  }
  if (webext::is_verdict_address(text_of(uri))) return TRUE;
  if (w->judged && w->refused) return TRUE;  // refused: keep the page, no error page
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  if (!w->judged && !judge(w, text_of(uri))) return TRUE;  // refused: stay on the current page quietly
  return show_failed_page(w, text_of(uri), error) ? TRUE : FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* a, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->backend->new_window_requested(w->id, text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a))));
  return nullptr;  // the framework never opens a window for the page
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* r, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // WebKit gives no origin with the request: the page asking is the page the view shows now.
  const std::string traced = w->backend->tracing() ? "window " + w->label + " permission" : std::string();
  w->backend->offer_permission(w->id, permission_handle(r, text_of(webkit_web_view_get_uri(view)), traced));
  return TRUE;
}

// The page's alert, confirm and prompt (and the question before leaving a page): a dialog of
// the shell's own, attached to the window and titled with the app's name, never with the
// page's address. Where a choice is asked, the default is the one that changes nothing.
struct ScriptDialogState {
  WebKitScriptDialog* dialog = nullptr;  // a reference, dropped when the dialog goes
  GtkWidget* entry = nullptr;            // prompt only
  bool answered = false;
};

void script_dialog_response(GtkDialog* d, gint response, gpointer data) {
  auto* s = static_cast<ScriptDialogState*>(data);
  if (!s->answered) {
    s->answered = true;
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(s->dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(s->dialog, ok);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Cancel leaves the text unset: the page's prompt() answers null.
        if (ok) webkit_script_dialog_prompt_set_text(s->dialog, gtk_entry_get_text(GTK_ENTRY(s->entry)));
        break;
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    webkit_script_dialog_close(s->dialog);
  }
  gtk_widget_destroy(GTK_WIDGET(d));
}

void script_dialog_gone(GtkWidget*, gpointer data) {
  auto* s = static_cast<ScriptDialogState*>(data);
  if (!s->answered) webkit_script_dialog_close(s->dialog);
  webkit_script_dialog_unref(s->dialog);
  delete s;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* w = static_cast<Win*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const std::string title = w->name.empty() ? w->backend->app().name : w->name;
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(w->window),
                                        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                        GTK_BUTTONS_NONE, "%s", text_of(webkit_script_dialog_get_message(dialog)).c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  auto* s = new ScriptDialogState{webkit_script_dialog_ref(dialog), nullptr, false};
  const char* kind = "alert";
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      gtk_dialog_add_button(GTK_DIALOG(d), "_OK", GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      kind = "confirm";
      gtk_dialog_add_button(GTK_DIALOG(d), "_Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), "_OK", GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      kind = "leave";
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", "Changes you made may not be kept.");
      gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(d), "Leave this page?");
      gtk_dialog_add_button(GTK_DIALOG(d), "_Stay", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), "_Leave", GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      kind = "prompt";
      s->entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(s->entry), text_of(webkit_script_dialog_prompt_get_default_text(dialog)).c_str());
      gtk_entry_set_activates_default(GTK_ENTRY(s->entry), TRUE);
      gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), s->entry, FALSE, FALSE, 0);
      gtk_widget_show(s->entry);
      gtk_dialog_add_button(GTK_DIALOG(d), "_Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), "_OK", GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
      break;
    }
  }
  g_signal_connect(d, "response", G_CALLBACK(script_dialog_response), s);
  g_signal_connect(d, "destroy", G_CALLBACK(script_dialog_gone), s);
  gtk_window_present(GTK_WINDOW(d));
  w->backend->trace_dialog(w, std::string("script dialog shown: ") + kind + ": " + title);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // Stopped on purpose: the page was put to sleep (the signal may come after it woke again).
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && w->sleeps_stopping > 0) {
    --w->sleeps_stopping;
    return;
  }
  if (w->sleeping) return;
  WebProcessFailure f = WebProcessFailure::kOther;
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) f = WebProcessFailure::kCrashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) f = WebProcessFailure::kExceededMemoryLimit;
  w->backend->trace("window " + w->label + " web process ended");
  w->backend->web_process_failed(w->id, f);
}

}  // namespace

GtkWidget* make_find_bar(Win& w) {
  w.find_bar = gtk_search_bar_new();
  w.find_entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(w.find_entry), "Find in page");
  gtk_entry_set_width_chars(GTK_ENTRY(w.find_entry), 32);
  gtk_container_add(GTK_CONTAINER(w.find_bar), w.find_entry);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(w.find_bar), GTK_ENTRY(w.find_entry));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(w.find_bar), TRUE);
  g_signal_connect(w.find_entry, "search-changed", G_CALLBACK(on_find_changed), &w);
  g_signal_connect(w.find_entry, "key-press-event", G_CALLBACK(on_find_key), &w);
  WebKitFindController* fc = webkit_web_view_get_find_controller(w.view);
  g_signal_connect(fc, "found-text", G_CALLBACK(on_found), &w);
  g_signal_connect(fc, "failed-to-find-text", G_CALLBACK(on_not_found), &w);
  return w.find_bar;
}

void connect_window(Win& w) {
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(w.view, "scroll-event", G_CALLBACK(on_scroll), &w);
  g_signal_connect(w.window, "map", G_CALLBACK(on_map), &w);
  g_signal_connect(w.window, "unmap", G_CALLBACK(on_unmap), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission), &w);
  g_signal_connect(w.view, "script-dialog", G_CALLBACK(on_script_dialog), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(w.view, "notify::title", G_CALLBACK(on_title), &w);
  g_signal_connect(w.view, "user-message-received", G_CALLBACK(on_user_message), &w);
  g_signal_connect(w.view, "notify::estimated-load-progress", G_CALLBACK(on_load_progress), &w);
}

void detach_window(Win& w) {
  w.backend->navigation().forget(w.view);
  g_cancellable_cancel(w.cancel);
  g_signal_handlers_disconnect_by_data(w.window, &w);
  g_signal_handlers_disconnect_by_data(w.view, &w);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(w.view), &w);
  if (w.find_entry) g_signal_handlers_disconnect_by_data(w.find_entry, &w);
}

}  // namespace plenfold::fw::gtk
