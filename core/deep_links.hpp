#pragma once
// What a link handed to the program points at: the launcher's sign-in callback, an app (its
// slug and a path inside it), or nothing of ours. Pure rules; the host's handler acts on them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.hpp"

namespace plenfold {

// The links of the program's own scheme among a launch's arguments, in order, for the first
// launch and for a later one handed over to the running program alike: an argument that starts
// with the scheme (any case) and ":", has more after it, and parses as an address. Options
// ("--background") and anything else are passed over. No scheme, no links.
std::vector<std::string> links_in_launch_args(const std::vector<std::string>& args, std::string_view scheme);

// The hosts a link is judged against.
struct LinkScope {
  std::string service_host;
  std::string apps_domain;
};

// "plenfold://auth/callback…": the launcher's sign-in callback, kept as it arrived.
bool is_auth_callback_link(const Url& url);

// An https link without user name, password or port, on the service host or on a subdomain
// of the apps' domain.
bool is_hosted_link(const LinkScope& scope, const Url& url);

// A hosted link that must open in the system browser: on an app's subdomain the paths "/auth"
// and "/share-target" and everything under them (any case); on any hosted link a query pair
// `from` whose value is "signin".
bool is_sign_in_link(const LinkScope& scope, const Url& url);

struct LinkTarget {
  std::string slug;
  std::string path;  // inside the app; "/" when the link names none
  bool operator==(const LinkTarget&) const = default;
};

// The link-to-app rule: "plenfold://open/<slug>[/]" with an optional `path` pair, an app's own
// https address, or "https://<service host>/<slug>[/]" with its query. Nothing for anything
// else, for text that is not a plain link, and for paths check_app_path refuses.
std::optional<LinkTarget> link_to_app(const LinkScope& scope, std::string_view text);

// The "opens" member of the first catalog entry with the slug in a kept catalog body, when it
// is a string.
std::optional<std::string> catalog_entry_opens(std::string_view catalog_body, std::string_view slug);

// The path without its query pairs named `_pf` and without empty pairs; the "?" goes when no
// pair remains, a fragment stays.
std::string strip_handoff_pairs(std::string_view path);

}  // namespace plenfold
