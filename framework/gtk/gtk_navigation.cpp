/*
 * Keeps the navigation policy of every open webview and hands it to the web-process extension,
 * which WebKit loads from the directory picked here. A random nonce is made once per guard; it
 * goes into each new web process's start-up data, and diverted() needs it again to read a verdict
 * out of a failing address. install() has to run first so that add() and forget() can message
 * running processes. Before that, add() only records the policy, and on_initialize hands it over
 * when a process starts.
 */
#include "core/diag.hpp"
#include "gtk_navigation.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace plenfold::fw::gtk {

namespace {

// Gives 32 hex digits: eight draws, taking the low 16 bits of each, lowest nibble first. For
// example, a draw of 0x1234 adds "4321".
std::string random_nonce() {
  std::random_device rd;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    const unsigned v = rd();
    for (int j = 0; j < 4; ++j) out.push_back(kHex[(v >> (j * 4)) & 0xF]);
  }
  return out;
}

// An unreadable link gives an empty path, which is_inside then never counts as inside the build
// root.
std::filesystem::path own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

// The check is purely lexical and touches no file. A path equal to dir gives "." and counts as
// inside. An empty or unrelated path gives an empty or ".."-led result and does not count.
bool is_inside(const std::filesystem::path& p, const std::filesystem::path& dir) {
  const auto rel = p.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::filesystem::path navigation_extension_dir() {
  // Only a development build takes the extension from another folder: in the shipped program the
  // navigation rules are always the installed ones.
  if (PLENFOLD_DEV_SWITCHES) {
    if (const char* env = std::getenv("PLENFOLD_WEBEXT_DIR"); env && *env) return env;
  }
  // A binary run from inside the build tree takes the extension built next to it.
  if (is_inside(own_executable(), PLENFOLD_BUILD_ROOT)) return PLENFOLD_WEBEXT_BUILD_DIR;
  return PLENFOLD_WEBEXT_INSTALL_DIR;
}

NavigationGuard::NavigationGuard() : nonce_(random_nonce()) {}

// The directory and the signal must be set before the context starts its first web process, or
// that process starts without the extension or its policies.
void NavigationGuard::install(WebKitWebContext* context, bool trace) {
  context_ = context;
  trace_ = trace;
  const auto dir = navigation_extension_dir();
  if (trace_) plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: web extensions from %s", dir.c_str());
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(initialize_cb), this);
}

void NavigationGuard::initialize_cb(WebKitWebContext* context, gpointer self) {
  static_cast<NavigationGuard*>(self)->on_initialize(context);
}

// Each new web process starts with every window's policy: after a process swap the page
// needs its policy before its first request.
void NavigationGuard::on_initialize(WebKitWebContext* context) {
  // Every recorded page goes in, in page-id order, because the new process may host any of them.
  std::vector<webext::PagePolicy> pages;
  for (const auto& [id, policy] : pages_) pages.push_back({id, policy});
  webkit_web_context_set_web_extensions_initialization_user_data(context, webext::init_variant(nonce_, pages));
}

void NavigationGuard::add(WebKitWebView* view, const std::optional<NavigationPolicy>& policy) {
  const guint64 id = webkit_web_view_get_page_id(view);
  // A missing policy becomes a default-constructed NavigationPolicy, which stands for "everything
  // stays".
  webext::PagePolicy p{id, policy.value_or(NavigationPolicy{})};
  // The policy is recorded even without a context, so that a web process started later still gets
  // it through on_initialize.
  pages_[id] = p.policy;
  if (!context_) return;
  webkit_web_context_send_message_to_all_extensions(
      context_, webkit_user_message_new(webext::kPolicyMessage, webext::policy_variant(p)));
}

void NavigationGuard::forget(WebKitWebView* view) {
  const guint64 id = webkit_web_view_get_page_id(view);
  // An id that was never added sends no message.
  if (pages_.erase(id) == 0 || !context_) return;
  webkit_web_context_send_message_to_all_extensions(
      context_, webkit_user_message_new(webext::kForgetMessage, g_variant_new_uint64(id)));
}

std::optional<webext::DivertedLoad> NavigationGuard::diverted(const char* failing_uri) const {
  // A null address means there is no verdict to read.
  if (!failing_uri) return std::nullopt;
  return webext::parse_verdict_address(failing_uri, nonce_);
}

}  // namespace plenfold::fw::gtk
