#pragma once
// A window of the GTK backend: a GtkWindow holding an optional menu bar above a WebKitWebView.

#include "gtk_backend.hpp"

namespace plenfold::fw::gtk {

struct GtkBackend::Win {
  GtkBackend* backend = nullptr;
  WindowId id;
  std::string label;
  std::string name;  // the window's first title: the app's name, which its page dialogs carry
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* progress = nullptr;  // the loading bar above the page, shown while a page loads
  GtkWidget* find_bar = nullptr;  // the find bar above the page (a GtkSearchBar), made on first use
  GtkWidget* find_entry = nullptr;
  GtkWidget* notice = nullptr;  // the notice strip above the page (a GtkInfoBar), made when first used
  GtkWidget* notice_label = nullptr;
  GtkWidget* notice_bar = nullptr;
  GtkWidget* notice_button = nullptr;
  std::function<void()> notice_action;
  bool maximized = false;
  WindowPlace place;  // the last place reported, to report only changes
  GtkAccelGroup* accel = nullptr;
  GCancellable* cancel = nullptr;  // cancelled when the window goes: pending script answers end
  bool fullscreen = false;
  // Whether the main frame's current load has been shown to the navigation hook already.
  bool judged = false;
  bool refused = false;  // the hook's answer for that load
  // The address of the page the window shows: set when a main-frame load commits. WebKit's
  // own uri already names a load in flight, which the hook may still refuse.
  std::string committed = "about:blank";
  // The address whose load failed while the window shows the shell's page for it (empty
  // otherwise): reload loads it again rather than the stand-in page.
  std::string failed;
  bool failed_page_loading = false;  // that page's own load is under way
  // Set when GTK destroyed the window on its own; the widget is not destroyed again.
  bool gone = false;
  // A window with a navigation policy first loads an empty page of its own, so that its web
  // process starts and the navigation extension can report in; only then does it load
  // `waiting_url`. Without the report it loads nothing (see extension_missing).
  bool has_policy = false;
  bool awaiting_extension = false;
  bool extension_missing = false;
  std::string waiting_url;
  // The page sleeps: its web process was stopped and `resting` shows in the view's place.
  bool sleeping = false;
  // Web processes stopped to put the page to sleep whose end has not been reported yet.
  int sleeps_stopping = 0;
  GtkWidget* resting = nullptr;

  Win() : cancel(g_cancellable_new()) {}
  ~Win() {
    if (accel) g_object_unref(accel);
    g_object_unref(cancel);
  }
  Win(const Win&) = delete;
  Win& operator=(const Win&) = delete;
};

// Builds the window's find bar (hidden until its search mode is set) and connects it to the page.
GtkWidget* make_find_bar(GtkBackend::Win& w);

// Cancels what is pending for the window and disconnects every handler that points at it.
void detach_window(GtkBackend::Win& w);

// A PNG image as a pixbuf (a new reference), or nothing.
GdkPixbuf* pixbuf_from_png(const std::string& png, std::string* error);

}  // namespace plenfold::fw::gtk
