#pragma once
// The navigation allowlist: which app an address belongs to, what a window does with an
// address its page tries to load (stay, sign in, open outside, refuse), and which addresses are
// pages of the service's own web origin.
//
// Every rule reads the address as text first and parses it second; an address must pass both
// views, and the two must agree on the host. Doubtful addresses are refused or sent outside.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/url.hpp"

namespace plenfold {

// At most 2048 bytes of valid UTF-8 with no control character (C0, DEL, C1), no Unicode white
// space and no backslash.
bool is_plain_link_text(std::string_view text);

// For a text beginning with "https://" (in any ASCII case): what follows, up to the first "/",
// "?" or "#" or the end. Any other text has no raw host.
std::optional<std::string_view> raw_host(std::string_view text);

// The slug of the app whose pages the address is ("https://" + slug + "." + apps' domain),
// or nothing.
std::optional<std::string> app_slug_of_url(std::string_view apps_domain, std::string_view text);

enum class NavigationVerdict : std::uint8_t { kStay, kSignIn, kOutside, kRefuse };

// "stay", "sign_in", "outside", "refuse"; and back.
std::string_view navigation_verdict_name(NavigationVerdict v);
std::optional<NavigationVerdict> navigation_verdict_from_name(std::string_view name);

struct NavigationOutcome {
  NavigationVerdict verdict = NavigationVerdict::kRefuse;
  std::optional<Url> url;  // the parsed address, for kSignIn and kOutside
};

// What an app window decides: its slug and the service's configured hosts.
struct AppNavigationScope {
  std::string apps_domain;
  std::string service_host;
  std::string window_slug;
};

// The decision for an address that the app window of `scope.window_slug` tries to load.
NavigationOutcome classify_navigation(const AppNavigationScope& scope, std::string_view text);

// Whether the address is a page of the service's web origin ("https://" + service host, no
// port, no credentials); with `allow_dev_server`, also "http://localhost:3000" and
// "http://127.0.0.1:3000".
bool is_service_page(std::string_view service_host, bool allow_dev_server, std::string_view text);

// Whether the address is one of the service's purchase pages: a service page whose fragment is
// "topup", or whose first path segment (after an optional language tag such as "en" or
// "en-us") is "checkout", "pricing" or "account".
bool is_purchase_page(std::string_view service_host, std::string_view text);

// The address of an app's page: the app origin ("https://" + slug + "." + apps' domain)
// followed by `path` ("/" when absent), its query rebuilt as form data with "from=shell" first
// and every other "from" pair left out, its fragment kept. Nothing when the path fails
// check_app_path or the result does not belong to the app.
std::optional<std::string> app_address(std::string_view apps_domain, std::string_view slug,
                                       std::optional<std::string_view> path);

// Whether an address may be handed to the system browser: https only, and in a store build
// never one of the service's purchase pages.
bool may_open_outside(std::string_view service_host, bool store_build, const Url& url);

// A window's navigation rules as plain data, so that whoever loads the window's pages (the
// web process itself, or a test backend) can decide without asking the window's owner.
enum class NavigationWindowKind : std::uint8_t {
  kNone,      // no rule: everything stays
  kApp,       // classify_navigation with the window's slug
  kTool,      // pages of the service stay; purchase pages are refused in store builds; the rest
              // opens outside
  kLauncher,  // the launcher's own local origin and "about:blank" stay; the rest is refused
};

// "none", "app", "tool", "launcher"; and back.
std::string_view navigation_window_kind_name(NavigationWindowKind k);
std::optional<NavigationWindowKind> navigation_window_kind_from_name(std::string_view name);

struct NavigationPolicy {
  NavigationWindowKind kind = NavigationWindowKind::kNone;
  std::string slug;  // app windows: the app's slug
  std::string apps_domain;
  std::string service_host;
  bool store_build = false;  // the build's store is not "direct"
  std::string local_origin;  // launcher: its origin, e.g. "pf-asset://localhost"
  friend bool operator==(const NavigationPolicy&, const NavigationPolicy&) = default;
};

// The decision of a window with `policy` about a top-level load of `text`.
NavigationOutcome judge_navigation(const NavigationPolicy& policy, std::string_view text);

}  // namespace plenfold
