#pragma once
// Development routing for the webviews (main thread only).
//
// WebKit takes one proxy for all of a context's traffic, so with routing on every webview
// request except those to loopback addresses goes to the routing's proxy, which serves the
// service's hosts and passes on or refuses the rest. The extra certificate is never added to
// the webviews' trust store: it is allowed host by host, only for routed hosts and only that
// exact certificate: for the routing's own hosts when the context is made, and for a
// subdomain of them (an app's host) when a top-level load of it fails on that certificate,
// after which the load is started again.

#include <webkit2/webkit2.h>

#include "plenfold/framework/http.hpp"

namespace plenfold::fw::gtk {

// Sets the proxy and the allowances on a new context; the error says what was not applied.
Status apply_dev_routing(WebKitWebContext* context, const DevRouting& routing);

// Allows the certificate for routed subdomains as this view meets them. `routing` must
// outlive the view.
void watch_dev_routing(WebKitWebView* view, const DevRouting* routing);

}  // namespace plenfold::fw::gtk
