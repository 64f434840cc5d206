#pragma once
// Top-level navigations of the GTK backend, decided before their request leaves.
//
// The web context loads the program's web-process extension (framework/gtk/webext), which
// judges every top-level document request and redirect hop of a window with the window's
// navigation policy. This side keeps the policies of the open windows, hands them to each new
// web process as its start-up data and to running ones as messages, and reads the verdict
// back from a diverted load's failure.
//
// Main thread only.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/allowlist.hpp"
#include "webext/navigation_wire.hpp"

namespace plenfold::fw::gtk {

// The directory holding the extension: PLENFOLD_WEBEXT_DIR when set; the build tree's when
// the program runs from the build tree; otherwise the installed one.
std::filesystem::path navigation_extension_dir();

class NavigationGuard {
 public:
  NavigationGuard();
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;

  // Points the context at the extension; before the context starts its first web process.
  void install(WebKitWebContext* context, bool trace);
  // A window's webview, with its policy (none: everything stays); before its first load.
  void add(WebKitWebView* view, const std::optional<NavigationPolicy>& policy);
  void forget(WebKitWebView* view);

  // A load that the extension diverted: its verdict and the address it stopped.
  std::optional<webext::DivertedLoad> diverted(const char* failing_uri) const;

  const std::string& nonce() const { return nonce_; }

 private:
  void on_initialize(WebKitWebContext* context);
  static void initialize_cb(WebKitWebContext* context, gpointer self);

  WebKitWebContext* context_ = nullptr;
  std::string nonce_;
  std::map<guint64, NavigationPolicy> pages_;
  bool trace_ = false;
};

}  // namespace plenfold::fw::gtk
