/*
 * Decides what one incoming deep link does. A service sign-in link goes to the browser. A link
 * naming no app goes there only if it is hosted. An app the kept catalog marks "update" or
 * "unsupported" either goes to the browser (hosted) or is parked as the missed link with the
 * launcher shown on its missed tab. A web-installable app is refused, and anything else opens the
 * app's window with the link's path.
 */
#include "lib/deep_links.hpp"

#include <optional>

#include "core/deep_links.hpp"
#include "core/diag.hpp"
#include "desktop/desktop.hpp"
#include "lib/host.hpp"

namespace plenfold::host {

namespace {

// The same event menu_action sends for the other launcher tabs, here fixed to the missed tab.
constexpr const char* kMissedTabEvent =
    "window.dispatchEvent(new CustomEvent('plenfold:launcher-tab',{detail:'missed'}))";

// The kept catalog's body, copied out so that it is parsed without the catalog's lock.
std::optional<std::string> kept_catalog_body(Host& host) {
  auto catalog = host.state().catalog.lock();
  if (!catalog) return std::nullopt;
  return (*catalog)->body;
}

bool handoff_stored(Host& host) {
  auto handoff = host.state().handoff.lock();
  return handoff && (*handoff)->has_value();
}

}  // namespace

void handle_deep_link(Host& host, const std::string& link) {
  auto parsed = parse_url(link);
  if (!parsed) return;
  const Url& url = *parsed;
  const LinkScope scope{host.config().service_host, host.config().apps_domain};
  const bool hosted = is_hosted_link(scope, url);
  // Unhosted links that cannot be opened are dropped silently; only hosted ones fall back to the
  // browser.
  auto to_browser = [&] {
    if (hosted) open_outside(host, url);
  };

  if (is_sign_in_link(scope, url)) return open_outside(host, url);

  auto target = link_to_app(scope, link);
  if (!target) return to_browser();

  if (auto body = kept_catalog_body(host)) {
    const auto opens = catalog_entry_opens(*body, target->slug);
    if (opens == "update" || opens == "unsupported") {
      if (hosted) return open_outside(host, url);
      // The slug replaces any missed link still waiting; a broken inbox lock skips parking but the
      // launcher is still shown.
      if (auto box = host.inboxes().missed_link.lock()) **box = target->slug;
      host.show_launcher();
      host.tell_launcher(kMissedTabEvent);
      return;
    }
  }

  const auto record = host.find_app(target->slug);
  // An app not found in the person's apps or the catalog falls through and is still tried as a
  // window.
  if (record && record->web_installable) {
    diagnostic(DiagSource::Host, "a link to a tool cannot be opened in its own window: " + target->slug);
    return to_browser();
  }

  std::optional<std::string> path;
  // A root path "/" passes no path at all; otherwise the handoff pairs are stripped only while a
  // handoff is stored.
  if (target->path != "/") path = handoff_stored(host) ? strip_handoff_pairs(target->path) : target->path;
  if (auto failed = open_app_window(host, target->slug, path)) {
    diagnostic(DiagSource::Host, "a link could not open " + target->slug + ": " + failed->text());
    to_browser();
  }
}

}  // namespace plenfold::host
