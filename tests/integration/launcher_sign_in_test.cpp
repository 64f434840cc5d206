// The launcher's own sign-in: the authorize address opened in the system browser, the callback
// link coming back through the deep-link intake, and the launcher's account and push reports.
#include "tests/integration/fixture.hpp"

namespace plenfold {
namespace {

constexpr const char* kNotOutside = "not a page the launcher opens outside itself";
constexpr const char* kNotLauncher = "only the launcher may do this";
const std::string kAuthorize = "https://api.plenfold.example/api/auth/oauth2/authorize";

class LauncherSignIn : public ShellFixture {
 protected:
  json call(const std::string& name, const json& args) { return line(to_compact(json{{"call", name}, {"args", args}})); }
  // A call past the window's command list, so that the host's own checks show.
  json call_from(const std::string& caller, const std::string& name, const std::string& args_text) {
    return line(to_compact(json{{"call", name}, {"from", caller}, {"channel", false}, {"args_text", args_text}}));
  }
  json open_sign_in(const std::string& url) { return call("open_sign_in", {{"url", url}}); }
  std::optional<std::string> inbox() { return **driver_->shell().host().inboxes().auth_callback.lock(); }
};

TEST_F(LauncherSignIn, OpensOnlyTheServiceAuthorizeEndpointForTheLaunchersClient) {
  const std::string rest = "&response_type=code&state=xyz&code_challenge=abc&code_challenge_method=S256";
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // what the browser is given; nothing when refused
  } cases[] = {
      // The redirect percent-encoded, and written as it is.
      {kAuthorize + "?client_id=home&redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback" + rest,
       kAuthorize + "?client_id=home&redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback" + rest},
      {kAuthorize + "?client_id=home&redirect_uri=plenfold://auth/callback" + rest,
       kAuthorize + "?client_id=home&redirect_uri=plenfold://auth/callback" + rest},
      // client_id twice: the last value counts.
      {kAuthorize + "?client_id=home&client_id=other&redirect_uri=plenfold://auth/callback", std::nullopt},
      {kAuthorize + "?client_id=other&client_id=home&redirect_uri=plenfold://auth/callback",
       kAuthorize + "?client_id=other&client_id=home&redirect_uri=plenfold://auth/callback"},
      // The host in capitals is the service's; the browser gets the normalised text.
      {"https://API.Plenfold.EXAMPLE/api/auth/oauth2/authorize?client_id=home&redirect_uri=plenfold://auth/callback",
       kAuthorize + "?client_id=home&redirect_uri=plenfold://auth/callback"},
      {"https://Plenfold.example/api/auth/oauth2/authorize?client_id=home&redirect_uri=plenfold://auth/callback",
       "https://plenfold.example/api/auth/oauth2/authorize?client_id=home&redirect_uri=plenfold://auth/callback"},
      // An explicit non-default port, or plain http, is another origin.
      {"https://api.plenfold.example:8443/api/auth/oauth2/authorize?client_id=home&redirect_uri=plenfold://auth/callback",
       std::nullopt},
      {"http://api.plenfold.example/api/auth/oauth2/authorize?client_id=home&redirect_uri=plenfold://auth/callback",
       std::nullopt},
      {"https://evil.example/api/auth/oauth2/authorize?client_id=home&redirect_uri=plenfold://auth/callback", std::nullopt},
      // The path exactly as the parser keeps it.
      {kAuthorize + "/?client_id=home&redirect_uri=plenfold://auth/callback", std::nullopt},
      {"https://api.plenfold.example/api/auth/oauth2/%61uthorize?client_id=home&redirect_uri=plenfold://auth/callback",
       std::nullopt},
      {"https://api.plenfold.example/api/auth/oauth2/authoriz%65?client_id=home&redirect_uri=plenfold://auth/callback",
       std::nullopt},
      // The redirect byte for byte.
      {kAuthorize + "?client_id=home&redirect_uri=plenfold://auth/callback/", std::nullopt},
      {kAuthorize + "?client_id=home&redirect_uri=PLENFOLD://auth/callback", std::nullopt},
      {kAuthorize + "?client_id=home&redirect_uri=Plenfold%3A%2F%2Fauth%2Fcallback", std::nullopt},
      // Missing parameters; not an address.
      {kAuthorize + "?client_id=home", std::nullopt},
      {kAuthorize + "?redirect_uri=plenfold://auth/callback", std::nullopt},
      {kAuthorize, std::nullopt},
      {"not an address", std::nullopt},
  };
  start();
  for (const auto& c : cases) {
    const auto before = backend().opened().size();
    const json out = open_sign_in(c.url);
    const auto opened = backend().opened();
    if (c.opened) {
      EXPECT_EQ(out, json({{"ok", nullptr}})) << c.url;
      ASSERT_EQ(opened.size(), before + 1) << c.url;
      EXPECT_EQ(opened.back(), *c.opened) << c.url;
    } else {
      EXPECT_EQ(out, json({{"error", kNotOutside}})) << c.url;
      EXPECT_EQ(opened.size(), before) << c.url;
    }
  }
  // Nothing is remembered: the inbox is untouched by opening.
  EXPECT_EQ(inbox(), std::nullopt);
}

TEST_F(LauncherSignIn, TheOpenersFailureIsTheCommandsError) {
  start();
  line(R"({"fail":"opener","error":"no browser is set up"})");
  EXPECT_EQ(open_sign_in(kAuthorize + "?client_id=home&redirect_uri=plenfold://auth/callback"),
            json({{"error", "no browser is set up"}}));
  EXPECT_TRUE(backend().opened().empty());
  // A refused address is refused before the browser is asked.
  EXPECT_EQ(open_sign_in(kAuthorize + "?client_id=web&redirect_uri=plenfold://auth/callback"),
            json({{"error", kNotOutside}}));
  line(R"({"fail":"opener"})");
  EXPECT_EQ(open_sign_in(kAuthorize + "?client_id=home&redirect_uri=plenfold://auth/callback"), json({{"ok", nullptr}}));
}

TEST_F(LauncherSignIn, TheCallbackLinkIsHandedOverOnceAsItArrived) {
  start();
  EXPECT_EQ(call("take_auth_callback", json::object()), json({{"ok", nullptr}}));
  // Through the deep-link receiver and through a second launch alike.
  for (const char* event : {"deep-link", "second-launch"}) {
    const std::string link = "plenfold://auth/callback?code=A%2Fb+c&state=S~1#frag";
    if (std::string(event) == "deep-link") {
      line(to_compact(json{{"event", event}, {"urls", {link}}}));
    } else {
      line(to_compact(json{{"event", event}, {"args", {link}}}));
    }
    EXPECT_EQ(call("take_auth_callback", json::object()), json({{"ok", link}})) << event;
    EXPECT_EQ(call("take_auth_callback", json::object()), json({{"ok", nullptr}})) << event;
  }
  // Two links before the launcher asks: only the later one.
  line(R"({"event":"deep-link","urls":["plenfold://auth/callback?code=first"]})");
  line(R"({"event":"deep-link","urls":["plenfold://auth/callback?code=second&state=2"]})");
  EXPECT_EQ(call("take_auth_callback", json::object()), json({{"ok", "plenfold://auth/callback?code=second&state=2"}}));
  EXPECT_EQ(call("take_auth_callback", json::object()), json({{"ok", nullptr}}));
  // A link that is not the callback does not reach the inbox.
  line(R"({"event":"deep-link","urls":["plenfold://auth/callbackx?code=3"]})");
  EXPECT_EQ(call("take_auth_callback", json::object()), json({{"ok", nullptr}}));
  // A broken lock.
  driver_->shell().host().inboxes().auth_callback.poison();
  EXPECT_EQ(call("take_auth_callback", json::object()), json({{"error", "lock"}}));
}

TEST_F(LauncherSignIn, SystemAccountChecksTheNameAndKeepsNothing) {
  struct Case {
    json name;
    bool ok;
  } cases[] = {
      {nullptr, true},
      {"ada@example.com", true},
      {std::string(254, 'a'), true},
      {std::string(255, 'a'), false},
      {"", false},
      {"Ada\xC2\x85Lovelace", false},  // U+0085
      {"Ada\xC2\xA0Lovelace", true},   // U+00A0
      {"Ada\x7F", false},
      {"Ada\nLovelace", false},
  };
  start();
  for (const auto& c : cases) {
    EXPECT_EQ(call("system_account", {{"name", c.name}}), c.ok ? json({{"ok", nullptr}}) : json({{"error", kNotOutside}}))
        << c.name;
  }
  // An absent name counts as null.
  EXPECT_EQ(call("system_account", json::object()), json({{"ok", nullptr}}));
}

TEST_F(LauncherSignIn, PushAndNotificationReportsAreAcknowledged) {
  struct Case {
    const char* name;
    json args;
    json answer;
  } cases[] = {
      {"notify_permission", {{"request", true}}, "granted"},
      {"notify_permission", {{"request", false}}, "granted"},
      {"push_token", json::object(), nullptr},
      {"push_registered", {{"registered", true}, {"wanted", true}}, nullptr},
      {"push_registered", {{"registered", false}, {"wanted", true}, {"refused", nullptr}}, nullptr},
      {"push_registered", {{"registered", false}, {"wanted", false}, {"refused", true}}, nullptr},
      {"push_signed_in", {{"signedIn", true}, {"user", "u-123"}}, nullptr},
      {"push_signed_in", {{"signedIn", false}, {"user", nullptr}}, nullptr},
      {"push_signed_in", {{"signedIn", false}}, nullptr},
  };
  start();
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), json({{"ok", c.answer}})) << c.name << c.args;
}

TEST_F(LauncherSignIn, MissingOrMistypedArgumentsAreRefusedBeforeTheCaller) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"open_sign_in", "{}", "invalid arguments for open_sign_in: missing `url`"},
      {"open_sign_in", R"({"url":null})", "invalid arguments for open_sign_in: `url` must be a string, not null"},
      {"system_account", R"({"name":5})", "invalid arguments for system_account: `name` must be a string or null, not an integer"},
      {"push_signed_in", R"({"user":"u"})", "invalid arguments for push_signed_in: missing `signedIn`"},
      {"push_signed_in", R"({"signedIn":true,"user":false})",
       "invalid arguments for push_signed_in: `user` must be a string or null, not a boolean"},
      {"push_registered", R"({"registered":true})", "invalid arguments for push_registered: missing `wanted`"},
      {"push_registered", R"({"registered":true,"wanted":true,"refused":"no"})",
       "invalid arguments for push_registered: `refused` must be a boolean or null, not a string"},
      {"notify_permission", "{}", "invalid arguments for notify_permission: missing `request`"},
      {"notify_permission", R"({"request":"yes"})", "invalid arguments for notify_permission: `request` must be a boolean, not a string"},
      {"take_auth_callback", "[]", "invalid arguments for take_auth_callback: expected an object"},
      {"push_token", R"({"a":1,"a":1})", "invalid arguments for push_token: repeated member \"a\""},
  };
  start();
  for (const auto& c : cases) {
    for (const char* caller : {"_launcher", "notes", "_tool-paint"}) {
      EXPECT_EQ(call_from(caller, c.name, c.args), json({{"error", c.error}})) << c.name << " " << c.args << " " << caller;
    }
  }
  EXPECT_TRUE(backend().opened().empty());
}

TEST_F(LauncherSignIn, EveryCommandIsTheLaunchersAndOtherCallersChangeNothing) {
  const std::string good_url = kAuthorize + "?client_id=home&redirect_uri=plenfold://auth/callback";
  const std::pair<const char*, std::string> calls[] = {
      {"open_sign_in", to_compact(json{{"url", good_url}})},
      {"take_auth_callback", "{}"},
      {"system_account", R"({"name":"ada@example.com"})"},
      {"push_signed_in", R"({"signedIn":true,"user":"u-1"})"},
      {"push_registered", R"({"registered":true,"wanted":true,"refused":false})"},
      {"push_token", "{}"},
      {"notify_permission", R"({"request":true})"},
  };
  start();
  line(R"({"event":"deep-link","urls":["plenfold://auth/callback?code=kept"]})");
  for (const auto& [name, args] : calls) {
    for (const char* caller : {"notes", "_tool-paint", "", "_Launcher"}) {
      EXPECT_EQ(call_from(caller, name, args), json({{"error", kNotLauncher}})) << name << " " << caller;
    }
  }
  EXPECT_TRUE(backend().opened().empty());
  EXPECT_EQ(inbox(), "plenfold://auth/callback?code=kept");
  // The same calls from the launcher go through.
  for (const auto& [name, args] : calls) {
    EXPECT_TRUE(call_from("_launcher", name, args).contains("ok")) << name;
  }
  EXPECT_EQ(backend().opened(), std::vector<std::string>{good_url});
  EXPECT_EQ(inbox(), std::nullopt);
}

// A development build's routing reaches the demo's hosts; the person's browser does not. The
// sign-in page opens in a window of the shell's own, stays on the service's pages, and the
// callback it is sent to arrives as the browser would have handed it over.
TEST_F(LauncherSignIn, WithTheDevelopmentRoutingTheSignInPageOpensInTheShellsOwnWindow) {
  DriverOptions o;
  o.development_routing = true;
  start(o);
  const std::string address = kAuthorize + "?client_id=home&redirect_uri=plenfold://auth/callback&state=s1";
  EXPECT_EQ(open_sign_in(address), json({{"ok", nullptr}}));
  EXPECT_TRUE(backend().opened().empty());
  auto w = backend().window("_sign-in");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->url, address);
  EXPECT_EQ(w->title, "Sign in to Plenfold");

  // The service's own pages load there; another site goes to the browser instead.
  EXPECT_TRUE(backend().attempt_navigation("_sign-in", "https://plenfold.example/sign-in?next=1"));
  EXPECT_FALSE(backend().attempt_navigation("_sign-in", "https://evil.example/"));
  EXPECT_EQ(backend().opened(), std::vector<std::string>{"https://evil.example/"});
  EXPECT_FALSE(backend().attempt_navigation("_sign-in", "file:///etc/passwd"));

  // A second sign-in reuses the window.
  EXPECT_EQ(open_sign_in(address), json({{"ok", nullptr}}));
  EXPECT_EQ(backend().window("_sign-in")->id, w->id);

  // The callback: kept for the launcher, the window gone, the launcher in front.
  EXPECT_FALSE(backend().attempt_navigation("_sign-in", "plenfold://auth/callback?code=c1&state=s1"));
  driver_->backend().run_until_idle();
  EXPECT_EQ(inbox(), "plenfold://auth/callback?code=c1&state=s1");
  EXPECT_FALSE(backend().window("_sign-in"));
  EXPECT_TRUE(backend().window("_launcher")->visible);
}

// Start at login with the development routing would start a program that does not reach the
// demo: it is not offered, and nothing is written.
TEST_F(LauncherSignIn, WithTheDevelopmentRoutingStartAtLoginIsNotOffered) {
  DriverOptions o;
  o.development_routing = true;
  start(o);
  const json off = json({{"ok", {{"supported", false}, {"enabled", false}}}});
  EXPECT_EQ(call("autostart_state", json::object()), off);
  EXPECT_EQ(call("set_autostart", {{"enabled", true}}), off);
  EXPECT_EQ(backend().autostart_enabled().value_or(true), false);
}

}  // namespace
}  // namespace plenfold
