#include "http/web_routing.hpp"

#include <cstdio>
#include <string>

namespace plenfold::fw::gtk {

namespace {

constexpr const char* kCertificateKey = "plenfold-dev-certificate";

GTlsCertificate* dev_certificate(WebKitWebContext* context) {
  return static_cast<GTlsCertificate*>(g_object_get_data(G_OBJECT(context), kCertificateKey));
}

gboolean on_tls_error(WebKitWebView* view, const gchar* failing_uri, GTlsCertificate* certificate,
                      GTlsCertificateFlags, gpointer data) {
  const auto* routing = static_cast<const DevRouting*>(data);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  GTlsCertificate* allowed = dev_certificate(context);
  const auto host = url_host(failing_uri ? failing_uri : "");
  if (!allowed || !certificate || !host || !routing->routes(*host)) return FALSE;  // the usual failure
  // The extra certificate is either the server's own or the authority that signed it: the
  // server's certificate must be it, or chain to it and name the host.
  auto names = [&](const std::string& name) {
    if (g_tls_certificate_is_same(certificate, allowed)) return true;
    GSocketConnectable* identity = g_network_address_new(name.c_str(), 443);
    const GTlsCertificateFlags problems = g_tls_certificate_verify(certificate, identity, allowed);
    g_object_unref(identity);
    return problems == 0;
  };
  if (!names(*host)) return FALSE;
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host->c_str());
  // Only a page's own load reports its certificate problem; frames of the other routed hosts
  // fail quietly. The server's certificate is taken for every routed host it names, so that a
  // page's frame of the service's web origin loads as it would with a public certificate.
  for (const auto& other : routing->hosts) {
    if (other != *host && names(other)) {
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, other.c_str());
    }
  }
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

}  // namespace

Status apply_dev_routing(WebKitWebContext* context, const DevRouting& routing) {
  if (!routing.proxy.empty()) {
    static const char* const kDirect[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(routing.proxy.c_str(), kDirect);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  if (routing.extra_certificate_pem.empty()) return {};
  GError* error = nullptr;
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_pem(routing.extra_certificate_pem.c_str(), -1, &error);
  if (!certificate) {
    std::string text = error ? error->message : "not a certificate";
    g_clear_error(&error);
    return fail("the development certificate is not usable: " + text);
  }
  for (const auto& host : routing.hosts) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  }
  g_object_set_data_full(G_OBJECT(context), kCertificateKey, certificate, g_object_unref);
  return {};
}

void watch_dev_routing(WebKitWebView* view, const DevRouting* routing) {
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), const_cast<DevRouting*>(routing));
}

}  // namespace plenfold::fw::gtk
