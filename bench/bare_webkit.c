/* The baseline of the window measurements: a bare WebKitGTK window (the launcher window's
 * size) loading the launcher page from a directory, over a custom scheme as the shell serves
 * it, with nothing else around it; and, for each further address, one more window of the app
 * windows' size loading it. With --proxy and --ca, web requests go through the proxy and a
 * server certificate that chains to the CA file is accepted on first use, as the shell's
 * development routing does. Prints "bare: ready" once the toolkit is up,
 * "bare: load-finished <address>" when the engine reports a page loaded (for the launcher
 * page that is as soon as its document is parsed, before its scripts have run), and, for the
 * launcher page, "bare: drawn" when the first frame after its load event starts: the same
 * point the shell's launcher marks with its "ready" title.
 *
 *   bare_webkit <launcher bundle directory or -> [--proxy URL --ca FILE] [address...]
 */
#include <glib-unix.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gchar* root_dir;
static GTlsCertificate* extra_ca;

static const char* content_type(const char* path) {
  const char* dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (strcmp(dot, ".html") == 0) return "text/html; charset=utf-8";
  if (strcmp(dot, ".js") == 0) return "text/javascript; charset=utf-8";
  if (strcmp(dot, ".css") == 0) return "text/css; charset=utf-8";
  if (strcmp(dot, ".svg") == 0) return "image/svg+xml";
  if (strcmp(dot, ".png") == 0) return "image/png";
  if (strcmp(dot, ".json") == 0) return "application/json";
  if (strcmp(dot, ".woff2") == 0) return "font/woff2";
  return "application/octet-stream";
}

static void on_asset(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || strcmp(path, "/") == 0 || path[0] == '\0') path = "/index.html";
  gchar* file = g_build_filename(root_dir, path, NULL);
  gchar* bytes = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (strstr(path, "..") || !g_file_get_contents(file, &bytes, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error ? error : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    g_clear_error(&error);
    g_free(file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_free(file);
}

static void on_title(GObject* view, GParamSpec* property, gpointer data) {
  (void)property;
  (void)data;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (title && strcmp(title, "bare: drawn") == 0) g_printerr("bare: drawn\n");
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    g_printerr("bare: load-finished %s\n", uri ? uri : "");
  }
}

static gboolean on_tls_error(WebKitWebView* view, const gchar* failing_uri, GTlsCertificate* certificate,
                             GTlsCertificateFlags flags, gpointer data) {
  (void)flags;
  (void)data;
  if (!extra_ca || !certificate) return FALSE;
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, NULL);
  if (!uri) return FALSE;
  gchar* host = g_strdup(g_uri_get_host(uri));
  g_uri_unref(uri);
  GSocketConnectable* identity = g_network_address_new(host, 443);
  const GTlsCertificateFlags problems = g_tls_certificate_verify(certificate, identity, extra_ca);
  g_object_unref(identity);
  if (problems == 0) {
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, host);
    webkit_web_view_load_uri(view, failing_uri);
  }
  g_free(host);
  return problems == 0;
}

static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data);

/* The first frame after the page's load event: it paints what the page's scripts drew. */
static const char kDrawnScript[] =
    "addEventListener('load', function () { requestAnimationFrame(function () {"
    " document.title = 'bare: drawn'; }); });";

static void open_window(WebKitWebContext* context, const char* address, int width, int height, gboolean mark_drawn) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (mark_drawn) {
    WebKitUserScript* script = webkit_user_script_new(kDrawnScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  g_object_unref(content);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), NULL);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
}

static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  gtk_main_quit();
  return FALSE;
}

static gboolean on_term(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: bare_webkit <launcher bundle directory> [--proxy URL --ca FILE] [address...]\n");
    return 2;
  }
  root_dir = argv[1];
  const char* proxy = NULL;
  const char* ca = NULL;
  int first_address = 2;
  while (first_address + 1 < argc && (strcmp(argv[first_address], "--proxy") == 0 || strcmp(argv[first_address], "--ca") == 0)) {
    if (strcmp(argv[first_address], "--proxy") == 0) proxy = argv[first_address + 1];
    else ca = argv[first_address + 1];
    first_address += 2;
  }
  gtk_init(&argc, &argv);
  g_printerr("bare: ready\n");
  g_unix_signal_add(SIGTERM, on_term, NULL);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (proxy) {
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, NULL);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  if (ca) {
    GError* error = NULL;
    extra_ca = g_tls_certificate_new_from_file(ca, &error);
    if (!extra_ca) {
      g_printerr("bare: %s\n", error ? error->message : "no certificate");
      return 1;
    }
  }
  webkit_web_context_register_uri_scheme(context, "pf-asset", on_asset, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "pf-asset");
  /* "-" as the directory: no launcher window, only the addresses. */
  if (strcmp(root_dir, "-") != 0) open_window(context, "pf-asset://localhost/index.html", 960, 700, TRUE);
  for (int i = first_address; i < argc; ++i) open_window(context, argv[i], 1100, 780, FALSE);
  gtk_main();
  return 0;
}
