/*
 * Table-driven unit tests for the GTK backend helpers and for origin_of, host_of, the directory
 * resolvers and cookie_domain_matches: text, addresses, environments and argument lists go in and
 * the results are compared with expected values. env_of builds a fake environment from a map, so
 * the directory tests do not depend on the process environment. The hand-over tests round-trip
 * messages and cut each one short, checking that a partial message is never taken for a bad one.
 */
#include "helpers.hpp"

#include <gtest/gtest.h>

#include <map>

namespace plenfold::fw::gtk {
namespace {

// Covers case-insensitive modifiers, alias folding, both "Plus" and "++" for the plus key, the
// F-key bounds and the surrounding whitespace that trimming removes.
TEST(GtkAccelerator, TranslatesMenuText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CmdOrCtrl+Shift+H", "<Control><Shift>h"},
      {"CmdOrCtrl+K", "<Control>k"},
      {"cmdorctrl+k", "<Control>k"},
      {"CommandOrControl+Q", "<Control>q"},
      {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
      {"Super+Space", "<Super>space"},
      {"Alt+Left", "<Alt>Left"},
      {"F11", "F11"},
      {"F24", "F24"},
      {"CmdOrCtrl+1", "<Control>1"},
      {"CmdOrCtrl+Plus", "<Control>plus"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"CmdOrCtrl+=", "<Control>equal"},
      {"CmdOrCtrl+-", "<Control>minus"},
      {"Shift+PageDown", "<Shift>Page_Down"},
      {"Escape", "Escape"},
      {" CmdOrCtrl+W ", "<Control>w"},
  };
  for (const auto& [text, want] : cases) {
    auto got = gtk_accelerator(text);
    // ASSERT rather than EXPECT, so *got is never read from a failed Result.
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, want) << text;
  }
}

// Each text fails a different step: "" is empty, "CmdOrCtrl+" has no key, "Hyper+K" has an unknown
// modifier and "CmdOrCtrl+Ctrl+K" repeats <Control>. "F25", "F0" and "F01" fail the F-key check
// and "KK" is not one key. "+K" and "CmdOrCtrl++K" have an empty part, and "Shift" alone is read
// as an unknown key.
TEST(GtkAccelerator, RefusesWhatNamesNoSingleKey) {
  for (const char* text : {"", "CmdOrCtrl+", "Hyper+K", "CmdOrCtrl+Ctrl+K", "F25", "F0", "F01", "CmdOrCtrl+KK",
                           "+K", "CmdOrCtrl++K", "Shift"}) {
    EXPECT_FALSE(gtk_accelerator(text)) << text;
  }
}

// Expected origins lowercase scheme and host, drop the default ports 443 and 80, read "03000" as
// 3000 and drop user info, path, query and fragment, keeping IPv6 brackets. Addresses without a
// host authority, and malformed or out-of-range ports, give no origin.
TEST(Origins, OfAddresses) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"pf-asset://localhost/index.html", "pf-asset://localhost"},
      {"PF-Asset://LocalHost/x?y#z", "pf-asset://localhost"},
      {"https://a.example:443/p", "https://a.example"},
      {"http://a.example:80", "http://a.example"},
      {"https://a.example:8443/p", "https://a.example:8443"},
      {"http://localhost:03000/", "http://localhost:3000"},
      {"https://user:pw@a.example/p", "https://a.example"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"https://a.example?q", "https://a.example"},
      {"ipc://localhost/plugin%3Ax", "ipc://localhost"},
      {"about:blank", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"blob:https://a.example/uuid", std::nullopt},
      {"mailto:x@y", std::nullopt},
      {"https://", std::nullopt},
      {"https://a.example:99999/", std::nullopt},
      {"https://a.example:8x/", std::nullopt},
      {"1http://a.example/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(origin_of(url), want) << url;
  // host_of lowercases, keeps IPv6 brackets and gives an empty string for an address without a
  // host.
  EXPECT_EQ(host_of("https://A.example:8443/p"), "a.example");
  EXPECT_EQ(host_of("http://[::1]:8080/"), "[::1]");
  EXPECT_EQ(host_of("about:blank"), "");
}

// Absent, "null" and empty Origin headers are refused; a different port or subdomain is a
// different origin; a page without an origin matches nothing.
TEST(Origins, ChannelTakesOnlyTheWindowsOwnPage) {
  struct Case {
    std::optional<std::string> origin;
    std::string page;
    bool allowed;
  };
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
    // Views into c.origin, which lives in cases for the whole loop.
    const std::optional<std::string_view> o = c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
    EXPECT_EQ(origin_matches_page(o, c.page), c.allowed) << c.origin.value_or("(none)") << " on " << c.page;
  }
}

// An absent Origin passes only while the page shows the asset origin; a present one must equal it
// too; an empty page address has no origin.
TEST(Origins, AssetsOnlyForTheAssetOrigin) {
  const std::string asset = "pf-asset://localhost";
  EXPECT_TRUE(asset_request_allowed(std::nullopt, "pf-asset://localhost/index.html", asset));
  EXPECT_TRUE(asset_request_allowed(std::string_view("pf-asset://localhost"), "pf-asset://localhost/", asset));
  EXPECT_FALSE(asset_request_allowed(std::string_view("https://a.example"), "pf-asset://localhost/", asset));
  EXPECT_FALSE(asset_request_allowed(std::nullopt, "https://a.apps.plenfold.example/", asset));
  EXPECT_FALSE(asset_request_allowed(std::string_view("pf-asset://localhost"), "https://a.example/", asset));
  EXPECT_FALSE(asset_request_allowed(std::nullopt, "", asset));
}

// The prefix matches ignoring case and escapes decode in either case. Query and fragment go before
// decoding. Space, newline, non-ASCII and malformed escapes are refused. 256 decoded bytes pass
// and 257 do not.
TEST(Channel, CommandNamesFromAddresses) {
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

// "100%" and "%4" end inside an escape and "%zz" is not hex; empty input gives an empty string,
// not nothing. asset_path cases are checked here as well.
TEST(Channel, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%2Fb%2fc"), std::optional<std::string>("a/b/c"));
  EXPECT_EQ(percent_decode("100%"), std::nullopt);
  EXPECT_EQ(percent_decode("%4"), std::nullopt);
  EXPECT_EQ(percent_decode("%zz"), std::nullopt);
  EXPECT_EQ(percent_decode(""), std::optional<std::string>(""));
  EXPECT_EQ(asset_path(""), "/index.html");
  EXPECT_EQ(asset_path("/"), "/index.html");
  EXPECT_EQ(asset_path("/assets/a.js"), "/assets/a.js");
  EXPECT_EQ(asset_path("a.js"), "/a.js");
}

// Besides the channel prefix and global name, the property must be non-configurable so a page
// cannot redefine it.
TEST(Channel, ClientNamesTheChannelAndTheGlobal) {
  const std::string& s = ipc_client_script();
  EXPECT_NE(s.find("'ipc://localhost/'"), std::string::npos);
  EXPECT_NE(s.find("__PLENFOLD_IPC__"), std::string::npos);
  EXPECT_NE(s.find("configurable: false"), std::string::npos);
}

TEST(DeepLinks, OwnSchemeOnly) {
  const std::vector<std::string> args = {"--background", "plenfold://open/notes", "PLENFOLD:x", "https://a.example",
                                         "plenfold", "plenfoldx://y", "plenfold:"};
  EXPECT_EQ(links_in_args(args, "plenfold"), (std::vector<std::string>{"plenfold://open/notes", "PLENFOLD:x"}));
  EXPECT_TRUE(links_in_args(args, "").empty());
}

// Expected values are C++ literals: the "$" case is the text "/opt/a\\$b" in quotes, where the
// backslash added by quoting is doubled again by desktop_string. An apostrophe forces quotes
// without escaping, "%" doubles without quoting and the empty string becomes "".
TEST(DesktopEntry, ExecArguments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/plenfold", "/usr/bin/plenfold"},
      {"/opt/My App/plenfold", "\"/opt/My App/plenfold\""},
      {"/opt/a$b", "\"/opt/a\\\\$b\""},
      {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
      {"/opt/100%/x", "/opt/100%%/x"},
      {"/opt/it's", "\"/opt/it's\""},
      {"", "\"\""},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(desktop_exec_argument(arg), want) << arg;
  EXPECT_EQ(desktop_string("a\nb\\c\td"), "a\\nb\\\\c\\td");
}

// The spaced path is quoted with --background outside the quotes, and the written entry must read
// back as enabled.
TEST(DesktopEntry, AutostartStartsInTheBackground) {
  const std::string text = autostart_entry("Plenfold", "/opt/My App/plenfold", "plenfold");
  EXPECT_NE(text.find("Exec=\"/opt/My App/plenfold\" --background\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Name=Plenfold\n"), std::string::npos);
  EXPECT_TRUE(autostart_entry_enabled(text));
}

// Hidden=false keeps the entry on; spaces around "=" and a trailing "\r" still disable it;
// Hidden=true under "[Desktop Action x]" is ignored; Exec only under another group, or no Exec at
// all, gives false; comment lines are skipped.
TEST(DesktopEntry, AutostartReadBack) {
  const std::string base = "[Desktop Entry]\nType=Application\nExec=/usr/bin/plenfold --background\n";
  const std::vector<std::pair<std::string, bool>> cases = {
      {base, true},
      {base + "Hidden=true\n", false},
      {base + "Hidden=false\n", true},
      {base + "X-GNOME-Autostart-enabled=false\n", false},
      {base + "X-GNOME-Autostart-enabled = false\r\n", false},
      {base + "[Desktop Action x]\nHidden=true\n", true},
      {"[Other]\nExec=x\n", false},
      {"[Desktop Entry]\nType=Application\n", false},
      {"# comment\n" + base, true},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(autostart_entry_enabled(text), want) << text;
}

// The lambda owns the map by move-capture and answers nullopt for unset names.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Expected order: PLENFOLD_DATA_DIR, then an absolute XDG_DATA_HOME plus the identifier, then
// HOME/.local/share plus the identifier, and nothing without HOME; an empty override counts as
// unset.
TEST(Directories, DataDirectory) {
  using P = std::optional<std::filesystem::path>;
  const std::string id = "plenfold.example";
  EXPECT_EQ(resolve_data_dir(id, env_of({{"PLENFOLD_DATA_DIR", "/tmp/p"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}})),
            P("/tmp/p"));
  EXPECT_EQ(resolve_data_dir(id, env_of({{"PLENFOLD_DATA_DIR", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}})),
            P("/x/plenfold.example"));
  EXPECT_EQ(resolve_data_dir(id, env_of({{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}})),
            P("/h/.local/share/plenfold.example"));
  EXPECT_EQ(resolve_data_dir(id, env_of({{"HOME", "/h"}})), P("/h/.local/share/plenfold.example"));
  EXPECT_EQ(resolve_data_dir(id, env_of({})), std::nullopt);
  // One directory, one spelling: a trailing separator, "." and ".." and a relative path all
  // give the canonical absolute directory.
  for (const char* spelled : {"/tmp/p/", "/tmp/./p//", "/tmp/q/../p"}) {
    EXPECT_EQ(resolve_data_dir(id, env_of({{"PLENFOLD_DATA_DIR", spelled}})), P("/tmp/p")) << spelled;
  }
  // A relative override resolves against the current directory, so the expected path is computed
  // at run time.
  EXPECT_EQ(resolve_data_dir(id, env_of({{"PLENFOLD_DATA_DIR", "rel/p/"}})),
            P(std::filesystem::weakly_canonical(std::filesystem::current_path()) / "rel" / "p"));
  EXPECT_EQ(resolve_data_dir(id, env_of({{"HOME", "/h/"}})), P("/h/.local/share/plenfold.example"));
  EXPECT_EQ(resolve_config_home(env_of({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})), P("/c"));
  EXPECT_EQ(resolve_config_home(env_of({{"HOME", "/h"}})), P("/h/.config"));
  // With the override set, the cache sits inside the data directory as "webview-cache" instead of
  // under XDG_CACHE_HOME or ~/.cache.
  EXPECT_EQ(resolve_cache_dir(id, env_of({{"PLENFOLD_DATA_DIR", "/tmp/p"}, {"HOME", "/h"}})), P("/tmp/p/webview-cache"));
  EXPECT_EQ(resolve_cache_dir(id, env_of({{"XDG_CACHE_HOME", "/k"}})), P("/k/plenfold.example"));
  EXPECT_EQ(resolve_cache_dir(id, env_of({{"HOME", "/h"}})), P("/h/.cache/plenfold.example"));
}

// a and a2 differ only by "./", which normalisation removes before hashing, so they share a
// socket, while another data directory gets another name. A relative XDG_RUNTIME_DIR falls back to
// the data directory; with neither there is no path.
TEST(Directories, InstanceSocketPerProfile) {
  const std::string id = "plenfold.example";
  const auto run = env_of({{"XDG_RUNTIME_DIR", "/run/user/1000"}});
  const auto a = instance_socket_path(id, std::filesystem::path("/home/u/.local/share/plenfold.example"), run);
  const auto a2 = instance_socket_path(id, std::filesystem::path("/home/u/.local/share/./plenfold.example"), run);
  const auto b = instance_socket_path(id, std::filesystem::path("/tmp/profile"), run);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->parent_path(), "/run/user/1000");
  EXPECT_EQ(a->filename().string().rfind("plenfold.example-", 0), 0u);
  EXPECT_EQ(a, a2);
  EXPECT_NE(a, b);
  EXPECT_EQ(instance_socket_path(id, std::filesystem::path("/d"), env_of({{"XDG_RUNTIME_DIR", "rel"}})),
            std::optional<std::filesystem::path>("/d/instance.sock"));
  EXPECT_EQ(instance_socket_path(id, std::nullopt, env_of({})), std::nullopt);
}

// A leading-dot domain matches the bare host and its subdomains, while a dotless one matches only
// the exact host. "badexample.test" is not under ".example.test". Case is ignored, and an empty
// value on either side never matches.
TEST(Cookies, DomainMatching) {
  struct Case {
    const char* domain;
    const char* host;
    bool match;
  };
  const Case cases[] = {
      {"example.test", "example.test", true},      {"example.test", "a.example.test", false},
      {".example.test", "example.test", true},     {".example.test", "a.example.test", true},
      {".example.test", "badexample.test", false}, {"Example.Test", "example.test", true},
      {"", "example.test", false},                 {".example.test", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie_domain_matches(c.domain, c.host), c.match) << c.domain << " " << c.host;
}

// Cases: no arguments (header and count only), an empty argument, NUL and 0xff bytes, non-ASCII
// text and one argument exactly at the per-argument limit.
TEST(Handover, RoundTrips) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"plenfold://open/notes"},
      {"", "--background", std::string("\0\xff\n", 3)},
      {"é ü", std::string(kMaxHandoverArgBytes, 'x')},
  };
  for (const auto& args : cases) {
    auto msg = encode_handover(args);
    ASSERT_TRUE(msg);
    const auto d = decode_handover(*msg);
    ASSERT_EQ(d.state, HandoverDecode::State::Complete) << d.error;
    EXPECT_EQ(d.args, args);
    // Every shorter piece is a message still arriving, never a bad one.
    for (std::size_t n = 0; n < msg->size(); n += 1 + msg->size() / 200) {
      // The step of 1 + size/200 keeps about 200 prefixes per message; n = 0 is included, so an
      // empty buffer must also be Incomplete.
      EXPECT_EQ(decode_handover(std::string_view(*msg).substr(0, n)).state, HandoverDecode::State::Incomplete) << n;
    }
  }
}

// wrong_magic changes the first byte and wrong_version the fifth, and both fail the prefix
// comparison. too_many carries the count 257 and too_long the length 65537, each one over its
// limit. good + "x" has a trailing byte, and an HTTP request line never matches the magic.
TEST(Handover, RefusesBadMessages) {
  const std::string good = *encode_handover({"a"});
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  std::string wrong_version = good;
  wrong_version[4] = '\x02';
  const std::string too_many = std::string("PFSI\x01", 5) + std::string("\x00\x00\x01\x01", 4);
  const std::string too_long = std::string("PFSI\x01", 5) + std::string("\x00\x00\x00\x01", 4) + std::string("\x00\x01\x00\x01", 4);
  for (const auto& bad : {wrong_magic, wrong_version, too_many, too_long, good + "x", std::string("GET / HTTP/1.1")}) {
    EXPECT_EQ(decode_handover(bad).state, HandoverDecode::State::Invalid);
  }
  // On the encoding side: 257 arguments, one 65537-byte argument, and 20 maximal arguments whose
  // 20 × 65540 + 9 bytes exceed the 1 MiB total.
  EXPECT_FALSE(encode_handover(std::vector<std::string>(kMaxHandoverArgs + 1, "a")));
  EXPECT_FALSE(encode_handover({std::string(kMaxHandoverArgBytes + 1, 'a')}));
  EXPECT_FALSE(encode_handover(std::vector<std::string>(20, std::string(kMaxHandoverArgBytes, 'a'))));
}

}  // namespace
}  // namespace plenfold::fw::gtk
