// The program's web-process extension: decides each top-level document request of a window
// before it is sent, with the window's navigation policy and the same rules the program uses.
//
// A request whose verdict is not "stay" gets its address replaced by the diverted-load
// address (the run's nonce, the verdict and the original address). Nothing serves that scheme,
// so the load ends there with nothing sent, the current page stays, and the program reads the
// verdict from the failed load and acts on it. Redirect hops come through here one by one, so
// a redirect to a refused address stops at that hop. Requests of iframes and subresources are
// left alone.
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "webext/navigation_wire.hpp"

namespace {

using namespace plenfold;
using namespace plenfold::fw::webext;

struct State {
  std::string nonce;
  std::map<guint64, NavigationPolicy> pages;
  bool trace = false;
};

State& state() {
  static State s;
  return s;
}

void trace(const std::string& line) {
  if (state().trace) std::fprintf(stderr, "webext: %s\n", line.c_str());
}

// The page's own document: fetch metadata says so where the engine sends it (https and
// loopback addresses); elsewhere the request is the page's address itself, or a redirect hop
// away from it.
bool is_top_level_document(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected) {
  if (SoupMessageHeaders* h = webkit_uri_request_get_http_headers(request)) {
    if (const char* dest = soup_message_headers_get_one(h, "Sec-Fetch-Dest")) {
      return g_ascii_strcasecmp(dest, "document") == 0;
    }
  }
  const char* page_uri = webkit_web_page_get_uri(page);
  if (!page_uri) return false;
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri && std::strcmp(uri, page_uri) == 0) return true;
  if (redirected) {
    const char* from = webkit_uri_response_get_uri(redirected);
    if (from && std::strcmp(from, page_uri) == 0) return true;
  }
  return false;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
  try {
    if (!is_top_level_document(page, request, redirected)) return FALSE;
    const char* raw = webkit_uri_request_get_uri(request);
    const std::string uri = raw ? raw : "";
    if (is_verdict_address(uri)) return FALSE;
    const auto& pages = state().pages;
    const auto it = pages.find(webkit_web_page_get_id(page));
    // A page the program never described is not one of its windows: nothing loads there.
    const NavigationVerdict verdict =
        it == pages.end() ? NavigationVerdict::kRefuse : judge_navigation(it->second, uri).verdict;
    if (verdict == NavigationVerdict::kStay) return FALSE;
    trace(std::string(navigation_verdict_name(verdict)) + " " + uri);
    webkit_uri_request_set_uri(request, verdict_address(state().nonce, verdict, uri).c_str());
  } catch (...) {
    // Out of memory or worse: send nothing.
    webkit_uri_request_set_uri(request, (std::string(kVerdictScheme) + "://failed/").c_str());
  }
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  // The view waits for this before its first real load.
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kReadyMessage, g_variant_new(kReadyType, state().nonce.c_str())), nullptr,
      nullptr, nullptr);
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, kPolicyMessage) == 0) {
    if (auto p = policy_of_variant(params)) state().pages[p->page_id] = std::move(p->policy);
    return TRUE;
  }
  if (g_strcmp0(name, kForgetMessage) == 0) {
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(kForgetType))) {
      state().pages.erase(g_variant_get_uint64(params));
    }
    return TRUE;
  }
  return FALSE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  State& s = state();
  s.trace = std::getenv("PLENFOLD_TRACE") != nullptr;
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(kInitType))) {
    const char* nonce = nullptr;
    GVariant* pages = nullptr;
    g_variant_get(data, "(&s@a(tssssbs))", &nonce, &pages);
    s.nonce = nonce;
    GVariantIter it;
    g_variant_iter_init(&it, pages);
    while (GVariant* child = g_variant_iter_next_value(&it)) {
      if (auto p = policy_of_variant(child)) s.pages[p->page_id] = std::move(p->policy);
      g_variant_unref(child);
    }
    g_variant_unref(pages);
  }
  trace("loaded with " + std::to_string(s.pages.size()) + " pages");
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
}
