#pragma once
// What the program and its web-process extension tell each other about navigation: the
// windows' navigation policies (as the extension's start-up data and as messages when they
// change) and the address a stopped load is sent to, which carries the verdict back.
//
// Both sides are built from this one header, so they always agree on the format.

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/allowlist.hpp"

namespace plenfold::fw::webext {

// Start-up data: (the run's nonce, every known page with its policy).
inline constexpr const char* kInitType = "(sa(tssssbs))";
// One page's policy, set or replaced.
inline constexpr const char* kPolicyMessage = "plenfold-nav-policy";
inline constexpr const char* kPolicyType = "(tssssbs)";
// A page that is gone.
inline constexpr const char* kForgetMessage = "plenfold-nav-forget";
inline constexpr const char* kForgetType = "t";
// Sent by the extension to each page's view as soon as the page exists in its web process:
// the extension is in, and every request of that page is judged. A window with a navigation
// policy loads nothing before it hears this.
inline constexpr const char* kReadyMessage = "plenfold-nav-ready";
inline constexpr const char* kReadyType = "s";  // the run's nonce

// The scheme of the address a load is diverted to when its verdict is not "stay". Nothing
// serves it: the load fails there without sending anything, and the failure carries the verdict.
inline constexpr std::string_view kVerdictScheme = "plenfold-verdict";

struct PagePolicy {
  std::uint64_t page_id = 0;
  NavigationPolicy policy;
};

inline GVariant* policy_variant(const PagePolicy& p) {
  const auto& n = p.policy;
  return g_variant_new(kPolicyType, static_cast<guint64>(p.page_id),
                       std::string(navigation_window_kind_name(n.kind)).c_str(), n.slug.c_str(),
                       n.apps_domain.c_str(), n.service_host.c_str(), static_cast<gboolean>(n.store_build),
                       n.local_origin.c_str());
}

inline std::optional<PagePolicy> policy_of_variant(GVariant* v) {
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE(kPolicyType))) return std::nullopt;
  guint64 id = 0;
  const char* kind = nullptr;
  const char* slug = nullptr;
  const char* apps = nullptr;
  const char* service = nullptr;
  gboolean store = FALSE;
  const char* local = nullptr;
  g_variant_get(v, "(t&s&s&s&sb&s)", &id, &kind, &slug, &apps, &service, &store, &local);
  const auto k = navigation_window_kind_from_name(kind);
  if (!k) return std::nullopt;
  PagePolicy out;
  out.page_id = id;
  out.policy = NavigationPolicy{*k, slug, apps, service, store != FALSE, local};
  return out;
}

inline GVariant* init_variant(const std::string& nonce, const std::vector<PagePolicy>& pages) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(tssssbs)"));
  for (const auto& p : pages) g_variant_builder_add_value(&b, policy_variant(p));
  return g_variant_new("(s@a(tssssbs))", nonce.c_str(), g_variant_builder_end(&b));
}

// The address a load with `verdict` is diverted to.
inline std::string verdict_address(std::string_view nonce, NavigationVerdict verdict, const std::string& original) {
  gchar* escaped = g_uri_escape_string(original.c_str(), nullptr, FALSE);
  std::string out = std::string(kVerdictScheme) + "://" + std::string(nonce) + "/" +
                    std::string(navigation_verdict_name(verdict)) + "?" + escaped;
  g_free(escaped);
  return out;
}

inline bool is_verdict_address(std::string_view uri) {
  const std::string prefix = std::string(kVerdictScheme) + ":";
  if (uri.size() < prefix.size()) return false;
  return g_ascii_strncasecmp(uri.data(), prefix.c_str(), prefix.size()) == 0;
}

struct DivertedLoad {
  NavigationVerdict verdict;
  std::string original;
};

// The verdict and original address of a diverted load, when `uri` carries this run's nonce.
inline std::optional<DivertedLoad> parse_verdict_address(std::string_view uri, std::string_view nonce) {
  const std::string head = std::string(kVerdictScheme) + "://" + std::string(nonce) + "/";
  if (nonce.empty() || uri.substr(0, head.size()) != head) return std::nullopt;
  const std::string_view rest = uri.substr(head.size());
  const auto q = rest.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  const auto verdict = navigation_verdict_from_name(rest.substr(0, q));
  if (!verdict) return std::nullopt;
  const std::string escaped(rest.substr(q + 1));
  gchar* original = g_uri_unescape_string(escaped.c_str(), nullptr);
  if (!original) return std::nullopt;
  DivertedLoad out{*verdict, original};
  g_free(original);
  return out;
}

}  // namespace plenfold::fw::webext
