/* Preloaded into the shell by the tray test: the tray indicator library's request for the
 * session bus is answered 1.5 s late, while everything else in the program gets its bus at
 * once. The library then hears that the panel is there before its own connection is ready,
 * which on a busy desktop happens by chance. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

typedef struct {
  GAsyncReadyCallback callback;
  gpointer data;
  GObject* source;
  GAsyncResult* result;
} Held;

static gboolean hand_over(gpointer p) {
  Held* h = p;
  h->callback(h->source, h->result, h->data);
  g_object_unref(h->result);
  g_free(h);
  return G_SOURCE_REMOVE;
}

static void hold(GObject* source, GAsyncResult* result, gpointer p) {
  Held* h = p;
  h->source = source;
  h->result = g_object_ref(result);
  g_timeout_add(1500, hand_over, h);
}

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  static void (*real)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  if (!real) real = (void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer))dlsym(RTLD_NEXT, "g_bus_get");
  Dl_info caller;
  if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname && strstr(caller.dli_fname, "appindicator")) {
    Held* h = g_new0(Held, 1);
    h->callback = callback;
    h->data = data;
    real(type, cancellable, hold, h);
    return;
  }
  real(type, cancellable, callback, data);
}
