/*
 * Table-driven cases that pin the address rules: who may use the channel or fetch assets, command
 * names from addresses, decoding, asset paths, and markers in the client script.
 */
#include "scheme_addresses.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plenfold::fw::gtk {
namespace {

TEST(Origins, ChannelTakesOnlyTheWindowsOwnPage) {
  struct Case {
    std::optional<std::string> origin;
    std::string page;
    bool allowed;
  };
  // Absent, "null" and empty Origins are refused, as are a different port, a sibling subdomain and
  // any origin on about:blank.
  const std::vector<Case> cases = {
      {"pf-asset://localhost", "pf-asset://localhost/index.html", true},
      {std::nullopt, "pf-asset://localhost/index.html", false},
      {"null", "pf-asset://localhost/index.html", false},
      {"", "pf-asset://localhost/index.html", false},
      {"https://evil.example", "pf-asset://localhost/index.html", false},
      {"pf-asset://localhost:8080", "pf-asset://localhost/index.html", false},
      {"https://a.apps.plenfold.example", "https://a.apps.plenfold.example/x", true},
      {"https://a.apps.plenfold.example", "https://b.apps.plenfold.example/x", false},
      {"https://a.example", "about:blank", false},
  };
  for (const auto& c : cases) {
    // Keeps an absent header absent, so the nullopt case stays distinct from the empty-string
    // case.
    const std::optional<std::string_view> o = c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
    EXPECT_EQ(origin_matches_page(o, c.page), c.allowed) << c.origin.value_or("(none)") << " on " << c.page;
  }
}

TEST(Origins, AssetsOnlyForTheAssetOrigin) {
  const std::string asset = "pf-asset://localhost";
  // With no Origin header, only the page address decides; a header naming another origin fails
  // even on the asset origin's page.
  EXPECT_TRUE(asset_request_allowed(std::nullopt, "pf-asset://localhost/index.html", asset));
  EXPECT_TRUE(asset_request_allowed(std::string_view("pf-asset://localhost"), "pf-asset://localhost/", asset));
  EXPECT_FALSE(asset_request_allowed(std::string_view("https://a.example"), "pf-asset://localhost/", asset));
  EXPECT_FALSE(asset_request_allowed(std::nullopt, "https://a.apps.plenfold.example/", asset));
  EXPECT_FALSE(asset_request_allowed(std::string_view("pf-asset://localhost"), "https://a.example/", asset));
  // An empty page address has no origin, so even a request without a header is refused.
  EXPECT_FALSE(asset_request_allowed(std::nullopt, "", asset));
}

TEST(Channel, CommandNamesFromAddresses) {
  // Uppercase scheme and host, lowercase escapes, and a dropped query and fragment are accepted.
  // An empty name, another host, a missing slash or another scheme is refused, as is a decoded
  // space, newline or non-ASCII byte, a bad or short escape, and 257 bytes; 256 is the largest
  // name taken.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ipc://localhost/plugin%3Aapp-host%7Cshell_info", "plugin:app-host|shell_info"},
      {"IPC://LOCALHOST/plugin%3aapp-host%7cshell_info", "plugin:app-host|shell_info"},
      {"ipc://localhost/plugin:app-host|list_apps?x=1#f", "plugin:app-host|list_apps"},
      {"ipc://localhost/", std::nullopt},
      {"ipc://otherhost/plugin%3Ax", std::nullopt},
      {"ipc://localhost", std::nullopt},
      {"ipcx://localhost/a", std::nullopt},
      {"ipc://localhost/a%20b", std::nullopt},
      {"ipc://localhost/a%0Ab", std::nullopt},
      {"ipc://localhost/a%C3%A9", std::nullopt},
      {"ipc://localhost/a%G1", std::nullopt},
      {"ipc://localhost/a%4", std::nullopt},
      {"ipc://localhost/" + std::string(257, 'a'), std::nullopt},
      {"ipc://localhost/" + std::string(256, 'a'), std::string(256, 'a')},
  };
  for (const auto& [uri, want] : cases) EXPECT_EQ(ipc_command_of(uri), want) << uri;
}

TEST(Channel, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%2Fb%2fc"), std::optional<std::string>("a/b/c"));
  // A trailing "%" or one followed by a single digit is refused, while empty input decodes to an
  // empty string rather than to nothing.
  EXPECT_EQ(percent_decode("100%"), std::nullopt);
  EXPECT_EQ(percent_decode("%4"), std::nullopt);
  EXPECT_EQ(percent_decode("%zz"), std::nullopt);
  EXPECT_EQ(percent_decode(""), std::optional<std::string>(""));
  EXPECT_EQ(asset_path(""), "/index.html");
  EXPECT_EQ(asset_path("/"), "/index.html");
  EXPECT_EQ(asset_path("/assets/a.js"), "/assets/a.js");
  EXPECT_EQ(asset_path("a.js"), "/a.js");
}

TEST(Channel, ClientNamesTheChannelAndTheGlobal) {
  const std::string& s = ipc_client_script();
  // Looks for the prefix in quotes, so it is the script's own literal, the same prefix that
  // ipc_command_of accepts.
  EXPECT_NE(s.find("'ipc://localhost/'"), std::string::npos);
  EXPECT_NE(s.find("__PLENFOLD_IPC__"), std::string::npos);
  EXPECT_NE(s.find("configurable: false"), std::string::npos);
}

}  // namespace
}  // namespace plenfold::fw::gtk
