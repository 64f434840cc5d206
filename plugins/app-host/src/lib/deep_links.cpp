#include "lib/deep_links.hpp"

#include <optional>

#include "core/deep_links.hpp"
#include "core/diag.hpp"
#include "desktop/desktop.hpp"
#include "desktop/handoff.hpp"
#include "desktop/tools.hpp"
#include "lib/host.hpp"

namespace plenfold::host {

namespace {

constexpr const char* kMissedTabEvent =
    "window.dispatchEvent(new CustomEvent('plenfold:launcher-tab',{detail:'missed'}))";

// The kept catalog's body, copied out so that it is parsed without the catalog's lock.
std::optional<std::string> kept_catalog_body(Host& host) {
  auto catalog = host.state().catalog.lock();
  if (!catalog) return std::nullopt;
  return (*catalog)->body;
}

}  // namespace

void handle_deep_link(Host& host, const std::string& link) {
  auto parsed = parse_url(link);
  if (!parsed) return;
  const Url& url = *parsed;
  const LinkScope scope{host.config().service_host, host.config().apps_domain};
  const bool hosted = is_hosted_link(scope, url);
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
      if (auto box = host.inboxes().missed_link.lock()) **box = target->slug;
      host.show_launcher();
      host.tell_launcher(kMissedTabEvent);
      return;
    }
  }

  // An app installed from the web is a tool: its window, as open_tool opens it; the path is
  // not used.
  const auto record = host.find_app(target->slug);
  if (record && record->web_installable) {
    if (auto failed = open_tool_window(host, target->slug, record->name)) {
      diagnostic(DiagSource::Host, "a link could not open " + target->slug + ": " + failed->text());
      to_browser();
    }
    return;
  }

  // With a hand-off value stored, the link's own hand-off pairs go (a new window gets the
  // shell's); what is left of a bare "/" is no path.
  std::string path = handoff_stored(host) ? strip_handoff_pairs(target->path) : target->path;
  std::optional<std::string> in_app;
  if (path != "/") in_app = std::move(path);
  if (auto failed = open_app_window(host, target->slug, in_app)) {
    diagnostic(DiagSource::Host, "a link could not open " + target->slug + ": " + failed->text());
    to_browser();
  }
}

}  // namespace plenfold::host
