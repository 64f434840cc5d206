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

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* w = static_cast<Win*>(data);
  if (e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    w->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return FALSE;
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
  if (event == WEBKIT_LOAD_STARTED) w->judged = w->refused = false;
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
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    if (w->awaiting_extension) {
      w->backend->extension_silent(*w);
      return;
    }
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
  if (w->judged) return w->refused ? TRUE : FALSE;  // refused: keep the page, no error page
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  if (!judge(w, text_of(uri))) return TRUE;  // refused: stay on the current page quietly
  return FALSE;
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

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Win*>(data);
  WebProcessFailure f = WebProcessFailure::kOther;
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) f = WebProcessFailure::kCrashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) f = WebProcessFailure::kExceededMemoryLimit;
  w->backend->trace("window " + w->label + " web process ended");
  w->backend->web_process_failed(w->id, f);
}

}  // namespace

void connect_window(Win& w) {
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
  g_signal_connect(w.window, "map", G_CALLBACK(on_map), &w);
  g_signal_connect(w.window, "unmap", G_CALLBACK(on_unmap), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(w.view, "notify::title", G_CALLBACK(on_title), &w);
  g_signal_connect(w.view, "user-message-received", G_CALLBACK(on_user_message), &w);
}

void detach_window(Win& w) {
  w.backend->navigation().forget(w.view);
  g_cancellable_cancel(w.cancel);
  g_signal_handlers_disconnect_by_data(w.window, &w);
  g_signal_handlers_disconnect_by_data(w.view, &w);
}

}  // namespace plenfold::fw::gtk
