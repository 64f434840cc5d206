/*
 * Tests the start-up pieces that need no backend: the shell version rule, the hibernate setting,
 * the compiled configuration and its policy, launcher serving and content types, user agents and
 * the large-stack runner. Several cases read the compiled values directly, so they expect this
 * build's product name, version "0.3.4" and direct store.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/lib/launcher_content.hpp"
#include "app/lib/startup.hpp"
#include "core/hash.hpp"

namespace plenfold::app {
namespace {

TEST(ShellVersion, Rule) {
  struct Case {
    const char* text;
    std::optional<host::ShellVersion> v;
  } cases[] = {
      {"0.3.4", host::ShellVersion{0, 3, 4}},
      {"1.2.3", host::ShellVersion{1, 2, 3}},
      {"9999.0.10", host::ShellVersion{9999, 0, 10}},
      {"1.02.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.10000", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {"", std::nullopt},
      {" 1.2.3", std::nullopt},
  };
  // The cases show the rule: exactly three dot-separated numbers, no leading zeros, no sign or
  // spaces, and each part under 10000.
  for (const auto& c : cases) EXPECT_EQ(host::parse_shell_version(c.text), c.v) << c.text;
}

TEST(HibernateSetting, FromTheEnvironment) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {nullptr, std::nullopt}, {"0", 0},         {"90", 90000},          {"604800", 604800000},
      {"604801", std::nullopt}, {"", std::nullopt}, {"-5", std::nullopt},   {"5m", std::nullopt},
      {" 5", std::nullopt},     {"99999999999999999999", std::nullopt},
  };
  // Ninety seconds becomes 90000 ms, 604800 is the largest accepted value, and the twenty-digit
  // value fails the six-character limit before it could overflow.
  for (const auto& c : cases) {
    EXPECT_EQ(hibernate_after_from_env(c.value), c.ms) << (c.value ? c.value : "(unset)");
  }
}

TEST(ShellConfig, CompiledValues) {
  auto c = materialise_config();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->product_name, "Plenfold");
  EXPECT_EQ(c->version, "0.3.4");
  EXPECT_EQ(c->identifier, c->service_host);
  EXPECT_EQ(c->description, "Plenfold: one app for every app");
  EXPECT_EQ(c->package_name, "plenfold-shell");
  EXPECT_EQ(c->launcher.label, "_launcher");
  EXPECT_EQ(c->launcher.content, "index.html");
  EXPECT_EQ(c->launcher.title, "Plenfold");
  EXPECT_EQ(c->launcher.size, (fw::Size{960, 700}));
  EXPECT_EQ(c->launcher.min_size, (fw::Size{360, 480}));
  EXPECT_EQ(c->store, host::StoreKind::kDirect);
  // The feed address follows whatever download host the build compiled in.
  EXPECT_EQ(c->updater.endpoints, std::vector<std::string>{"https://" + c->download_host + "/updates/latest.json"});
  EXPECT_EQ(c->updater.windows_install_mode, "passive");
  EXPECT_EQ(c->deep_links.desktop_schemes, std::vector<std::string>{"plenfold"});

}

TEST(ShellConfig, ContentSecurityPolicy) {
  auto c = materialise_config();
  ASSERT_TRUE(c);
  const std::string csp = content_security_policy(*c);
  for (const std::string& d : std::vector<std::string>{
           "base-uri 'none'", "default-src 'none'", "connect-src 'self' ipc: http://ipc.localhost " +
                                                                  c->api_origin + " " + c->bootstrap_origin,
           "img-src 'self' data: https://*." + c->apps_domain, "style-src-attr 'unsafe-inline'",
           "frame-ancestors 'none'", "object-src 'none'", "worker-src 'self'"}) {
    EXPECT_NE(csp.find(d), std::string::npos) << d;
  }
  // Every script of the bundle is allowed by its hash.
  std::size_t scripts = 0;
  // For each .js file in the bundle, hashes its decompressed bytes in the policy's
  // 'sha256-<base64>' form and expects that text in the header.
  for (const auto& f : embedded_launcher_files()) {
    const std::string path = f.path;
    if (path.size() < 3 || path.substr(path.size() - 3) != ".js") continue;
    ++scripts;
    auto asset = serve_launcher(path);
    ASSERT_TRUE(asset);
    const std::string hash = "'sha256-" + base64_encode(sha256_raw(asset->bytes)) + "'";
    EXPECT_NE(csp.find("script-src 'self' "), std::string::npos);
    EXPECT_NE(csp.find(hash), std::string::npos) << path;
  }
  EXPECT_GT(scripts, 0u);
  // Ties the length of the compiled hash list to the number of scripts found above.
  EXPECT_EQ(embedded_script_hashes().size(), scripts);
}

TEST(LauncherContent, ServesDecompressedFilesWithTypes) {
  auto index = serve_launcher("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("<title>Plenfold</title>"), std::string::npos);
  // Query and fragment are dropped, so this names the same file as "/".
  auto again = serve_launcher("/index.html?x=1#y");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, index->bytes);
  EXPECT_FALSE(serve_launcher("/missing.js"));
  // Paths are matched exactly against the table, so a parent-directory path finds nothing.
  EXPECT_FALSE(serve_launcher("/../CMakeLists.txt"));

  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/a.js", "text/javascript; charset=utf-8"}, {"/a.CSS", "text/css; charset=utf-8"},
               {"/m.webmanifest", "application/manifest+json"}, {"/f.woff2", "font/woff2"},
               {"/i.svg", "image/svg+xml"}, {"/x", "application/octet-stream"},
               {"/dir.v1/x", "application/octet-stream"}};
  // Types come from the extension alone, so these paths need not exist in the bundle; "/dir.v1/x"
  // shows that a dot in a directory is not an extension.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(UserAgent, ByPlatformAndStore) {
  auto c = materialise_config();
  ASSERT_TRUE(c);
  c->platform = host::Platform::kWindows;
  EXPECT_EQ(shell_user_agent(*c).value(),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
            "Safari/537.36 Edg/130.0.0.0 PlenfoldShell/0.3.4");
  c->platform = host::Platform::kLinux;
  // Only appstore and play builds add the store suffix; Linux keeps the base text.
  c->store = host::StoreKind::kPlay;
  EXPECT_EQ(shell_user_agent(*c).value(),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15 "
            "PlenfoldShell/0.3.4 PlenfoldStore/play");
  c->platform = host::Platform::kAndroid;
  // Android has no case of its own and falls back to the Linux text.
  EXPECT_EQ(shell_user_agent(*c)->substr(0, 29), "Mozilla/5.0 (X11; Linux x86_6");
  c->version = "0.3";
  // A two-part version does not parse, so no user agent is built.
  EXPECT_EQ(shell_user_agent(*c).error(), "bad shell version");
}

TEST(LargeStack, RunsTheBuildOnItsOwnThread) {
  auto r = materialise_on_large_stack([]() -> Result<ShellConfig> {
    // Touching both ends of 6 MiB checks that the runner's 8 MiB stack really holds the array; the
    // sum 1 + 2 gives the version "3".
    char big[6 << 20];  // fits only in the large stack
    big[0] = 1;
    big[sizeof big - 1] = 2;
    ShellConfig c;
    c.version = std::to_string(big[0] + big[sizeof big - 1]);
    return c;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, "3");
  // A build's own failure is passed back with its message unchanged.
  auto failed = materialise_on_large_stack([]() -> Result<ShellConfig> { return fail("broken record"); });
  EXPECT_EQ(failed.error(), "broken record");
}

}  // namespace
}  // namespace plenfold::app
