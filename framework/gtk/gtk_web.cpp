// Windows and webviews of the GTK backend: the web context and its schemes (launcher assets,
// the command channel, the host's schemes), window creation and operations, the webview's
// hooks, scripts, downloads, permission requests and browsing data.
#include <cstdio>
#include <cstring>

#include "core/files.hpp"
#include "gtk_window.hpp"
#include "helpers.hpp"
#include "http/web_routing.hpp"
#include "plenfold/framework/navigation.hpp"
#include "x11.hpp"

namespace plenfold::fw::gtk {

namespace {

constexpr const char* kAssetScheme = "pf-asset";
constexpr const char* kIpcScheme = "ipc";
// 8 << 20 is 8,388,608 bytes, the largest body body_of accepts.
constexpr std::size_t kMaxRequestBody = 8u << 20;

// This is ASCII case-insensitive equality: lengths are compared first, then each byte through
// tolower, so "content-type" equals "Content-Type" and "Content-Typ" does not.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A null C string from WebKit or libsoup becomes an empty string, so callers can compare and
// concatenate without null checks.
std::string text_of(const char* s) { return s ? std::string(s) : std::string(); }

Headers headers_of(WebKitURISchemeRequest* r) {
  // Every header pair is copied in arrival order; a repeated name stays as separate entries.
  Headers out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(r);
  // No header object gives an empty list.
  if (!h) return out;
  SoupMessageHeadersIter it;
  const char* name = nullptr;
  const char* value = nullptr;
  soup_message_headers_iter_init(&it, h);
  while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(text_of(name), text_of(value));
  return out;
}

// The request body, at most kMaxRequestBody bytes; nothing when it is larger.
std::optional<std::string> body_of(WebKitURISchemeRequest* r) {
  GInputStream* s = webkit_uri_scheme_request_get_http_body(r);
  // A request without a body stream has an empty body, which is not the same as a body that is too
  // large.
  if (!s) return std::string();
  std::string out;
  char buf[16384];
  bool too_big = false;
  for (;;) {
    // Reads block without a cancellable; end of stream (0) and a read error (negative) both stop
    // the loop, and an error leaves the bytes already read.
    const gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    // The check comes before appending, so out stays within the cap: 8,388,600 bytes held plus a
    // 16,384-byte chunk is over, and the rest is left unread.
    if (out.size() + static_cast<std::size_t>(n) > kMaxRequestBody) {
      too_big = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  // The stream is released on both paths before the result is returned.
  g_object_unref(s);
  if (too_big) return std::nullopt;
  return out;
}

void finish(WebKitURISchemeRequest* r, int status, const Headers& headers, const std::string& body) {
  // The body is copied into a GBytes and wrapped in a memory stream that holds its own reference,
  // so the local bytes reference can go at once.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  // Statuses outside 100–999, such as 0, -1 or 1000, are sent as 500.
  webkit_uri_scheme_response_set_status(resp, status >= 100 && status <= 999 ? static_cast<guint>(status) : 500u,
                                        nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) {
    // Content-Type, in any case, is also set as the response's content type and is still sent
    // among the headers.
    if (iequals(k, "Content-Type")) webkit_uri_scheme_response_set_content_type(resp, v.c_str());
    soup_message_headers_append(h, k.c_str(), v.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resp, h);
  // Hands the response to WebKit; the local response and stream references are released
  // afterwards.
  webkit_uri_scheme_request_finish_with_response(r, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// A scheme request waiting for its answer, which may come from any thread, once. Dropping the
// last reference without an answer sends `unanswered`.
class PendingRequest {
 public:
  PendingRequest(WebKitURISchemeRequest* r, SchemeResponse unanswered)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), unanswered_(std::move(unanswered)) {}
  ~PendingRequest() {
    WebKitURISchemeRequest* r = request_;
    std::optional<SchemeResponse> last;
    // Whichever of answer() and the destructor first flips answered_ does the sending; the
    // fallback goes out only when no answer came.
    if (!answered_.exchange(true)) last = std::move(unanswered_);
    // Posted to the main thread, where the WebKit request is finished and its reference dropped,
    // whatever thread released the last PendingRequest.
    post_to_main([r, last = std::move(last)] {
      if (last) finish(r, last->status, last->headers, last->body);
      g_object_unref(r);
    });
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  void answer(SchemeResponse response) {
    // Only the first answer counts; later ones return here.
    if (answered_.exchange(true)) return;
    // An extra reference belongs to the posted task, so the request stays alive until that task
    // has finished it, whatever the destructor's task does.
    auto* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    post_to_main([r, response = std::move(response)] {
      finish(r, response.status, response.headers, response.body);
      g_object_unref(r);
    });
  }

 private:
  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
  SchemeResponse unanswered_;
};

// WebKit's C callbacks pass the GtkBackend registered as user data.
void on_asset_request(WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkBackend*>(self)->handle_asset(r); }
void on_ipc_request(WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkBackend*>(self)->handle_ipc(r); }
void on_scheme_request(WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkBackend*>(self)->handle_scheme(r); }

void on_download_started(WebKitWebContext*, WebKitDownload* d, gpointer self) {
  static_cast<GtkBackend*>(self)->download_started(d);
}

std::optional<std::string_view> as_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// --- window and webview signals ------------------------------------------------------------

using Win = GtkBackend::Win;

// Returning TRUE stops GTK from destroying the window; close_requested decides whether it closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // The label is copied first because the backend may free w while handling the request.
  const std::string label = w->label;
  w->backend->close_requested(label);
  return TRUE;  // the window is destroyed by the backend, or kept
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // gone is set before the backend hears, so it knows the widget is already being destroyed.
  w->gone = true;
  // Copied because destroy_window may free w.
  const std::string label = w->label;
  w->backend->destroy_window(label);
}

// Connected to both focus-in and focus-out; e->in tells which. Returning FALSE lets GTK's own
// focus handling run.
gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  auto* w = static_cast<Win*>(data);
  Event ev{Event::Kind::Focused};
  ev.label = w->label;
  ev.focused = e->in != 0;
  w->backend->emit(ev);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // Only a change of the fullscreen bit updates the flag; other state changes such as maximizing
  // leave it.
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
  // The title is read only when tracing is on.
  if (!w->backend->tracing()) return;
  w->backend->trace("window " + w->label + " title: " + text_of(webkit_web_view_get_title(w->view)));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // Both flags clear at the start of each load, so judge runs once per load, at the response or at
  // the failure.
  if (event == WEBKIT_LOAD_STARTED) w->judged = w->refused = false;
  if (event == WEBKIT_LOAD_FINISHED) w->backend->trace("window " + w->label + " loaded " + text_of(webkit_web_view_get_uri(view)));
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
  // judged is set first, so on_load_failed for the same load sees the verdict instead of judging
  // again.
  w->judged = true;
  // allow_top_level decides with the window's own parameters; refused is kept for on_load_failed.
  w->refused = !allow_top_level(w->params, url);
  return !w->refused;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Win*>(data);
  switch (type) {
    // A page's request for a new window is refused in the view in every case; the address goes to
    // on_new_window when one is set.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const std::string url = text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
      webkit_policy_decision_ignore(d);
      if (w->params.on_new_window) w->params.on_new_window(url);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Only the web-process extension diverts loads there; a page never goes there itself.
      WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      // The extension's verdict addresses are stopped here so they do not load.
      if (webext::is_verdict_address(text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a))))) {
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
      return FALSE;  // judged at the response or the failure (see judge)
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
      // Subresources and iframe documents pass untouched; only the main frame's document is
      // judged.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
      const std::string url = text_of(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r)));
      if (judge(w, url)) return FALSE;  // WebKit's own handling: show, or download
      // Ignoring the response keeps the current page.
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
    // Marked judged and refused so any other failure of this load stays quiet.
    w->judged = w->refused = true;
    if (w->params.on_navigation) (void)w->params.on_navigation(d->original);
    return TRUE;
  }
  // A verdict address that failed without a diversion record is still kept from showing an error
  // page.
  if (webext::is_verdict_address(text_of(uri))) return TRUE;
  if (w->judged) return w->refused ? TRUE : FALSE;  // refused: keep the page, no error page
  // Cancellations and loads interrupted by a policy decision are not treated as navigations to
  // judge; WebKit's default handling runs.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  // A load that failed before any response (mailto:, an unknown scheme, a network error) is judged
  // now; an allowed one falls through to WebKit's error page.
  if (!judge(w, text_of(uri))) return TRUE;  // refused: stay on the current page quietly
  return FALSE;
}

// Reached for window.open and for links that target another window; the address goes to
// on_new_window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* a, gpointer data) {
  auto* w = static_cast<Win*>(data);
  const std::string url = text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
  if (w->params.on_new_window) w->params.on_new_window(url);
  return nullptr;  // the framework never opens a window for the page
}

class GtkPermission final : public PermissionRequest {
 public:
  GtkPermission(WebKitPermissionRequest* r, PermissionKind kind, std::string url)
      : request_(WEBKIT_PERMISSION_REQUEST(g_object_ref(r))), kind_(kind), url_(std::move(url)) {}
  ~GtkPermission() override {
    WebKitPermissionRequest* r = request_;
    // A request still unanswered when its last owner goes is denied.
    const bool open = !answered_.exchange(true);
    // WebKit is called on the main thread, since allow or deny may come from any thread.
    post_to_main([r, open] {
      if (open) webkit_permission_request_deny(r);
      g_object_unref(r);
    });
  }
  PermissionKind kind() const override { return kind_; }
  const std::string& url() const override { return url_; }
  void allow() override { answer(true); }
  void deny() override { answer(false); }

 private:
  void answer(bool allow) {
    // The first answer wins; later allow or deny calls do nothing.
    if (answered_.exchange(true)) return;
    // An extra reference for the posted task, released once WebKit has been told.
    auto* r = WEBKIT_PERMISSION_REQUEST(g_object_ref(request_));
    post_to_main([r, allow] {
      if (allow) {
        webkit_permission_request_allow(r);
      } else {
        webkit_permission_request_deny(r);
      }
      g_object_unref(r);
    });
  }

  WebKitPermissionRequest* request_;
  PermissionKind kind_;
  std::string url_;
  std::atomic<bool> answered_{false};
};

PermissionKind kind_of(WebKitPermissionRequest* r) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) {
    auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
    // Screen capture is checked first, so a display request gets its own kind whatever devices it
    // names.
    if (webkit_user_media_permission_is_for_display_device(m)) return PermissionKind::DisplayCapture;
    const bool audio = webkit_user_media_permission_is_for_audio_device(m);
    const bool video = webkit_user_media_permission_is_for_video_device(m);
    // Both devices give the combined kind; a request for audio alone is Microphone, and one for
    // neither is Other.
    if (audio && video) return PermissionKind::CameraAndMicrophone;
    if (video) return PermissionKind::Camera;
    if (audio) return PermissionKind::Microphone;
    return PermissionKind::Other;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(r)) return PermissionKind::Geolocation;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r)) return PermissionKind::Notifications;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(r)) return PermissionKind::ClipboardRead;
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(r)) return PermissionKind::DeviceInfo;
  return PermissionKind::Other;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* r, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // Without a hook every request is denied at once; TRUE tells WebKit the request is handled.
  if (!w->params.on_permission) {
    webkit_permission_request_deny(r);
    return TRUE;
  }
  // WebKit gives no origin with the request: the page asking is the page the view shows now.
  auto p = std::make_shared<GtkPermission>(r, kind_of(r), text_of(webkit_web_view_get_uri(view)));
  // The hook owns the shared request; when its last copy goes unanswered, the destructor denies
  // it.
  w->params.on_permission(std::move(p));
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // Any reason other than a crash or the memory limit is reported as Other.
  WebProcessFailure f = WebProcessFailure::Other;
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) f = WebProcessFailure::Crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) f = WebProcessFailure::ExceededMemoryLimit;
  w->backend->trace("window " + w->label + " web process ended");
  if (w->params.on_web_process_failed) w->params.on_web_process_failed(f);
}

void connect_window(Win& w) {
  // Each handler gets &w, so the Win must keep its address while connected; detach_window
  // disconnects them by the same pointer.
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
}

// --- script answers -------------------------------------------------------------------------------

struct EvalAnswer {
  // A heap box that carries the callback through WebKit's C async call; on_eval_done takes it
  // back.
  std::function<void(Result<std::string>)> answer;
};

void on_eval_done(GObject* source, GAsyncResult* res, gpointer data) {
  // Owned from here, so it is freed on every return.
  std::unique_ptr<EvalAnswer> ctx(static_cast<EvalAnswer*>(data));
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (!v) {
    std::string msg = err ? err->message : "the script failed";
    // Cancellation comes from the window's cancellable, which detach_window cancels, and is
    // reported as the window closing.
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) msg = "the window was closed";
    g_clear_error(&err);
    if (ctx->answer) ctx->answer(fail(msg));
    return;
  }
  // Serialised without indentation; the text is freed below on every path.
  gchar* text = jsc_value_to_json(v, 0);
  // Starts as "null", the answer for values JSON cannot write, unless an exception found below
  // replaces it.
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
  g_free(text);
  g_object_unref(v);
  if (ctx->answer) ctx->answer(std::move(out));
}

// --- downloads, cookies ------------------------------------------------------------------------------

Cookie cookie_of(SoupCookie* c) {
  Cookie out;
  out.name = text_of(soup_cookie_get_name(c));
  out.value = text_of(soup_cookie_get_value(c));
  out.domain = text_of(soup_cookie_get_domain(c));
  out.path = text_of(soup_cookie_get_path(c));
  out.secure = soup_cookie_get_secure(c);
  out.http_only = soup_cookie_get_http_only(c);
  // Only a cookie with an expiry gets expires_unix_s; a session cookie leaves it empty.
  if (GDateTime* e = soup_cookie_get_expires(c)) out.expires_unix_s = g_date_time_to_unix(e);
  return out;
}

// State of one asynchronous cookie or data call: done serves calls that give a Status and listed
// serves listings, while host, pending and error serve delete_cookies' count of outstanding
// deletions.
struct CookieOp {
  GtkBackend* backend = nullptr;
  std::function<void(Status)> done;
  std::function<void(Result<std::vector<Cookie>>)> listed;
  std::string host;
  int pending = 0;
  std::optional<std::string> error;
};

// Takes over err: its message, or fallback when it is null, is returned, and the error is freed.
std::string error_text(GError* err, const char* fallback) {
  std::string out = err ? err->message : fallback;
  g_clear_error(&err);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

class GtkDownload final : public Download, public std::enable_shared_from_this<GtkDownload> {
 public:
  GtkDownload(WebKitDownload* d, DownloadHook hook)
      : download_(WEBKIT_DOWNLOAD(g_object_ref(d))),
        hook_(std::move(hook)),
        url_(text_of(webkit_uri_request_get_uri(webkit_download_get_request(d)))) {}
  ~GtkDownload() override {
    WebKitDownload* d = download_;
    // The reference is dropped on the main thread, whichever thread lets the last owner go.
    post_to_main([d] { g_object_unref(d); });
  }
  const std::string& url() const override { return url_; }
  const std::string& suggested_name() const override { return suggested_; }
  void save_to(const std::filesystem::path& destination) override {
    // The shared self keeps the download object alive until the posted task runs.
    auto self = shared_from_this();
    post_to_main([self, destination] {
      // Once the download has ended, a destination given later is ignored.
      if (self->over_) return;
      // Overwrite is allowed, so a file already at the destination is replaced.
      webkit_download_set_allow_overwrite(self->download_, TRUE);
      webkit_download_set_destination(self->download_, destination.c_str());
    });
  }
  void cancel() override {
    auto self = shared_from_this();
    post_to_main([self] {
      // Cancelling after the end does nothing.
      if (!self->over_) webkit_download_cancel(self->download_);
    });
  }
  void on_finished(std::function<void(Status)> done) override {
    std::optional<Status> result;
    {
      // Under mu_, against end(): either the result is already known, or the callback is stored
      // for end() to call.
      std::lock_guard<std::mutex> lk(mu_);
      if (result_) {
        result = *result_;
      } else {
        done_ = std::move(done);
        return;
      }
    }
    // With the result known, the callback is posted to the main thread rather than run in the
    // caller.
    post_to_main([done = std::move(done), result = std::move(*result)] {
      if (done) done(result);
    });
  }

  // Main thread.
  void decide(const char* suggested) {
    // Stored before the hook runs, so the hook can read suggested_name().
    suggested_ = text_of(suggested);
    // The hook gets a shared reference and answers later with save_to or cancel.
    if (hook_) hook_(shared_from_this());
  }
  void end(Status result) {
    std::function<void(Status)> done;
    {
      std::lock_guard<std::mutex> lk(mu_);
      // The first end wins: when finished follows failed, the second end({}) returns here and the
      // error is kept.
      if (result_) return;
      result_ = result;
      done = std::move(done_);
    }
    // Set on the main thread only; later save_to and cancel tasks check it there.
    over_ = true;
    // Called outside the lock, so the callback may call back into the download.
    if (done) done(std::move(result));
  }

 private:
  WebKitDownload* download_;
  DownloadHook hook_;
  std::string url_;
  std::string suggested_;
  bool over_ = false;  // main thread
  std::mutex mu_;
  std::optional<Status> result_;
  std::function<void(Status)> done_;
};

namespace {

gboolean on_decide_destination(WebKitDownload* d, gchar* suggested, gpointer self) {
  // A download not in the map is cancelled.
  auto g = static_cast<GtkBackend*>(self)->download_of(d);
  if (!g) {
    webkit_download_cancel(d);
    return TRUE;
  }
  g->decide(suggested);
  return TRUE;  // the hook answers later with save_to or cancel
}

void on_download_failed(WebKitDownload* d, GError* error, gpointer self) {
  if (auto g = static_cast<GtkBackend*>(self)->download_of(d)) {
    // Only records the error; the entry stays until finished, which removes it.
    g->end(fail(error ? std::string(error->message) : std::string("the download failed")));
  }
}

void on_download_finished(WebKitDownload* d, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  // Success is recorded (ignored when a failure came first) and the entry is removed.
  if (auto g = b->download_of(d)) g->end({});
  b->download_ended(d);
}

}  // namespace

void GtkBackend::download_started(WebKitDownload* d) {
  // Only a program window with an on_download hook keeps its downloads; any other download is
  // cancelled at once.
  Win* w = find_view(webkit_download_get_web_view(d));
  DownloadHook hook = w ? w->params.on_download : nullptr;
  if (!hook) {
    webkit_download_cancel(d);
    return;
  }
  // The map owns the GtkDownload while WebKit runs the download; the handlers below find it
  // through the WebKit object.
  downloads_[d] = std::make_shared<GtkDownload>(d, std::move(hook));
  g_signal_connect(d, "decide-destination", G_CALLBACK(on_decide_destination), this);
  g_signal_connect(d, "failed", G_CALLBACK(on_download_failed), this);
  g_signal_connect(d, "finished", G_CALLBACK(on_download_finished), this);
}

std::shared_ptr<GtkDownload> GtkBackend::download_of(WebKitDownload* d) {
  auto it = downloads_.find(d);
  // Null for a download that is not tracked.
  return it == downloads_.end() ? nullptr : it->second;
}

void GtkBackend::download_ended(WebKitDownload* d) {
  // The handlers are disconnected before the entry is erased; the GtkDownload may live on where
  // the hook kept it.
  g_signal_handlers_disconnect_by_data(d, this);
  downloads_.erase(d);
}

void detach_window(GtkBackend::Win& w) {
  // Navigation forgets the view, pending script evaluations are cancelled (their answers report
  // the window closed), and then every handler with &w as data is disconnected, so none runs on a
  // Win being freed.
  w.backend->navigation().forget(w.view);
  g_cancellable_cancel(w.cancel);
  g_signal_handlers_disconnect_by_data(w.window, &w);
  g_signal_handlers_disconnect_by_data(w.view, &w);
}

GdkPixbuf* pixbuf_from_png(const std::string& png, std::string* error) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  if (!loader) {
    if (error) *error = error_text(err, "no PNG loader");
    return nullptr;
  }
  GdkPixbuf* out = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &err) &&
      gdk_pixbuf_loader_close(loader, &err)) {
    out = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf; the extra reference lets it outlive the loader, and the caller
    // releases it.
    if (out) g_object_ref(out);
  } else {
    // A failed write still closes the loader, with its own error ignored so err keeps the first
    // one.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  // The message reads, for example, "not a PNG image: " followed by the loader's message; err is
  // cleared afterwards.
  if (!out && error) *error = "not a PNG image: " + error_text(err, "no image");
  g_clear_error(&err);
  g_object_unref(loader);
  return out;
}

// --- the web context ------------------------------------------------------------------------------

Status GtkBackend::ensure_web() {
  // The context is made once; later calls succeed at once.
  if (context_) return {};
  if (auto st = ensure_toolkit(); !st) return st;
  WebKitWebsiteDataManager* manager = nullptr;
  std::optional<std::filesystem::path> cookies;
  // A data directory "/d" gives data in "/d/webview", the cache in cache_dir or
  // "/d/webview/cache", and cookies in "/d/webview/cookies.sqlite".
  if (options_.data_dir) {
    const auto base = *options_.data_dir / "webview";
    const auto cache = options_.cache_dir ? *options_.cache_dir : base / "cache";
    if (auto st = ensure_private_dir(base); !st) {
      std::fprintf(stderr, "gtk: the webview data directory is not usable: %s\n", st.error().c_str());
    }
    manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                       base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    cookies = base / "cookies.sqlite";
  } else {
    // Without a data directory, an ephemeral manager keeps nothing on disk.
    manager = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  navigation_.install(context_, options_.trace);
  // Set while this function still holds the manager, before the release below; the context keeps
  // its own reference.
  if (cookies) {
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies->c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // The asset scheme and the command channel are secure and CORS-enabled like the host schemes.
  webkit_web_context_register_uri_scheme(context_, kAssetScheme, on_asset_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  webkit_web_context_register_uri_scheme(context_, kIpcScheme, on_ipc_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
  std::vector<std::string> names;
  {
    // Names are copied under mu_ and registered after it is released, so WebKit is called without
    // the lock held.
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto& [name, handler] : schemes_) names.push_back(name);
  }
  for (const auto& name : names) register_with_webkit(name);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
  if (options_.app.dev_routing) {
    if (auto st = apply_dev_routing(context_, *options_.app.dev_routing); !st) {
      std::fprintf(stderr, "gtk: development routing: %s\n", st.error().c_str());
    }
  }
  return {};
}

void GtkBackend::register_with_webkit(const std::string& scheme) {
  // Each name is handed to WebKit once; webkit_schemes_ records those already registered.
  if (std::find(webkit_schemes_.begin(), webkit_schemes_.end(), scheme) != webkit_schemes_.end()) return;
  webkit_schemes_.push_back(scheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, this, nullptr);
  // Secure and CORS-enabled: an https page may then post to it, and reads the answer when the
  // handler's answer carries Access-Control-Allow-Origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebKitWebsiteDataManager* GtkBackend::data_manager() {
  if (!ensure_web()) return nullptr;
  return webkit_web_context_get_website_data_manager(context_);
}

WebKitCookieManager* GtkBackend::cookie_manager() {
  // Null when the web context cannot be made.
  WebKitWebsiteDataManager* m = data_manager();
  return m ? webkit_website_data_manager_get_cookie_manager(m) : nullptr;
}

// --- scheme requests ------------------------------------------------------------------------------

void GtkBackend::handle_asset(WebKitURISchemeRequest* r) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(r);
  Win* w = find_view(view);
  const Headers headers = headers_of(r);
  const auto origin = header(headers, "Origin");
  const std::string page = view ? text_of(webkit_web_view_get_uri(view)) : std::string();
  // A view that is not a program window, or an origin not allowed for its page, gets an empty 403.
  if (!w || !asset_request_allowed(as_view(origin), page, asset_origin())) {
    finish(r, 403, {}, "");
    return;
  }
  const std::string uri = text_of(webkit_uri_scheme_request_get_uri(r));
  const std::string prefix = asset_origin() + "/";
  const auto path = percent_decode(text_of(webkit_uri_scheme_request_get_path(r)));
  // The address must be the asset origin itself or lie under it, compared without case: for an
  // origin O, "O" and "O/x" pass and "Ox" does not. An undecodable path fails as well, and both
  // failures give 404.
  if (!(iequals(uri, asset_origin()) || (uri.size() >= prefix.size() && iequals(uri.substr(0, prefix.size()), prefix))) ||
      !path) {
    finish(r, 404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found");
    return;
  }
  AssetProvider provider;
  std::string csp;
  {
    // The provider and the policy are copied under mu_, so the provider runs without the lock.
    std::lock_guard<std::mutex> lk(mu_);
    provider = assets_;
    csp = csp_;
  }
  std::optional<Asset> asset;
  try {
    // A provider that throws is reported and treated as a missing asset.
    if (provider) asset = provider(asset_path(*path));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gtk: the asset provider failed: %s\n", e.what());
  }
  if (!asset) {
    finish(r, 404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found");
    return;
  }
  Headers out{{"Content-Type", asset->content_type}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}};
  if (!csp.empty()) out.emplace_back("Content-Security-Policy", csp);
  finish(r, 200, out, asset->bytes);
}

void GtkBackend::handle_ipc(WebKitURISchemeRequest* r) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(r);
  Win* w = find_view(view);
  const Headers headers = headers_of(r);
  const auto origin = header(headers, "Origin");
  const std::string page = view ? text_of(webkit_web_view_get_uri(view)) : std::string();
  // Sender and origin first: a request from anywhere but the window's own page gets nothing it
  // could read (no body, no CORS header).
  if (!w || !origin_matches_page(as_view(origin), page)) {
    trace("ipc refused a request from outside a window's page");
    finish(r, 403, {}, "");
    return;
  }
  const std::string label = w->label;
  // The page's Origin is echoed with Vary: Origin, so that page can read refusals and answers.
  const Headers cors{{"Access-Control-Allow-Origin", *origin}, {"Vary", "Origin"}};
  // Captures by reference and finishes at once; it is used only before the request is handed on.
  auto refuse = [&](int status, const std::string& text) {
    Headers h = cors;
    h.emplace_back("Content-Type", "text/plain; charset=utf-8");
    trace("ipc " + label + " refused: " + text);
    finish(r, status, h, text);
  };
  // The order of checks sets the status: method (405), address (400), the window's permission
  // (403), body size (413), then handler (500).
  if (text_of(webkit_uri_scheme_request_get_http_method(r)) != "POST") {
    refuse(405, "the command channel takes POST requests");
    return;
  }
  const auto command = ipc_command_of(text_of(webkit_uri_scheme_request_get_uri(r)));
  if (!command) {
    refuse(400, "not a command address");
    return;
  }
  // Each window has its own set of commands it may send; a command outside that set is refused
  // with its name.
  if (!w->may_send(*command)) {
    refuse(403, *command + " not allowed on window " + label);
    return;
  }
  auto body = body_of(r);
  if (!body) {
    refuse(413, "the arguments are too large");
    return;
  }
  // An empty body becomes "{}", so the handler gets a JSON object text.
  if (body->empty()) *body = "{}";
  CommandHandler handler;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Copied under mu_ and called without the lock.
    handler = command_handler_;
  }
  if (!handler) {
    refuse(500, "no command handler");
    return;
  }
  Headers text_headers = cors;
  text_headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  // The fallback is a 500 if every copy of reply is dropped uncalled.
  auto pending = std::make_shared<PendingRequest>(r, SchemeResponse{500, text_headers, "the command gave no answer"});
  // Read now because the reply may run later on any thread, and it captures copies only.
  const bool tracing = options_.trace;
  auto reply = [pending, cors, text_headers, tracing, label, name = *command](Result<std::string> result) {
    if (tracing) {
      std::fprintf(stderr, "ipc %s %s %s\n", label.c_str(), name.c_str(),
                   result ? "answered" : ("failed: " + result.error()).c_str());
    }
    // Success is 200 JSON; a command error is 400 plain text.
    if (result) {
      Headers h = cors;
      h.emplace_back("Content-Type", "application/json");
      pending->answer(SchemeResponse{200, std::move(h), std::move(result.value())});
    } else {
      pending->answer(SchemeResponse{400, text_headers, result.error()});
    }
  };
  try {
    // If the handler throws before answering and keeps no copy of reply, the last reference goes
    // and the page gets the 500 fallback.
    handler(CommandCall{label, *command, std::move(*body)}, std::move(reply));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gtk: the command handler failed: %s\n", e.what());
  }
}

void GtkBackend::handle_scheme(WebKitURISchemeRequest* r) {
  const std::string scheme = text_of(webkit_uri_scheme_request_get_scheme(r));
  Win* w = find_view(webkit_uri_scheme_request_get_web_view(r));
  SchemeHandler handler;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The handler is copied under mu_ and called outside it.
    if (auto it = schemes_.find(scheme); it != schemes_.end()) handler = it->second;
  }
  // Requests from a webview that is not one of the program's windows are refused unread.
  if (!w || !handler) {
    // No window gives 403; a window but no handler for the scheme gives 404.
    finish(r, w ? 404 : 403, {}, "");
    return;
  }
  SchemeRequest req;
  req.label = w->label;
  req.method = text_of(webkit_uri_scheme_request_get_http_method(r));
  req.url = text_of(webkit_uri_scheme_request_get_uri(r));
  req.headers = headers_of(r);
  // A body over the limit gets 413 before the handler runs.
  auto body = body_of(r);
  if (!body) {
    finish(r, 413, {}, "");
    return;
  }
  req.body = std::move(*body);
  // An empty 500 goes out if the handler drops its callback unanswered, including when it throws.
  auto pending = std::make_shared<PendingRequest>(r, SchemeResponse{500, {}, ""});
  try {
    handler(req, [pending](SchemeResponse resp) { pending->answer(std::move(resp)); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gtk: the %s scheme handler failed: %s\n", scheme.c_str(), e.what());
  }
}

// --- windows ----------------------------------------------------------------------------------------

Status GtkBackend::create_window_main(WindowParams params) {
  if (auto st = ensure_web(); !st) return st;
  // An empty or taken label fails before anything is created.
  if (params.label.empty()) return fail("a window needs a label");
  if (find(params.label)) return fail("a window labelled " + params.label + " already exists");

  auto w = std::make_unique<Win>();
  w->backend = this;
  w->label = params.label;

  // Each webview has its own content manager, so one window's scripts never reach another.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Scripts are injected at document start in the top frame only, so iframes do not get them.
  auto add_script = [content](const std::string& source) {
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
  };
  // The command channel's client script is added only for windows that declare commands, ahead of
  // the window's own scripts.
  if (!params.commands.empty()) add_script(ipc_client_script());
  for (const auto& s : params.init_scripts) add_script(s);

  WebKitSettings* settings = webkit_settings_new();
  if (params.user_agent) webkit_settings_set_user_agent(settings, params.user_agent->c_str());
  if (options_.dev_tools) webkit_settings_set_enable_developer_extras(settings, TRUE);

  // The view is built on the shared context with this window's content manager and settings; the
  // view holds them, so the local references go below.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, params.title.c_str());
  // A zero or negative size falls back to 800 by 600.
  gtk_window_set_default_size(win, params.size.width > 0 ? params.size.width : 800, params.size.height > 0 ? params.size.height : 600);
  if (params.min_size) {
    GdkGeometry g{};
    g.min_width = params.min_size->width;
    g.min_height = params.min_size->height;
    // Only the minimum size is hinted.
    gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (params.icon_png) {
    std::string error;
    // A bad icon is reported, and the window is made without it.
    if (GdkPixbuf* icon = pixbuf_from_png(*params.icon_png, &error)) {
      gtk_window_set_icon(win, icon);
      g_object_unref(icon);
    } else {
      std::fprintf(stderr, "gtk: the icon of window %s is not used: %s\n", params.label.c_str(), error.c_str());
    }
  }
  // A vertical box holds the menu bar, if any, at the top, with the view filling the rest.
  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), w->box);
  // The accel group is attached even without a menu, so set_menu can swap it.
  w->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(win, w->accel);
  if (params.menu && !params.menu->empty()) {
    w->menubar = build_menu_bar(*params.menu, w->accel);
    gtk_box_pack_start(GTK_BOX(w->box), w->menubar, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
  gtk_widget_show_all(w->box);
  // Connected before the Win is stored; its heap address stays the same when the unique_ptr moves
  // into windows_.
  connect_window(*w);
  if (options_.app.dev_routing) watch_dev_routing(w->view, &*options_.app.dev_routing);

  // params is moved only after its last direct use; the rest reads raw->params.
  w->params = std::move(params);
  Win* raw = w.get();
  windows_[raw->label] = std::move(w);
  {
    std::lock_guard<std::mutex> lk(mu_);
    // labels_ is kept under mu_ for other threads.
    labels_.push_back(raw->label);
  }
  trace("window " + raw->label + " created " + (raw->params.visible ? "visible" : "hidden"));
  if (raw->params.visible) gtk_widget_show(raw->window);
  // The navigation policy is registered before the first load, so that load is already decided by
  // it.
  navigation_.add(raw->view, raw->params.navigation_policy);
  webkit_web_view_load_uri(raw->view, raw->params.url.c_str());
  gtk_widget_grab_focus(GTK_WIDGET(raw->view));
  return {};
}

Status GtkBackend::navigate(const std::string& label, const std::string& url) {
  return window_op(label, [&](Win& w) -> Status {
    webkit_web_view_load_uri(w.view, url.c_str());
    return {};
  });
}

Status GtkBackend::reload(const std::string& label) {
  return window_op(label, [](Win& w) -> Status {
    webkit_web_view_reload(w.view);
    return {};
  });
}

Status GtkBackend::go_back(const std::string& label) {
  return window_op(label, [](Win& w) -> Status {
    // With no history this does nothing and still succeeds.
    if (webkit_web_view_can_go_back(w.view)) webkit_web_view_go_back(w.view);
    return {};
  });
}

Status GtkBackend::go_forward(const std::string& label) {
  return window_op(label, [](Win& w) -> Status {
    if (webkit_web_view_can_go_forward(w.view)) webkit_web_view_go_forward(w.view);
    return {};
  });
}

Result<std::string> GtkBackend::current_url(const std::string& label) {
  // Runs on the main thread and hands the result back; a missing window is an error rather than an
  // empty address.
  return on_main_answer<Result<std::string>>([&]() -> Result<std::string> {
    Win* w = find(label);
    if (!w) return fail("no window labelled " + label);
    return text_of(webkit_web_view_get_uri(w->view));
  });
}

Status GtkBackend::show(const std::string& label) {
  return window_op(label, [](Win& w) -> Status {
    gtk_widget_show(w.window);
    return {};
  });
}

Status GtkBackend::hide(const std::string& label) {
  return window_op(label, [](Win& w) -> Status {
    gtk_widget_hide(w.window);
    return {};
  });
}

Result<bool> GtkBackend::is_visible(const std::string& label) {
  return on_main_answer<Result<bool>>([&]() -> Result<bool> {
    Win* w = find(label);
    if (!w) return fail("no window labelled " + label);
    return static_cast<bool>(gtk_widget_get_visible(w->window));
  });
}

Status GtkBackend::focus(const std::string& label) {
  return window_op(label, [](Win& w) -> Status {
    // A hidden window stays hidden; focusing it succeeds without effect.
    if (!gtk_widget_get_visible(w.window)) return {};
    // A real timestamp lets the window manager's focus-stealing rules see a fresh request.
    gtk_window_present_with_time(GTK_WINDOW(w.window), x11_user_time(gtk_widget_get_window(w.window)));
    // Keyboard focus goes to the view.
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return {};
  });
}

Status GtkBackend::unminimize(const std::string& label) {
  return window_op(label, [](Win& w) -> Status {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return {};
  });
}

Result<bool> GtkBackend::is_fullscreen(const std::string& label) {
  return on_main_answer<Result<bool>>([&]() -> Result<bool> {
    Win* w = find(label);
    if (!w) return fail("no window labelled " + label);
    // The flag follows both requests (set_fullscreen) and the window manager's confirmations
    // (on_window_state).
    return w->fullscreen;
  });
}

Status GtkBackend::set_fullscreen(const std::string& label, bool on) {
  return window_op(label, [on](Win& w) -> Status {
    // The window manager confirms later through window-state-event; until then the request
    // is what the window is taken to be.
    w.fullscreen = on;
    if (on) {
      gtk_window_fullscreen(GTK_WINDOW(w.window));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(w.window));
    }
    return {};
  });
}

Status GtkBackend::set_title(const std::string& label, const std::string& title) {
  return window_op(label, [&](Win& w) -> Status {
    gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
    return {};
  });
}

Status GtkBackend::set_icon(const std::string& label, const std::string& png) {
  return window_op(label, [&](Win& w) -> Status {
    std::string error;
    GdkPixbuf* icon = pixbuf_from_png(png, &error);
    if (!icon) return fail(error);
    gtk_window_set_icon(GTK_WINDOW(w.window), icon);
    g_object_unref(icon);
    return {};
  });
}

Status GtkBackend::set_menu(const std::string& label, const Menu& menu) {
  return window_op(label, [&](Win& w) -> Status {
    // The old bar is destroyed and the accel group replaced, so the old menu's shortcuts stop
    // working.
    if (w.menubar) {
      gtk_widget_destroy(w.menubar);
      w.menubar = nullptr;
    }
    gtk_window_remove_accel_group(GTK_WINDOW(w.window), w.accel);
    g_object_unref(w.accel);
    w.accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w.window), w.accel);
    if (!menu.empty()) {
      w.menubar = build_menu_bar(menu, w.accel);
      gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
      // Moved to position 0 so the bar sits above the view.
      gtk_box_reorder_child(GTK_BOX(w.box), w.menubar, 0);
      gtk_widget_show_all(w.menubar);
    }
    return {};
  });
}

Status GtkBackend::eval_script(const std::string& label, const std::string& script) {
  return window_op(label, [&](Win& w) -> Status {
    // With no cancellable and no callback, the result and any error are discarded.
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

void GtkBackend::eval_script_with_answer(const std::string& label, const std::string& script,
                                         std::function<void(Result<std::string>)> answer) {
  // The window is looked up on the main thread when the task runs, so a window closed in the
  // meantime answers with an error.
  post_to_main([this, label, script, answer = std::move(answer)]() mutable {
    Win* w = find(label);
    if (!w) {
      if (answer) answer(fail("no window labelled " + label));
      return;
    }
    // Tied to the window's cancellable; the EvalAnswer goes to on_eval_done, which frees it.
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        w->cancel, on_eval_done, new EvalAnswer{std::move(answer)});
  });
}

// --- browsing data --------------------------------------------------------------------------------------

void GtkBackend::add_cookie(const Cookie& cookie, std::function<void(Status)> done) {
  post_to_main([this, cookie, done = std::move(done)]() mutable {
    WebKitCookieManager* cm = cookie_manager();
    if (!cm) {
      // Without a context, the toolkit's error is given when there is one, else "no web context".
      if (done) done(fail(toolkit_error_.empty() ? "no web context" : toolkit_error_));
      return;
    }
    SoupCookie* c = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                    cookie.path.c_str(), -1);
    soup_cookie_set_secure(c, cookie.secure);
    soup_cookie_set_http_only(c, cookie.http_only);
    if (cookie.expires_unix_s) {
      // The expiry is read as Unix seconds in UTC.
      GDateTime* t = g_date_time_new_from_unix_utc(*cookie.expires_unix_s);
      soup_cookie_set_expires(c, t);
      g_date_time_unref(t);
    }
    // Freed by the callback's unique_ptr.
    auto* op = new CookieOp{this, std::move(done), nullptr, {}, 0, std::nullopt};
    webkit_cookie_manager_add_cookie(
        cm, c, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<CookieOp> op(static_cast<CookieOp*>(data));
          GError* err = nullptr;
          const bool ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(src), res, &err);
          // With no callback, only the error is freed.
          if (!op->done) return g_clear_error(&err);
          if (ok) {
            op->done({});
          } else {
            op->done(fail(error_text(err, "the cookie was not stored")));
          }
        },
        op);
    soup_cookie_free(c);
  });
}

void GtkBackend::list_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  post_to_main([this, url, done = std::move(done)]() mutable {
    WebKitCookieManager* cm = cookie_manager();
    if (!cm) {
      if (done) done(fail(toolkit_error_.empty() ? "no web context" : toolkit_error_));
      return;
    }
    auto* op = new CookieOp{this, nullptr, std::move(done), {}, 0, std::nullopt};
    webkit_cookie_manager_get_cookies(
        cm, url.c_str(), nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<CookieOp> op(static_cast<CookieOp*>(data));
          GError* err = nullptr;
          GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, &err);
          if (err) {
            if (op->listed) op->listed(fail(error_text(err, "the cookies could not be read")));
            return;
          }
          std::vector<Cookie> out;
          // Each cookie is converted, then the list and its cookies are freed.
          for (GList* l = list; l; l = l->next) out.push_back(cookie_of(static_cast<SoupCookie*>(l->data)));
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          if (op->listed) op->listed(std::move(out));
        },
        op);
  });
}

void GtkBackend::delete_cookies(const std::string& origin, std::function<void(Status)> done) {
  post_to_main([this, origin, done = std::move(done)]() mutable {
    WebKitCookieManager* cm = cookie_manager();
    if (!cm) {
      if (done) done(fail(toolkit_error_.empty() ? "no web context" : toolkit_error_));
      return;
    }
    // Only the origin's host is kept for matching.
    auto* op = new CookieOp{this, std::move(done), nullptr, host_of(origin), 0, std::nullopt};
    // Every cookie the origin's host would be sent, whatever its path.
    webkit_cookie_manager_get_all_cookies(
        cm, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          // A raw pointer, because ownership passes to the deletions and the last one frees it.
          auto* op = static_cast<CookieOp*>(data);
          auto* cm = WEBKIT_COOKIE_MANAGER(src);
          GError* err = nullptr;
          GList* list = webkit_cookie_manager_get_all_cookies_finish(cm, res, &err);
          if (err) {
            if (op->done) op->done(fail(error_text(err, "the cookies could not be read")));
            delete op;
            return;
          }
          std::vector<SoupCookie*> doomed;
          for (GList* l = list; l; l = l->next) {
            auto* c = static_cast<SoupCookie*>(l->data);
            // cookie_domain_matches picks the cookies whose domain the host would be sent,
            // whatever their path.
            if (cookie_domain_matches(text_of(soup_cookie_get_domain(c)), op->host)) doomed.push_back(c);
          }
          // The count is set before any deletion starts, so the callbacks count down from the
          // total: with three cookies, the third callback to finish brings it to 0 and reports.
          op->pending = static_cast<int>(doomed.size());
          // With nothing to delete, success is reported at once and op freed; the loop below then
          // does nothing.
          if (doomed.empty()) {
            if (op->done) op->done({});
            delete op;
          }
          for (SoupCookie* c : doomed) {
            webkit_cookie_manager_delete_cookie(
                cm, c, nullptr,
                [](GObject* src2, GAsyncResult* res2, gpointer data2) {
                  auto* op2 = static_cast<CookieOp*>(data2);
                  GError* e2 = nullptr;
                  // Only the first failure is kept; later ones are dropped.
                  if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(src2), res2, &e2) &&
                      !op2->error) {
                    op2->error = error_text(e2, "a cookie was not deleted");
                  }
                  g_clear_error(&e2);
                  if (--op2->pending > 0) return;
                  // The first failure, if any, is the result of the whole call.
                  if (op2->done) op2->done(op2->error ? Status(fail(*op2->error)) : Status{});
                  delete op2;
                },
                op);
          }
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        },
        op);
  });
}

void GtkBackend::clear_browsing_data(std::function<void(Status)> done) {
  post_to_main([this, done = std::move(done)]() mutable {
    WebKitWebsiteDataManager* m = data_manager();
    if (!m) {
      if (done) done(fail(toolkit_error_.empty() ? "no web context" : toolkit_error_));
      return;
    }
    auto* op = new CookieOp{this, std::move(done), nullptr, {}, 0, std::nullopt};
    // WEBKIT_WEBSITE_DATA_ALL with a timespan of 0 clears every kind of data, whatever its age.
    webkit_website_data_manager_clear(
        m, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<CookieOp> op(static_cast<CookieOp*>(data));
          GError* err = nullptr;
          const bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, &err);
          // With no callback, only the error is freed.
          if (!op->done) return g_clear_error(&err);
          if (ok) {
            op->done({});
          } else {
            op->done(fail(error_text(err, "the browsing data could not be cleared")));
          }
        },
        op);
  });
}

}  // namespace plenfold::fw::gtk
