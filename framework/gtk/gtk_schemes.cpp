// The web context and its schemes: the launcher's assets, the command channel and the host's
// schemes. Who may send what is decided by the interface's base; this file reads requests
// from WebKit and writes the answers back.
#include "core/diag.hpp"
#include <atomic>
#include <cstdio>

#include "core/files.hpp"
#include "core/text.hpp"
#include "gobject_ref.hpp"
#include "gtk_web_common.hpp"
#include "gtk_window.hpp"
#include "http/web_routing.hpp"
#include "plenfold/framework/addresses.hpp"
#include "scheme_addresses.hpp"

namespace plenfold::fw::gtk {

namespace {

// Spell checking in text fields, in the desktop's language: the first of the person's
// languages that names a language and a region or a language alone ("de_AT", "fr"), as the
// locale gives them; nothing for the "C" and "POSIX" locales.
std::optional<std::string> enable_spell_checking(WebKitWebContext* context) {
  std::string language;
  // g_get_language_names lists forms such as "de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C";
  // skipping "C", "POSIX" and any name with a codeset (".") or modifier ("@") makes "de_AT" the
  // pick from that list.
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) {
    const std::string name = *n;
    if (name == "C" || name == "POSIX" || name.find_first_of(".@") != std::string::npos) continue;
    language = name;
    break;
  }
  // When only "C", "POSIX" or dotted or modified names were listed, spell checking stays off, and
  // the empty result tells the caller there is nothing to trace.
  if (language.empty()) return std::nullopt;
  // WebKit takes a null-terminated array of C strings; the pointer stays valid because language
  // outlives the call.
  const gchar* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_spell_checking_languages(context, languages);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  return language;
}

constexpr const char* kAssetScheme = "pf-asset";
constexpr const char* kIpcScheme = "ipc";
// 8 << 20 is 8,388,608 bytes, the largest request body body_of accepts.
constexpr std::size_t kMaxRequestBody = 8u << 20;

Headers headers_of(WebKitURISchemeRequest* r) {
  // Each header pair is copied in arrival order, and a repeated name stays as separate entries; a
  // null name or value becomes an empty string through text_of.
  Headers out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(r);
  // A request without a header object yields an empty list rather than an error.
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
  // No body stream counts as an empty body, not as too large, so a bodiless request goes on.
  if (!s) return std::string();
  std::string out;
  char buf[16384];
  bool too_big = false;
  for (;;) {
    // This is a blocking read with no cancellable; 0 (end of stream) and a negative result (read
    // error) both end the loop, so an error leaves whatever was read so far as the body.
    const gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    // The limit is checked before appending, so out stays within kMaxRequestBody: with 8,388,600
    // bytes held and a 16,384-byte chunk arriving, the sum is over the limit and the rest is left
    // unread.
    if (out.size() + static_cast<std::size_t>(n) > kMaxRequestBody) {
      too_big = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  // The stream is released on both the normal and the too-big path before the result is returned.
  g_object_unref(s);
  if (too_big) return std::nullopt;
  return out;
}

void finish(WebKitURISchemeRequest* r, int status, const Headers& headers, const std::string& body) {
  // The response body is copied into a GBytes, so the caller's string need not outlive the
  // response.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The memory stream keeps its own reference to the bytes, so the local one is dropped at once.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  // A status outside 100–999, such as 0 or -1, is sent as 500.
  webkit_uri_scheme_response_set_status(resp, status >= 100 && status <= 999 ? static_cast<guint>(status) : 500u,
                                        nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) {
    // Content-Type is matched without regard to case and also set as the response's content type,
    // while still being sent among the headers.
    if (ascii_lower(k) == "content-type") webkit_uri_scheme_response_set_content_type(resp, v.c_str());
    soup_message_headers_append(h, k.c_str(), v.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resp, h);
  // Once the response is handed to WebKit, the local response and stream references are released.
  webkit_uri_scheme_request_finish_with_response(r, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// A scheme request waiting for its answer, which may come from any thread, once. Dropping the
// last reference without an answer sends `unanswered`.
class PendingRequest {
 public:
  // GRef::hold takes a reference of its own, keeping the WebKit request alive until it is finished
  // on the main thread.
  PendingRequest(WebKitURISchemeRequest* r, SchemeResponse unanswered)
      : request_(GRef<WebKitURISchemeRequest>::hold(r)), unanswered_(std::move(unanswered)) {}
  ~PendingRequest() {
    std::optional<SchemeResponse> last;
    // The atomic exchange decides between answer() and the destructor: only the first to flip
    // answered_ sends, so the fallback goes out only when no answer was given.
    if (!answered_.exchange(true)) last = std::move(unanswered_);
    // The reference is moved into the main-thread task, so the request is finished (if still open)
    // and released there, whichever thread drops the last PendingRequest reference.
    post_to_main([r = std::move(request_), last = std::move(last)] {
      if (last) finish(r.get(), last->status, last->headers, last->body);
    });
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  void answer(SchemeResponse response) {
    // Every answer after the first is dropped.
    if (answered_.exchange(true)) return;
    // The task copies the reference, so the request stays alive until finish runs even if the
    // PendingRequest is destroyed first; its destructor then sends nothing, since answered_ is
    // already set.
    post_to_main([r = request_, response = std::move(response)] {
      finish(r.get(), response.status, response.headers, response.body);
    });
  }

 private:
  GRef<WebKitURISchemeRequest> request_;
  std::atomic<bool> answered_{false};
  SchemeResponse unanswered_;
};

// These adapt WebKit's C callbacks: self is the GtkBackend passed as user data when each scheme is
// registered in ensure_web and register_with_webkit.
void on_asset_request(WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkBackend*>(self)->handle_asset(r); }
void on_ipc_request(WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkBackend*>(self)->handle_ipc(r); }
void on_scheme_request(WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkBackend*>(self)->handle_scheme(r); }

void on_download_started(WebKitWebContext*, WebKitDownload* d, gpointer self) {
  static_cast<GtkBackend*>(self)->download_started(d);
}

// The view points into s's string and is valid only while that optional lives.
std::optional<std::string_view> as_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

}  // namespace

// Takes over err: its message, or fallback when err is null, is copied out, and the error is freed
// and cleared.
std::string error_text(GError* err, const char* fallback) {
  std::string out = err ? err->message : fallback;
  g_clear_error(&err);
  return out;
}

// --- the web context ------------------------------------------------------------------------------

Status GtkBackend::ensure_web() {
  // The context is made once; later calls succeed at once without touching it.
  if (context_) return {};
  if (auto st = ensure_toolkit(); !st) return st;
  WebKitWebsiteDataManager* manager = nullptr;
  std::optional<std::filesystem::path> cookies;
  // With a data directory such as "/d", website data goes to "/d/webview", the cache to cache_dir
  // or else "/d/webview/cache", and cookies to "/d/webview/cookies.sqlite".
  if (options_.data_dir) {
    const auto base = *options_.data_dir / "webview";
    const auto cache = options_.cache_dir ? *options_.cache_dir : base / "cache";
    // A directory that cannot be prepared is reported, but the context is still created with these
    // paths.
    if (auto st = ensure_private_dir(base); !st) {
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: the webview data directory is not usable: %s", st.error().c_str());
    }
    manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                       base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    cookies = base / "cookies.sqlite";
  } else {
    // Without a data directory, an ephemeral data manager keeps nothing on disk.
    manager = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  navigation_.install(context_, options_.trace);
  // Cookie storage is set through the manager while this function still holds its reference,
  // before the release below; the context keeps its own.
  if (cookies) {
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies->c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // The launcher's asset scheme and the command channel are routed to handle_asset and handle_ipc,
  // and both are marked secure and CORS-enabled like the host's schemes.
  webkit_web_context_register_uri_scheme(context_, kAssetScheme, on_asset_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  webkit_web_context_register_uri_scheme(context_, kIpcScheme, on_ipc_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
  // Schemes named before the context existed are handed to WebKit here; those named later arrive
  // through scheme_registered.
  for (const auto& name : scheme_names()) register_with_webkit(name);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
  if (auto language = enable_spell_checking(context_)) trace("spell checking in " + *language);
  if (options_.app.dev_routing) {
    // Failed development routing is only reported; the context is still returned as ready.
    if (auto st = apply_dev_routing(context_, *options_.app.dev_routing); !st) {
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: development routing: %s", st.error().c_str());
    }
  }
  return {};
}

void GtkBackend::register_with_webkit(const std::string& scheme) {
  // webkit_schemes_ records each name already handed to WebKit, so a name reaches WebKit once
  // whether it comes from ensure_web or scheme_registered.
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
  // Creates the web context on demand; the result is null when it cannot be made.
  if (!ensure_web()) return nullptr;
  return webkit_web_context_get_website_data_manager(context_);
}

// --- scheme requests ------------------------------------------------------------------------------

void GtkBackend::scheme_registered(const std::string& scheme) {
  // A scheme named after the web context exists is handed to WebKit at once.
  run_on_main([this, scheme] {
    // Without a context the name is left for ensure_web, which registers every name from
    // scheme_names().
    if (context_) register_with_webkit(scheme);
  });
}

void GtkBackend::handle_asset(WebKitURISchemeRequest* r) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(r);
  Win* w = find_view(view);
  const Headers headers = headers_of(r);
  const auto origin = header(headers, "Origin");
  const std::string page = view ? text_of(webkit_web_view_get_uri(view)) : std::string();
  // A request from a view that is not one of the program's windows, or whose origin is not allowed
  // for the page, gets an empty 403 with no headers.
  if (!w || !asset_request_allowed(as_view(origin), page, asset_origin())) {
    finish(r, 403, {}, "");
    return;
  }
  const auto path = percent_decode(text_of(webkit_uri_scheme_request_get_path(r)));
  // The request must be on the asset origin and its path must percent-decode; a failure of either
  // is a 404.
  if (origin_of(text_of(webkit_uri_scheme_request_get_uri(r))) != asset_origin() || !path) {
    finish(r, 404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found");
    return;
  }
  // asset_path maps the decoded path to the name looked up; an unknown name is a 404 with the same
  // text.
  const std::optional<Asset> found = asset(asset_path(*path));
  if (!found) {
    finish(r, 404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found");
    return;
  }
  // nosniff keeps the browser to the declared type, and no-cache makes each load ask again.
  Headers out{{"Content-Type", found->content_type}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}};
  if (const std::string csp = content_security_policy(); !csp.empty()) out.emplace_back("Content-Security-Policy", csp);
  finish(r, 200, out, found->bytes);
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
  // The page's own Origin is echoed back with Vary: Origin, so the sending page can read refusals
  // and answers.
  const Headers cors{{"Access-Control-Allow-Origin", *origin}, {"Vary", "Origin"}};
  Headers text_headers = cors;
  text_headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  // refuse captures by reference and finishes the request at once; it is only called before the
  // request is handed on.
  auto refuse = [&](int status, const std::string& text) {
    trace("ipc " + label + " refused: " + text);
    finish(r, status, text_headers, text);
  };
  // The method is checked before the address and the body, so a GET to a valid command address
  // gets 405, not 400.
  if (text_of(webkit_uri_scheme_request_get_http_method(r)) != "POST") {
    refuse(405, "the command channel takes POST requests");
    return;
  }
  const auto command = ipc_command_of(text_of(webkit_uri_scheme_request_get_uri(r)));
  if (!command) {
    refuse(400, "not a command address");
    return;
  }
  auto body = body_of(r);
  if (!body) {
    refuse(413, "the arguments are too large");
    return;
  }
  // An empty body becomes "{}", so the command receives a JSON object text.
  if (body->empty()) *body = "{}";
  // If every copy of reply is dropped without being called, the last PendingRequest reference goes
  // and the page gets this 500.
  auto pending = std::make_shared<PendingRequest>(r, SchemeResponse{500, text_headers, "the command gave no answer"});
  // The reply may come after the backend has gone: it touches only what it holds.
  auto reply = [tracing = tracing(), pending, cors, text_headers, label, name = *command](Result<std::string> result) {
    if (tracing) {
      plenfold::diagnosticf(plenfold::DiagSource::kPlain, "ipc %s %s %s", label.c_str(), name.c_str(),
                   result ? "answered" : ("failed: " + result.error()).c_str());
    }
    // A result is sent as 200 JSON; an error from the command is sent as 400 plain text carrying
    // its message.
    if (result) {
      Headers h = cors;
      h.emplace_back("Content-Type", "application/json");
      pending->answer(SchemeResponse{200, std::move(h), std::move(result.value())});
    } else {
      pending->answer(SchemeResponse{400, text_headers, result.error()});
    }
  };
  // A value from dispatch_command is its refusal text and is answered with 403; a later call of
  // reply is then dropped by PendingRequest.
  if (auto refused = dispatch_command(w->id, *command, std::move(*body), std::move(reply))) {
    pending->answer(SchemeResponse{403, text_headers, *refused});
    trace("ipc " + label + " refused: " + *refused);
  }
}

void GtkBackend::handle_scheme(WebKitURISchemeRequest* r) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(r);
  Win* w = find_view(view);
  SchemeRequest req;
  // The page's address as the request arrives: the page that sent it.
  req.page_url = w ? w->committed : std::string();
  req.method = text_of(webkit_uri_scheme_request_get_http_method(r));
  req.url = text_of(webkit_uri_scheme_request_get_uri(r));
  req.headers = headers_of(r);
  std::optional<std::string> body;
  // The body is read only for requests from a program window; others go on with an empty body.
  if (w) {
    body = body_of(r);
    if (!body) {
      // A body over the limit gets an empty 413 before the handler sees the request.
      finish(r, 413, {}, "");
      return;
    }
    req.body = std::move(*body);
  }
  // The fallback for a handler that drops its answer callback without calling it is an empty 500.
  auto pending = std::make_shared<PendingRequest>(r, SchemeResponse{500, {}, ""});
  const std::string scheme = text_of(webkit_uri_scheme_request_get_scheme(r));
  // "<scheme> <window label or -> <method> <status>" once the answer is sent. The answer may
  // come after the backend has gone: it touches only what it holds.
  auto traced = [tracing = tracing(), line = scheme + " " + (w ? w->label : std::string("-")) + " " + req.method](
                    const SchemeResponse& resp) {
    if (tracing) plenfold::diagnostic(plenfold::DiagSource::kPlain, line + " " + std::to_string(resp.status));
  };
  // A view that is not a program window is passed on with no window id rather than refused here.
  auto refused = dispatch_scheme(w ? std::optional<WindowId>(w->id) : std::nullopt, scheme, std::move(req),
                                 [pending, traced](SchemeResponse resp) {
                                   traced(resp);
                                   pending->answer(std::move(resp));
                                 });
  // A refusal returned at once is traced and sent like any answer; a later answer from the
  // callback is dropped.
  if (refused) {
    traced(*refused);
    pending->answer(std::move(*refused));
  }
}

}  // namespace plenfold::fw::gtk
