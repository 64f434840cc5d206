/* The baseline of the start-up measurement: a bare WebKitGTK window (the launcher window's
 * size) loading the launcher page from a directory, over a custom scheme as the shell serves
 * it, with nothing else around it. Prints "bare: load-finished" when the page has loaded.
 *
 *   bare_webkit <launcher-dist directory>
 */
#include <glib-unix.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gchar* root_dir;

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

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    g_printerr("bare: load-finished\n");
  }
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
  if (argc != 2) {
    g_printerr("usage: bare_webkit <launcher-dist directory>\n");
    return 2;
  }
  root_dir = argv[1];
  gtk_init(&argc, &argv);
  g_unix_signal_add(SIGTERM, on_term, NULL);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "pf-asset", on_asset, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "pf-asset");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 700);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "pf-asset://localhost/index.html");
  gtk_main();
  return 0;
}
