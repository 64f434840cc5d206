// The deep-link handler: what one link handed to the program does.

#include <optional>

#include "core/deep_links.hpp"
#include "core/diag.hpp"
#include "frame/host.hpp"

namespace plenfold::host {

namespace {

constexpr const char* kMissedTabEvent =
    "window.dispatchEvent(new CustomEvent('plenfold:launcher-tab',{detail:'missed'}))";

}  // namespace

// Opens the app the link names (or its tool window), parks the slug for the launcher as the
// missed link when this build cannot open the app, or hands a link of the service's to the
// system browser. Links of no app are dropped. The link is parsed once here; the parsed
// address and the app it names are what the rest is decided on.
void Host::handle_deep_link(const std::string& link) {
  auto parsed = parse_url(link);
  if (!parsed) return;
  const Url& url = *parsed;
  const LinkScope scope{ctx_.config.service_host, ctx_.config.apps_domain};
  const bool hosted = is_hosted_link(scope, url);
  auto to_browser = [&] {
    if (hosted) ctx_.open_outside(url);
  };

  if (is_sign_in_link(scope, url)) return ctx_.open_outside(url);

  auto target = link_to_app(scope, link);
  if (!target) return to_browser();

  if (auto body = catalog_.kept_body()) {
    const auto opens = catalog_entry_opens(*body, target->slug);
    if (opens == "update" || opens == "unsupported") {
      if (hosted) return ctx_.open_outside(url);
      if (auto box = ctx_.inboxes.missed_link.lock()) **box = target->slug;
      show_launcher();
      ctx_.tell_launcher(kMissedTabEvent);
      return;
    }
  }

  // An app installed from the web is a tool: its window, as open_tool opens it; the path is
  // not used.
  const auto record = catalog_.find_app(target->slug);
  if (record && record->web_installable) {
    if (auto opened = app_windows_.open_tool_window(target->slug, record->name); !opened) {
      diagnostic(DiagSource::kHost, "a link could not open " + target->slug + ": " + opened.error().text());
      to_browser();
    }
    return;
  }

  // With a hand-off value stored, the link's own hand-off pairs go (a new window gets the
  // shell's); what is left of a bare "/" is no path.
  std::string path = handoff_.stored() ? strip_handoff_pairs(target->path) : target->path;
  std::optional<std::string> in_app;
  if (path != "/") in_app = std::move(path);
  if (auto opened = app_windows_.open_app_window(target->slug, in_app); !opened) {
    diagnostic(DiagSource::kHost, "a link could not open " + target->slug + ": " + opened.error().text());
    to_browser();
  }
}

}  // namespace plenfold::host
