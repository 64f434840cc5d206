#pragma once
// A window of the GTK backend: a GtkWindow holding an optional menu bar above a WebKitWebView.

#include "gtk_backend.hpp"

namespace plenfold::fw::gtk {

struct GtkBackend::Win {
  GtkBackend* backend = nullptr;
  WindowId id;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  GtkAccelGroup* accel = nullptr;
  GCancellable* cancel = nullptr;  // cancelled when the window goes: pending script answers end
  bool fullscreen = false;
  // Whether the main frame's current load has been shown to the navigation hook already.
  bool judged = false;
  bool refused = false;  // the hook's answer for that load
  // The address of the page the window shows: set when a main-frame load commits. WebKit's
  // own uri already names a load in flight, which the hook may still refuse.
  std::string committed = "about:blank";
  // Set when GTK destroyed the window on its own; the widget is not destroyed again.
  bool gone = false;
  // A window with a navigation policy first loads an empty page of its own, so that its web
  // process starts and the navigation extension can report in; only then does it load
  // `waiting_url`. Without the report it loads nothing (see extension_missing).
  bool has_policy = false;
  bool awaiting_extension = false;
  bool extension_missing = false;
  std::string waiting_url;

  Win() : cancel(g_cancellable_new()) {}
  ~Win() {
    if (accel) g_object_unref(accel);
    g_object_unref(cancel);
  }
  Win(const Win&) = delete;
  Win& operator=(const Win&) = delete;
};

// Cancels what is pending for the window and disconnects every handler that points at it.
void detach_window(GtkBackend::Win& w);

// A PNG image as a pixbuf (a new reference), or nothing.
GdkPixbuf* pixbuf_from_png(const std::string& png, std::string* error);

}  // namespace plenfold::fw::gtk
