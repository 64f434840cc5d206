// Accounts through the host on the headless backend: the sign-in broker from an app page's
// authorize address to the launcher and back, the account partition of app windows, the
// account change and clearing the device. Deadlines run on the virtual clock.
#include "tests/integration/fixture.hpp"

#include "accounts/accounts.hpp"
#include "core/account.hpp"
#include "core/files.hpp"

namespace plenfold {
namespace {

// The authorize address the broker watches; a navigation of an app window to it with a query is
// stopped, so every navigate() to it in these tests expects false.
constexpr const char* kAuthorize = "https://plenfold.example/api/auth/oauth2/authorize";
// The Notes callback page; reports to finish_app_sign_in use it as their base, and what reaches
// the page is a location.replace of it.
constexpr const char* kCallback = "https://notes.apps.plenfold.example/auth/callback";
// The script the host runs in the launcher each time a request is queued; counting it shows how
// often the launcher was told.
constexpr const char* kEvent = "window.dispatchEvent(new Event('plenfold:app-sign-in'))";
// Dialog text for a request that gets no answer: the deadline passed or there was no launcher
// window.
const std::string kNoAnswer = host::kSignInNoAnswerText;
// Dialog text for a refused request, such as another app's client or a failure report from the
// launcher.
const std::string kRefused = host::kSignInRefusedText;

// An authorize address of `slug` with `state`, and anything appended.
std::string authorize(const std::string& slug = "notes", const std::string& state = "s1", const std::string& extra = "") {
  // Both client_id and the redirect host come from `slug`, so authorize("tasks") sent from the
  // notes window asks for another app's client; authorize() gives
  // "...?response_type=code&client_id=notes&redirect_uri=https%3A%2F%2Fnotes.apps.plenfold.example%2Fauth%2Fcallback&scope=openid&state=s1&code_challenge=ch&code_challenge_method=S256".
  return std::string(kAuthorize) + "?response_type=code&client_id=" + slug + "&redirect_uri=https%3A%2F%2F" + slug +
         ".apps.plenfold.example%2Fauth%2Fcallback&scope=openid&state=" + state +
         "&code_challenge=ch&code_challenge_method=S256" + extra;
}

// Drives the shell one JSON line at a time; replies come back as {"ok": ...} or {"error": ...},
// and the timers run only when advance() moves the virtual clock.
class Accounts : public ShellFixture {
 protected:
  // Asserts that the catalog changed, so it must run on a fresh start, after restart() too;
  // otherwise open_app finds neither notes nor tasks.
  void start_with_catalog() {
    start();
    json entries = json::array();
    for (const auto& [slug, name] : {std::pair{"notes", "Notes"}, std::pair{"tasks", "Tasks"}}) {
      entries.push_back({{"slug", slug}, {"name", name}, {"icon", std::string("https://") + slug + ".apps.plenfold.example/i.png"},
                         {"themeColor", "#a0b0c0"}, {"installable", "standalone"}});
    }
    // The catalog answer is kept in the shape of an HTTP reply, with the entries as a compact JSON
    // string in the body.
    const json answer = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    ASSERT_EQ(call("catalog_keep", {{"answer", answer}})["ok"]["changed"], true);
  }
  json call(const std::string& name, const json& args = json::object()) {
    return line(to_compact(json{{"call", name}, {"args", args}}));
  }
  json open(const std::string& slug) { return call("open_app", {{"slug", slug}, {"path", nullptr}}); }
  // Reports a navigation of the window `label` and returns the host's "allowed" flag.
  bool navigate(const std::string& url, const std::string& label = "notes") {
    return line(to_compact(json{{"event", "navigate"}, {"label", label}, {"url", url}}))["ok"]["allowed"];
  }
  json take() { return call("take_app_sign_in"); }
  // A null callback leaves out the member, which is how the launcher reports a failed sign-in.
  json finish(const std::string& slug, const json& callback) {
    json args = {{"slug", slug}};
    if (!callback.is_null()) args["callback"] = callback;
    return call("finish_app_sign_in", args);
  }
  // Timers due inside the `ms` window fire during the call, for example the 8000 ms sign-in
  // deadline or the 2500 ms account wait.
  void advance(std::int64_t ms) { line(to_compact(json{{"advance", ms}})); }

  // A command that answers later (after waits on the virtual clock), called as the launcher's
  // channel would call it; the slot fills when it answers.
  std::shared_ptr<std::optional<Result<std::string>>> call_later(const std::string& name, const json& args) {
    // Shared so the answer callback can fill it after this function returns; it stays empty while
    // the command waits on the virtual clock.
    auto slot = std::make_shared<std::optional<Result<std::string>>>();
    // Sent as the launcher's channel would send it; with no launcher window the id falls back to a
    // default WindowId.
    const auto launcher = backend().window_id("_launcher");
    driver_->shell().host().handle_command(
        fw::CommandCall{"_launcher", "plugin:app-host|" + name, to_compact(args), launcher.value_or(fw::WindowId{})},
        [slot](Result<std::string> r) { *slot = std::move(r); });
    // Answers that need no timer are already in the slot when this returns, which is how the tests
    // tell "answers at once" from "waiting".
    backend().run_until_idle();
    return slot;
  }

  // Only scripts at index `from` or later are kept, so a test can count what ran after a point it
  // recorded earlier.
  std::vector<std::string> scripts_in(const std::string& label, std::size_t from = 0) {
    std::vector<std::string> out;
    auto all = backend().scripts();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].label == label) out.push_back(all[i].script);
    }
    return out;
  }
  std::size_t count_in(const std::string& label, const std::string& needle, std::size_t from = 0) {
    std::size_t n = 0;
    // Counts the scripts that contain `needle`, not how often it occurs: a script that holds it
    // twice adds 1.
    for (const auto& s : scripts_in(label, from)) n += s.find(needle) != std::string::npos;
    return n;
  }
  std::vector<fw::DialogRecord> dialogs() { return backend().dialogs(); }
  // json::dump quotes and escapes the address, so this matches the exact delivery script, query
  // included.
  static std::string replace_script(const std::string& url) { return "location.replace(" + json(url).dump() + ")"; }
};

// ---- the sign-in broker -------------------------------------------------------------------------

TEST_F(Accounts, AcceptedRequestIsTakenFinishedAndDelivered) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  EXPECT_EQ(take()["ok"], nullptr);
  // The overlay goes into the app and the event into the launcher only for a request that is not
  // silent (compare the prompt=none tests).
  EXPECT_FALSE(navigate(authorize("notes", "s1", "&nonce=n")));
  // The overlay in the app, one event in the launcher.
  EXPECT_EQ(count_in("notes", "__plenfold-signing-in"), 1u);
  EXPECT_EQ(count_in("_launcher", kEvent), 1u);
  const json taken = take()["ok"];
  EXPECT_EQ(taken["slug"], "notes");
  EXPECT_EQ(taken["url"], authorize("notes", "s1", "&nonce=n"));
  EXPECT_EQ(take()["ok"], nullptr);  // the queue is empty now

  // At 7000 ms the 8000 ms deadline is still ahead, so the report arrives in time.
  advance(7000);
  EXPECT_EQ(finish("notes", std::string(kCallback) + "?code=c-1&state=s1&iss=x")["ok"], nullptr);
  // The delivered address keeps code and state but not iss=x, so it is checked against the
  // callback without it.
  EXPECT_EQ(count_in("notes", replace_script(std::string(kCallback) + "?code=c-1&state=s1")), 1u);
  // Finished: the deadline finds nothing, and a second report changes nothing.
  advance(2000);
  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(finish("notes", std::string(kCallback) + "?code=c-1&state=s1")["ok"], nullptr);
  EXPECT_EQ(count_in("notes", "location.replace("), 1u);
}

TEST_F(Accounts, UnansweredRequestsFailAtEightSecondsTakenOrNot) {
  // Runs once with the request left in the queue and once taken; the deadline fails it either way,
  // and each round ends with a restart so the next starts fresh.
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken" : "not taken");
    start_with_catalog();
    ASSERT_EQ(open("notes")["ok"], nullptr);
    ASSERT_FALSE(navigate(authorize()));
    if (taken) {
      ASSERT_EQ(take()["ok"]["slug"], "notes");
    }
    // 7999 ms then 1 ms pins the deadline to exactly 8000 ms after the navigation.
    advance(7999);
    EXPECT_TRUE(dialogs().empty());
    advance(1);
    auto d = dialogs();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].message.title, "Couldn\u2019t sign in to Notes");
    EXPECT_EQ(d[0].message.text, kNoAnswer);
    EXPECT_EQ(d[0].message.buttons, (std::vector<std::string>{"Open Plenfold", "Close"}));
    // The failure also takes the overlay out of the app page.
    EXPECT_EQ(count_in("notes", "getElementById('__plenfold-signing-in');if(e)e.remove()"), 1u);
    EXPECT_EQ(take()["ok"], nullptr);
    // A late result for the failed request is not delivered.
    EXPECT_EQ(finish("notes", std::string(kCallback) + "?code=c&state=s1")["ok"], nullptr);
    EXPECT_EQ(count_in("notes", "location.replace("), 0u);
    restart();
    driver_.reset();
  }
}

TEST_F(Accounts, DuplicatesAreIgnoredAndANewerRequestReplaces) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  ASSERT_FALSE(navigate(authorize("notes", "s1")));
  // The same state twice counts as one request: the launcher is told once.
  ASSERT_FALSE(navigate(authorize("notes", "s1")));
  EXPECT_EQ(count_in("_launcher", kEvent), 1u);

  // At 4000 ms a new state replaces the queued request; its own deadline is then at 12000 ms.
  advance(4000);
  ASSERT_FALSE(navigate(authorize("notes", "s2")));
  EXPECT_EQ(count_in("_launcher", kEvent), 2u);
  EXPECT_EQ(take()["ok"]["url"], authorize("notes", "s2"));
  EXPECT_EQ(take()["ok"], nullptr);
  // The first request's deadline passes without a word; the state of the first is stale.
  advance(4000);
  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(finish("notes", std::string(kCallback) + "?code=c&state=s1")["ok"], nullptr);
  EXPECT_EQ(count_in("notes", "location.replace("), 0u);
  EXPECT_EQ(finish("notes", std::string(kCallback) + "?code=c&state=s2")["ok"], nullptr);
  EXPECT_EQ(count_in("notes", replace_script(std::string(kCallback) + "?code=c&state=s2")), 1u);
  // 12000 ms: the second request's deadline, reached after it finished, so nothing appears.
  advance(4000);
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(Accounts, AReopenedWindowGetsNothing) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  ASSERT_FALSE(navigate(authorize()));
  ASSERT_EQ(take()["ok"]["slug"], "notes");
  ASSERT_EQ(call("close_app", {{"slug", "notes"}})["ok"], nullptr);
  ASSERT_EQ(open("notes")["ok"], nullptr);
  // Counting from here sees only scripts in the reopened window; the request belonged to the
  // window that was closed.
  const auto before = backend().scripts().size();
  EXPECT_EQ(finish("notes", std::string(kCallback) + "?code=c&state=s1")["ok"], nullptr);
  advance(8000);
  EXPECT_EQ(count_in("notes", "location.replace(", before), 0u);
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(Accounts, ASilentRequestIsDeliveredOnAnyOwnPage) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  // prompt=none makes the request silent: no overlay in the app.
  ASSERT_FALSE(navigate(authorize("notes", "s1", "&prompt=none")));
  EXPECT_EQ(count_in("notes", "__plenfold-signing-in"), 0u);  // silent: no overlay
  ASSERT_EQ(take()["ok"]["slug"], "notes");
  // The window moves to another page of the same app, and the callback is still delivered there.
  ASSERT_TRUE(backend().navigate("notes", "https://notes.apps.plenfold.example/list"));
  EXPECT_EQ(finish("notes", std::string(kCallback) + "?code=c&state=s1")["ok"], nullptr);
  EXPECT_EQ(count_in("notes", "location.replace("), 1u);
}

TEST_F(Accounts, SilentRequestsAnswerLoginRequiredAndNeverShowADialog) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  // The state "a+b" comes back in the error callback exactly as sent.
  ASSERT_FALSE(navigate(authorize("notes", "a+b", "&prompt=none")));
  EXPECT_EQ(count_in("notes", "__plenfold-signing-in"), 0u);
  EXPECT_EQ(count_in("_launcher", kEvent), 1u);
  // A silent request that times out answers error=login_required instead of a dialog.
  advance(8000);
  EXPECT_EQ(count_in("notes", replace_script(std::string(kCallback) + "?error=login_required&state=a+b")), 1u);
  EXPECT_TRUE(dialogs().empty());

  // A refused silent request gets no answer at all.
  ASSERT_FALSE(navigate(std::string(kAuthorize) + "?client_id=notes&prompt=none"));
  advance(8000);
  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(count_in("notes", "location.replace("), 1u);

  // The launcher's failure report of a silent request: login_required as well.
  ASSERT_FALSE(navigate(authorize("notes", "s3", "&prompt=none")));
  ASSERT_EQ(take()["ok"]["slug"], "notes");
  // A failure report for a silent request also becomes login_required, with no dialog.
  EXPECT_EQ(finish("notes", nullptr)["ok"], nullptr);
  EXPECT_EQ(count_in("notes", replace_script(std::string(kCallback) + "?error=login_required&state=s3")), 1u);
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(Accounts, RefusedRequestsShowTheDialogOnce) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  // Answers the next dialog with its first button; the journal is then searched for the launcher
  // being shown.
  backend().queue_dialog_answer(0);  // "Open Plenfold"
  // Hidden first, so the "show _launcher" found afterwards comes from the dialog's answer.
  ASSERT_EQ(call("hide_app", {{"slug", "notes"}})["ok"], nullptr);
  const auto journal = backend().journal().size();
  // A request for the tasks client from the notes window is refused at once: one dialog, nothing
  // queued, no launcher event.
  ASSERT_FALSE(navigate(authorize("tasks")));  // another app's client
  auto d = dialogs();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].message.text, kRefused);
  EXPECT_EQ(count_in("_launcher", kEvent), 0u);
  EXPECT_EQ(take()["ok"], nullptr);
  const auto after = journal_since(journal);
  EXPECT_NE(std::find(after.begin(), after.end(), "show _launcher"), after.end());
}

TEST_F(Accounts, FinishingChecksTheCallbackAndTheRequest) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  ASSERT_FALSE(navigate(authorize()));
  const std::string cb = kCallback;
  // Never taken: null, nothing changes.
  EXPECT_EQ(finish("notes", cb + "?code=c&state=s1")["ok"], nullptr);
  EXPECT_EQ(count_in("notes", "location.replace("), 0u);
  ASSERT_EQ(take()["ok"]["slug"], "notes");
  // Each case is a report on the taken request that must not deliver: a slug not in its lower-case
  // form, a code given twice, a callback without a query, another app's callback host, a
  // 513-character code, a wrong state, and a null report for a slug with no request.
  struct Case {
    std::string slug;
    json callback;
    json expected;
  } cases[] = {
      {"Notes", cb + "?code=c&state=s1", {{"error", "not an app slug"}}},
      {"notes", cb + "?code=c&code=d&state=s1", {{"error", "not a page the launcher opens outside itself"}}},
      {"notes", cb, {{"error", "not a page the launcher opens outside itself"}}},
      {"notes", "https://tasks.apps.plenfold.example/auth/callback?code=c&state=s1", {{"error", "not a page the launcher opens outside itself"}}},
      {"notes", cb + "?code=" + std::string(513, 'c') + "&state=s1", {{"error", "not a page the launcher opens outside itself"}}},
      {"notes", cb + "?code=c&state=wrong", {{"ok", nullptr}}},
      {"tasks", nullptr, {{"ok", nullptr}}},
  };
  // The error texts are the whole reply; a wrong state or another slug answers ok null and is
  // simply not delivered.
  for (const auto& c : cases) EXPECT_EQ(finish(c.slug, c.callback), c.expected) << c.callback;
  EXPECT_EQ(count_in("notes", "location.replace("), 0u);
  // The request waits on and times out.
  advance(8000);
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogs()[0].message.text, kNoAnswer);
  // After the timeout a report without a callback only returns ok null.
  EXPECT_EQ(call("finish_app_sign_in", {{"slug", "notes"}}), (json{{"ok", nullptr}}));
  // take_app_sign_in sent from an app window rather than the launcher's channel is refused.
  EXPECT_EQ(line(R"({"call":"take_app_sign_in","from":"notes","channel":false})"),
            (json{{"error", "only the launcher may do this"}}));
}

TEST_F(Accounts, TheLaunchersFailureReportShowsTheDialog) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  ASSERT_FALSE(navigate(authorize()));
  // Before the launcher takes the request, a failure report is ignored.
  EXPECT_EQ(finish("notes", nullptr)["ok"], nullptr);  // not taken: nothing
  EXPECT_TRUE(dialogs().empty());
  ASSERT_EQ(take()["ok"]["slug"], "notes");
  EXPECT_EQ(finish("notes", nullptr)["ok"], nullptr);
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogs()[0].message.text, kRefused);
  // The dialog was shown at the report; the later deadline adds no second one.
  advance(8000);
  EXPECT_EQ(dialogs().size(), 1u);
}

TEST_F(Accounts, WithoutALauncherTheRequestFailsAtOnce) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  // With the launcher window gone, a request fails at once, without the clock moving.
  ASSERT_TRUE(backend().destroy("_launcher"));
  backend().run_until_idle();
  ASSERT_FALSE(navigate(authorize()));
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogs()[0].message.text, kNoAnswer);
}

TEST_F(Accounts, OwnAppsGoToTheSystemBrowser) {
  start_with_catalog();
  const std::string slug = "u-k7m2p9qr-x4t8v2w6n3zc";
  // A slug of the "u-" form set through set_user_apps, which answers with the number of apps kept.
  json apps = json::array({{{"slug", slug}, {"name", "Mine"}, {"category", "tools"}, {"themeColor", "#112233"}}});
  ASSERT_EQ(call("set_user_apps", {{"apps", apps}})["ok"], 1);
  ASSERT_EQ(open(slug)["ok"], nullptr);
  // Own apps' sign-in goes to the system browser: the address is opened as sent and nothing is
  // queued for the launcher.
  ASSERT_FALSE(navigate(authorize(slug), slug));
  ASSERT_EQ(backend().opened().size(), 1u);
  EXPECT_EQ(backend().opened()[0], authorize(slug));
  EXPECT_EQ(count_in("_launcher", kEvent), 0u);
  EXPECT_EQ(take()["ok"], nullptr);
  // Silent: refused at once, login_required at the callback.
  ASSERT_FALSE(navigate(authorize(slug, "s9", "&prompt=none"), slug));
  EXPECT_EQ(backend().opened().size(), 1u);
  EXPECT_EQ(count_in(slug, replace_script("https://" + slug + ".apps.plenfold.example/auth/callback?error=login_required&state=s9")), 1u);
}

// ---- the account ----------------------------------------------------------------------------------

TEST_F(Accounts, AnAccountChangeClosesAppWindowsOnceAndTheNextWindowCarriesTheKey) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  ASSERT_EQ(open("tasks")["ok"], nullptr);
  // Not yet told: no partition script, no account member.
  auto w = backend().window("notes");
  // Before any account report the window's first init script has neither the partition nor the
  // account member.
  EXPECT_EQ(w->params.init_scripts[0].find("plenfold:account:first"), std::string::npos);
  EXPECT_EQ(w->params.init_scripts[0].find("\\\"account\\\""), std::string::npos);

  // A page with a query and a fragment, to see where the reopened window lands.
  ASSERT_TRUE(navigate("https://notes.apps.plenfold.example/list?n=2#top"));
  const auto first_notes = backend().window("notes")->id;

  // The first report: the windows opened before it close, and open again at their pages with
  // the account's storage.
  auto answer = call_later("app_account", {{"user", "alice"}});
  EXPECT_FALSE(*answer);  // waiting for the windows
  EXPECT_EQ(read_file(dir_ / "app-account").value_or(""), "alice");
  // 2499 ms then 1 ms: the answer comes exactly 2500 ms after the report.
  advance(2499);
  EXPECT_FALSE(*answer);
  advance(1);
  ASSERT_TRUE(*answer);
  EXPECT_EQ((*answer)->value_or("x"), "null");
  ASSERT_TRUE(backend().has_window("notes"));
  ASSERT_TRUE(backend().has_window("tasks"));
  EXPECT_NE(backend().window("notes")->id, first_notes);
  // The window reopens at its page with from=shell put before the page's own query, the fragment
  // kept.
  EXPECT_EQ(backend().window("notes")->url, "https://notes.apps.plenfold.example/list?from=shell&n=2#top");
  EXPECT_TRUE(backend().has_window("_launcher"));

  ASSERT_EQ(open("notes")["ok"], nullptr);
  const std::string key = app_account_key("alice", "notes");
  const std::string script = backend().window("notes")->params.init_scripts[0];
  // Within the first init script the partition line comes first, then the account member of the
  // info, then the bridge; the order is checked below.
  const auto partition = script.find("const account = \"" + key + "\";");
  const auto info = script.find("\\\"account\\\":\\\"" + key + "\\\"");
  const auto bridge = script.find("__PLENFOLD_BRIDGE__");
  ASSERT_NE(partition, std::string::npos);
  ASSERT_NE(info, std::string::npos);
  EXPECT_LT(partition, info);
  EXPECT_LT(info, bridge);

  // A later change closes them for good: they open again only when the person opens them.
  auto bob = call_later("app_account", {{"user", "bob"}});
  advance(2500);
  ASSERT_TRUE(*bob);
  EXPECT_FALSE(backend().has_window("notes"));
  EXPECT_FALSE(backend().has_window("tasks"));
  // Only checks that the call was made; the wait for it runs in the next advance.
  ASSERT_EQ(call_later("app_account", {{"user", "alice"}}) != nullptr, true);
  advance(2500);
  ASSERT_EQ(open("notes")["ok"], nullptr);

  // The same account again closes nothing and answers at once.
  const auto same = call_later("app_account", {{"user", "alice"}});
  ASSERT_TRUE(*same);
  EXPECT_TRUE(backend().has_window("notes"));

  // Signed out: "-" on disk, windows closed, the key null.
  auto out = call_later("app_account", {{"user", nullptr}});
  advance(2500);
  ASSERT_TRUE(*out);
  EXPECT_EQ(read_file(dir_ / "app-account").value_or(""), "-");
  EXPECT_FALSE(backend().has_window("notes"));
  ASSERT_EQ(open("notes")["ok"], nullptr);
  const std::string signed_out = backend().window("notes")->params.init_scripts[0];
  EXPECT_NE(signed_out.find("const account = null;"), std::string::npos);
  EXPECT_NE(signed_out.find("\\\"account\\\":null"), std::string::npos);

  // The account survives a restart.
  restart();
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  EXPECT_NE(backend().window("notes")->params.init_scripts[0].find("const account = null;"), std::string::npos);
}

TEST_F(Accounts, SignedOutOnAFreshInstallationReopensTheWindowsSignedOut) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  const auto before = backend().window("notes")->id;
  // A null user is also a first report, so on a fresh installation the windows close and reopen
  // signed out.
  auto out = call_later("app_account", {{"user", nullptr}});
  advance(2500);
  ASSERT_TRUE(*out);
  ASSERT_TRUE(backend().has_window("notes"));
  EXPECT_NE(backend().window("notes")->id, before);
  EXPECT_NE(backend().window("notes")->params.init_scripts[0].find("const account = null;"), std::string::npos);
  EXPECT_EQ(read_file(dir_ / "app-account").value_or(""), "-");
}

TEST_F(Accounts, BadAccountIdsAreRefused) {
  start_with_catalog();
  // Refused: 129 characters, "-" (the text the file holds when signed out), a dot, and the empty
  // id; 128 characters is accepted below.
  for (const std::string& user : {std::string(129, 'a'), std::string("-"), std::string("a.b"), std::string("")}) {
    auto r = call_later("app_account", {{"user", user}});
    ASSERT_TRUE(*r) << user;
    ASSERT_FALSE((*r)->ok()) << user;
    EXPECT_EQ((*r)->error(), "not a page the launcher opens outside itself");
  }
  // No refused id reaches the disk.
  EXPECT_FALSE(fs::exists(dir_ / "app-account"));
  auto ok = call_later("app_account", {{"user", std::string(128, 'a')}});
  ASSERT_TRUE(*ok);
  EXPECT_TRUE((*ok)->ok());
}

TEST_F(Accounts, AnUnwritableAccountFileFailsAndKeepsTheWindows) {
  start_with_catalog();
  ASSERT_EQ(open("notes")["ok"], nullptr);
  // A directory with a child sits at the file's path, so writing the account file fails.
  fs::create_directory(dir_ / "app-account");  // a directory where the file goes
  fs::create_directory(dir_ / "app-account" / "x");
  auto r = call_later("app_account", {{"user", "alice"}});
  // The failure answers at once, and 3000 ms later the window is still open.
  ASSERT_TRUE(*r);
  EXPECT_FALSE((*r)->ok());
  advance(3000);
  EXPECT_TRUE(backend().has_window("notes"));

  // Nothing changed: once the file can be written, the same report is a change of account
  // (the first one, so the window opens again under it).
  fs::remove_all(dir_ / "app-account");
  const auto before = backend().window("notes")->id;
  auto again = call_later("app_account", {{"user", "alice"}});
  EXPECT_FALSE(*again);  // waiting for the windows
  advance(2500);
  ASSERT_TRUE(*again);
  EXPECT_TRUE((*again)->ok());
  ASSERT_TRUE(backend().has_window("notes"));
  EXPECT_NE(backend().window("notes")->id, before);
  EXPECT_EQ(read_file(dir_ / "app-account").value_or(""), "alice");
}

TEST_F(Accounts, ClearingTheDeviceLeavesOnlyTheLauncher) {
  start_with_catalog();
  json apps = json::array({{{"slug", "u-k7m2p9qr-x4t8v2w6n3zc"}, {"name", "Mine"}, {"category", "tools"}, {"themeColor", "#112233"}}});
  ASSERT_EQ(call("set_user_apps", {{"apps", apps}})["ok"], 1);
  ASSERT_EQ(open("notes")["ok"], nullptr);
  ASSERT_EQ(open("u-k7m2p9qr-x4t8v2w6n3zc")["ok"], nullptr);
  // A tool window made straight on the backend, to show that clearing closes more than app
  // windows.
  fw::WindowParams tool;
  tool.label = "_tool-unit-converter";
  tool.url = "https://plenfold.example/unit-converter";
  ASSERT_TRUE(backend().create_window(std::move(tool)));
  const auto journal = backend().journal().size();
  auto r = call_later("clear_device", json::object());
  // At once every window but the launcher is closed, while the answer waits.
  EXPECT_FALSE(*r);
  auto windows = backend().window_labels();
  EXPECT_EQ(windows, std::vector<std::string>{"_launcher"});
  // 299 ms then 1 ms: browsing data are cleared exactly 300 ms after the call.
  advance(299);
  auto since = journal_since(journal);
  EXPECT_EQ(std::find(since.begin(), since.end(), "clear-browsing-data"), since.end());
  advance(1);
  since = journal_since(journal);
  EXPECT_NE(std::find(since.begin(), since.end(), "clear-browsing-data"), since.end());
  EXPECT_FALSE(*r);
  // The answer comes 1500 ms after the call in total.
  advance(1200);
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->value_or("x"), "null");
  // The person's own apps are gone with the windows.
  auto own = driver_->shell().host().own_apps().list().lock();
  ASSERT_TRUE(own);
  EXPECT_TRUE((*own)->empty());
  EXPECT_EQ(line(R"({"call":"list_apps"})")["ok"], json::array());
}

}  // namespace
}  // namespace plenfold
