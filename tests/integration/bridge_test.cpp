// The device bridge through the headless host: the scheme handler's answers and headers,
// notify.ask from an app page to the launcher and back, and the grant store with its
// prompt, its file and the launcher's grant commands.
#include "tests/integration/fixture.hpp"

#include "app/lib/startup.hpp"
#include "core/files.hpp"
#include "bridge/bridge.hpp"
#include "grants/grants.hpp"
#include "frame/host.hpp"

namespace plenfold {
namespace {

constexpr const char* kDomain = "apps.plenfold.example";

std::string origin_of(const std::string& slug) { return "https://" + slug + "." + kDomain; }

// Fixture that drives the bridge, the grants and the launcher commands through the headless host.
// Each helper sends one JSON line and reads the decoded answer.
class Bridge : public ShellFixture {
 protected:
  host::Host& host() { return driver_->shell().host(); }

  // A catalog entry with a device list. Strings such as "device:notify.ask" declare which
  // capabilities the app may use.
  static json entry(const std::string& slug, const std::string& name, const json& device) {
    return {{"slug", slug},
            {"name", name},
            {"icon", "https://" + slug + "." + kDomain + "/icon.png"},
            {"themeColor", "#a0b0c0"},
            {"installable", "standalone"},
            {"device", device}};
  }
  // The catalog the launcher keeps: each app with its declared capability strings.
  void catalog(const json& entries) {
    // The catalog must report a change. Otherwise the entries were not taken, and the declared
    // capabilities below would not apply.
    const json a = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    ASSERT_EQ(line(to_compact(json{{"call", "catalog_keep"}, {"args", {{"answer", a}}}}))["ok"]["changed"], true);
  }
  // An app window showing `page` (the app's own start page by default), with the app
  // windows' permission hook and a bridge session, as the window opening makes it.
  fw::WindowId open(const std::string& slug, std::string page = "", bool session = true) {
    // With no page given, the window shows the app's own start page.
    if (page.empty()) page = origin_of(slug) + "/";
    fw::WindowParams p;
    p.label = slug;
    p.url = page;
    host::Host* h = &host();
    // Routes this window's permission requests to the bridge's permission_answer for this slug.
    // The permission tests depend on this hook.
    p.on_permission = [h, slug](std::shared_ptr<fw::PermissionRequest> r) {
      h->bridge().permission_answer(slug, std::move(r));
    };
    auto id = backend().create_window(std::move(p));
    EXPECT_TRUE(id) << (id ? "" : id.error());
    // Skipping the session lets a test show how the scheme handler answers an app that has none.
    if (session && id) host().bridge().create_session_for_window(slug, *id);
    // If creation fails, the EXPECT has already recorded the error, and a default id is returned.
    return id ? *id : fw::WindowId{};
  }

  json scheme(const json& fields) {
    // The defaults form a POST from the notes origin with an empty body. Every key in fields
    // replaces its default, so a case can change the label, method, headers or body, or add a
    // page.
    json l = {{"event", "scheme"}, {"label", "notes"}, {"method", "POST"}, {"url", "plenfold-bridge://localhost/"},
              {"headers", {{"Origin", origin_of("notes")}}}, {"body", ""}};
    for (auto it = fields.begin(); it != fields.end(); ++it) l[it.key()] = *it;
    const json out = line(to_compact(l));
    // Every scheme event answers under "ok", refused or not. The HTTP status sits inside that
    // answer.
    EXPECT_TRUE(out.contains("ok")) << out;
    return out["ok"];
  }
  json post(const std::string& body, const std::string& slug = "notes") {
    return scheme({{"label", slug}, {"headers", {{"Origin", origin_of(slug)}}}, {"body", body}});
  }
  // Builds a version-1 notify.ask request. The args key is left out when null rather than sent as
  // null. The default id "a1" is what the busy replies echo.
  static std::string ask(const std::string& method, const json& args = nullptr, const std::string& id = "a1") {
    json m = {{"v", 1}, {"id", id}, {"cap", "notify.ask"}, {"method", method}};
    if (!args.is_null()) m["args"] = args;
    return to_compact(m);
  }
  // The state word of a notify.ask reply.
  json word(const std::string& method, const json& args = nullptr) {
    const json r = post(ask(method, args));
    EXPECT_EQ(r["status"], 200) << r;
    // If the body is not strict JSON, an empty value is returned, so the comparison fails instead
    // of the test crashing.
    auto reply = parse_strict(r["body"].get<std::string>());
    if (!reply) return json();
    EXPECT_EQ((*reply)["ok"], true) << r;
    return (*reply)["result"]["state"];
  }
  json permission(const std::string& kind, const std::string& label = "notes") {
    return line(to_compact(json{{"event", "permission"}, {"label", label}, {"kind", kind}}))["ok"]["allowed"];
  }
  // Tests compare this count before and after a call to tell whether a prompt was shown.
  std::size_t dialog_count() { return backend().dialogs().size(); }
  std::string grants_file() { return read_file(dir_ / "grants.json").value_or("<none>"); }
};

// The headers on answers that passed the origin check: CORS for that single origin, Vary on
// Origin, no-store and nosniff. That is six headers, the count the non-UTF-8 case checks.
json cors(const std::string& origin) {
  return {{"Access-Control-Allow-Origin", origin}, {"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", "content-type"}, {"Vary", "Origin"},
          {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
}
// Replies that carry a body add a text content type to those headers.
json with_text_type(json headers) {
  headers["Content-Type"] = "text/plain; charset=utf-8";
  return headers;
}

TEST_F(Bridge, EachRefusalHasItsStatusAndHeaders) {
  start();
  catalog(json::array({entry("notes", "Notes", {"device:notify.ask"}), entry("todo", "Todo", json::array())}));
  open("notes");
  open("todo", "", /*session=*/false);
  // Refusals before the origin is accepted carry only no-store and no CORS headers, so a browser
  // withholds the answer from the page.
  const json only_no_store = {{"Cache-Control", "no-store"}};
  const json notes = cors(origin_of("notes"));
  const std::string good = ask("state");
  // The 403 cases cover the launcher's label, a missing origin, an explicit :443, another app's
  // origin and a trailing slash. After the origin passes, a preflight gets 204 and GET gets 405. A
  // missing session, a foreign page, unparsable JSON and an unusable id get an empty 204.
  struct Case {
    const char* what;
    json fields;
    int status;
    json headers;
  } cases[] = {
      {"the launcher", {{"label", "_launcher"}, {"headers", {{"Origin", "pf-asset://localhost"}}}, {"body", good}}, 403,
       only_no_store},
      {"no origin", {{"headers", json::object()}, {"body", good}}, 403, only_no_store},
      {"port 443 written out", {{"headers", {{"Origin", origin_of("notes") + ":443"}}}, {"body", good}}, 403,
       only_no_store},
      {"another app's origin", {{"headers", {{"Origin", origin_of("todo")}}}, {"body", good}}, 403, only_no_store},
      {"a trailing slash", {{"headers", {{"Origin", origin_of("notes") + "/"}}}, {"body", good}}, 403, only_no_store},
      {"preflight", {{"method", "OPTIONS"}}, 204, notes},
      {"GET", {{"method", "GET"}, {"body", good}}, 405, notes},
      {"an app without a session", {{"label", "todo"}, {"headers", {{"Origin", origin_of("todo")}}}, {"body", good}},
       204, cors(origin_of("todo"))},
      {"a page of another app in the window", {{"page", origin_of("todo") + "/"}, {"body", good}}, 204, notes},
      {"not JSON", {{"body", "{"}}, 204, notes},
      {"an id with a space", {{"body", R"({"v":1,"id":"a b","cap":"x","method":"y","extra":1})"}}, 204, notes},
  };
  for (const auto& c : cases) {
    const json r = scheme(c.fields);
    EXPECT_EQ(r["status"], c.status) << c.what;
    EXPECT_EQ(r["headers"], c.headers) << c.what;
    // No refused answer carries a body.
    EXPECT_EQ(r["body"], "") << c.what;
  }

  // An error that names an id is a 200 reply.
  const json malformed = post(R"({"v":1,"id":"a","cap":"x","method":"y","extra":1})");
  EXPECT_EQ(malformed["status"], 200);
  EXPECT_EQ(malformed["headers"], with_text_type(notes));
  // The reply body's keys come out sorted: error, id, ok, v.
  EXPECT_EQ(malformed["body"], R"({"error":{"code":"invalid_argument","message":"malformed request"},"id":"a","ok":false,"v":1})");
  // The capability the app did not declare.
  const json other = post(R"({"v":1,"id":"b","cap":"share","method":"share","activation":true})");
  EXPECT_EQ(other["body"],
            R"({"error":{"code":"not_declared","message":"the app did not declare this capability"},"id":"b","ok":false,"v":1})");

  // A body that is not UTF-8 (a JSON line cannot carry one).
  fw::SchemeRequest bad;
  bad.label = "notes";
  bad.method = "POST";
  bad.url = "plenfold-bridge://localhost/";
  // The origin header is lower-case here. It still passes, since the answer carries the six CORS
  // headers.
  bad.headers = {{"origin", origin_of("notes")}};
  bad.body = "{\"v\":1,\"id\":\"\xff\"}";
  auto r = backend().scheme_request("plenfold-bridge", bad);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->headers.size(), 6u);
  EXPECT_TRUE(r->body.empty());

  // A broken lock answers 500 and leaves the data alone; the session map's first.
  host().grants().store().poison();
  // A 500 that comes after the origin check keeps the CORS headers.
  EXPECT_EQ(post(good)["status"], 500);
  EXPECT_EQ(post(good)["headers"], notes);
  // With both locks poisoned, the answer is still 500.
  host().bridge().sessions().poison();
  EXPECT_EQ(post(good)["status"], 500);
  // The refusals before the locks still answer as before.
  EXPECT_EQ(scheme({{"method", "OPTIONS"}})["status"], 204);
}

TEST_F(Bridge, TheSessionBelongsToItsWindow) {
  start();
  catalog(json::array({entry("notes", "Notes", {"device:notify.ask"})}));
  const fw::WindowId first = open("notes");
  EXPECT_EQ(post(ask("state"))["status"], 200);
  // The first window is destroyed before the second opens, so both windows' ids can be used
  // afterwards.
  ASSERT_TRUE(backend().destroy(first));
  const fw::WindowId second = open("notes");
  // The first window's going does not take the second window's session.
  host().bridge().forget_session("notes", first);
  EXPECT_EQ(post(ask("state"))["status"], 200);
  host().bridge().forget_session("notes", second);
  // Once the second window's session is forgotten, the app answers like one with no session: 204
  // and an empty body.
  const json gone = post(ask("state"));
  EXPECT_EQ(gone["status"], 204);
  EXPECT_EQ(gone["body"], "");
}

TEST_F(Bridge, NotifyAskRoundTrip) {
  start();
  catalog(json::array({entry("notes", "Notes", {"device:notify.ask"})}));
  open("notes");
  // Counts scripts run in the launcher that raise the notify-ask event. Each ask that reaches the
  // launcher adds one.
  auto launcher_events = [&] {
    std::size_t n = 0;
    const json scripts = line(R"({"list":"scripts"})");
    for (const auto& s : scripts["ok"]) {
      if (s["label"] == "_launcher" && s["script"] == "window.dispatchEvent(new Event('plenfold:notify-ask'))") ++n;
    }
    return n;
  };

  // Before the launcher told the account: nothing is asked.
  EXPECT_EQ(word("state"), "pending");
  EXPECT_EQ(word("ask"), "pending");
  EXPECT_EQ(launcher_events(), 0u);

  // Account acc1, not wanted, permission "default": the state becomes "off".
  line(R"({"call":"reminders_status","args":{"signedIn":true,"user":"acc1","wanted":false,"permission":"default"}})");
  EXPECT_EQ(word("state"), "off");
  // A user argument naming a different account is answered "other_account".
  EXPECT_EQ(word("state", {{"user", "acc2"}}), "other_account");
  // Argument faults are the word "unavailable", still a success reply.
  EXPECT_EQ(word("state", {{"user", "a b"}}), "unavailable");
  // With a user argument, "changed" is answered "unavailable" here.
  EXPECT_EQ(word("changed", {{"user", "acc1"}}), "unavailable");
  EXPECT_EQ(word("state", {{"other", 1}}), "unavailable");

  // Asking tells the launcher once and answers "asking" for 180 seconds.
  EXPECT_EQ(word("ask", {{"user", "acc1"}}), "asking");
  EXPECT_EQ(launcher_events(), 1u);
  // A second ask while one is running does not tell the launcher again.
  EXPECT_EQ(word("ask"), "asking");
  EXPECT_EQ(launcher_events(), 1u);
  // A different account still wins over "asking".
  EXPECT_EQ(word("state", {{"user", "acc2"}}), "other_account");
  // At 179,999 ms the ask is still running. One more millisecond reaches 180,000, and the state
  // falls back to "off".
  line(R"({"advance":179999})");
  EXPECT_EQ(word("state"), "asking");
  line(R"({"advance":1})");
  EXPECT_EQ(word("state"), "off");

  // The launcher reports the answer.
  line(R"({"call":"reminders_status","args":{"signedIn":true,"user":"acc1","wanted":true,"permission":"granted","answered":true}})");
  EXPECT_EQ(word("state"), "granted");
  // After the answer is granted, asking again raises no launcher event.
  EXPECT_EQ(word("ask"), "granted");
  EXPECT_EQ(launcher_events(), 1u);

  // `changed` makes the launcher gather the reminders again.
  line(R"({"call":"reminders_replace","args":{"apps":[]}})");
  const std::string status = R"({"call":"reminders_status","args":{"signedIn":true,"user":"acc1","wanted":true,"permission":"granted"}})";
  // The flag is read by a status call, so it is false before "changed" and true after.
  EXPECT_EQ(line(status)["ok"]["wantsRefresh"], false);
  EXPECT_EQ(word("changed"), "granted");
  EXPECT_EQ(line(status)["ok"]["wantsRefresh"], true);

  // The reply as the page receives it.
  const json r = post(ask("state", nullptr, "q-7"));
  // The id "q-7" is echoed, and the keys are sorted.
  EXPECT_EQ(r["body"], R"({"id":"q-7","ok":true,"result":{"state":"granted"},"v":1})");
  EXPECT_EQ(r["headers"], with_text_type(cors(origin_of("notes"))));
}

TEST_F(Bridge, TheRateWindowRunsOnTheHostClock) {
  start();
  catalog(json::array({entry("notes", "Notes", {"device:notify.ask"})}));
  open("notes");
  // The first 300 requests all pass. The 301st is refused as busy.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(word("state"), "pending") << i;
  EXPECT_EQ(post(ask("state"))["body"], R"({"error":{"code":"busy","message":"too many requests"},"id":"a1","ok":false,"v":1})");
  // advance moves the host clock. Ten seconds later the window accepts requests again.
  line(R"({"advance":10000})");
  EXPECT_EQ(word("state"), "pending");
}

// Malformed bodies use up the app's rate window like requests do; another app keeps its own.
TEST_F(Bridge, TheRateWindowCountsMalformedBodies) {
  start();
  catalog(json::array({entry("notes", "Notes", {"device:notify.ask"}), entry("todo", "Todo", {"device:notify.ask"})}));
  open("notes");
  open("todo");
  // An opening brace followed by 64 brackets is not parsable JSON, so it is answered with an empty
  // 204.
  const std::string not_json = "{" + std::string(64, '[');
  // The extra key makes this malformed, but it has an id, so it is answered with a 200 error
  // reply.
  const std::string malformed = R"({"v":1,"id":"m1","cap":"notify.ask","method":"state","extra":1})";
  for (int i = 0; i < 300; ++i) {
    const json r = post(i % 2 ? not_json : malformed);
    ASSERT_EQ(r["status"], i % 2 ? 204 : 200) << i;
  }
  // After 300 mixed bodies, a well-formed request is refused as busy.
  EXPECT_EQ(post(ask("state"))["body"], R"({"error":{"code":"busy","message":"too many requests"},"id":"a1","ok":false,"v":1})");
  // A malformed request that names an id also gets the busy error under its own id.
  EXPECT_EQ(post(malformed)["body"], R"({"error":{"code":"busy","message":"too many requests"},"id":"m1","ok":false,"v":1})");
  const json other = post(ask("state"), "todo");
  EXPECT_EQ(other["status"], 200);
  EXPECT_NE(other["body"].get<std::string>().find(R"("ok":true)"), std::string::npos) << other;
  line(R"({"advance":10000})");
  EXPECT_EQ(word("state"), "pending");
}

TEST_F(Bridge, APromptedCameraDecisionIsKeptAcrossARestart) {
  start();
  catalog(json::array({entry("notes", "Notes", {"device:camera", "device:clipboard", "device:notify.ask"}),
                       entry("plain", "Plain", json::array())}));
  open("notes");
  open("plain");

  // No decision yet: the prompt; "Allow" is kept.
  line(R"({"answer":"dialog","button":0})");
  EXPECT_EQ(permission("camera"), true);
  ASSERT_EQ(dialog_count(), 1u);
  const auto d = backend().dialogs().back().message;
  EXPECT_EQ(d.title, "Allow Notes to use your camera?");
  EXPECT_EQ(d.text,
            "It can see what the camera sees while you use it. You can change this later in Plenfold's Settings, "
            "under Permissions.");
  EXPECT_EQ(d.buttons, (std::vector<std::string>{"Allow", "Don\u2019t allow"}));
  // Only a decision the person made at a prompt is written to the file.
  EXPECT_EQ(grants_file(), R"({"notes":{"camera":"granted"}})");
  // The next request uses it without asking.
  EXPECT_EQ(permission("camera"), true);
  EXPECT_EQ(dialog_count(), 1u);

  // Requests that never prompt: undeclared capabilities, one without permission names, a
  // kind the shell never grants, an app that declared nothing.
  EXPECT_EQ(permission("geolocation"), false);
  EXPECT_EQ(permission("microphone"), false);
  EXPECT_EQ(permission("clipboard-read"), true);
  EXPECT_EQ(permission("notifications"), false);
  EXPECT_EQ(permission("camera", "plain"), false);
  EXPECT_EQ(dialog_count(), 1u);
  EXPECT_EQ(grants_file(), R"({"notes":{"camera":"granted"}})");

  // The listing takes the app's name from the catalog and gives the capability a display label.
  EXPECT_EQ(line(R"({"call":"list_grants"})"),
            json::parse(R"({"ok":{"grants":[{"slug":"notes","name":"Notes","capability":"camera","label":"Camera","state":"granted"}]}})"));

  // After the restart, the decision is read back from the file, so no prompt appears.
  restart();
  open("notes");
  EXPECT_EQ(permission("camera"), true);
  EXPECT_EQ(dialog_count(), 0u);

  // Removing the decision asks again; closing the prompt is kept as a refusal.
  EXPECT_EQ(line(R"({"call":"set_grant","args":{"slug":"notes","capability":"camera","state":null}})"),
            json({{"ok", nullptr}}));
  EXPECT_EQ(grants_file(), "{}");
  // A null button means the prompt was closed. That is stored as "denied".
  line(R"({"answer":"dialog","button":null})");
  EXPECT_EQ(permission("camera"), false);
  EXPECT_EQ(dialog_count(), 1u);
  EXPECT_EQ(grants_file(), R"({"notes":{"camera":"denied"}})");
  EXPECT_EQ(permission("camera"), false);
  EXPECT_EQ(dialog_count(), 1u);
}

TEST_F(Bridge, APageOfAnotherAppInTheWindowIsRefused) {
  start();
  catalog(json::array({entry("notes", "Notes", {"device:camera"}), entry("todo", "Todo", {"device:camera"})}));
  open("notes", origin_of("todo") + "/");
  EXPECT_EQ(permission("camera"), false);
  EXPECT_EQ(dialog_count(), 0u);
}

TEST_F(Bridge, ToolPagesAskOnlyOnTheServiceOrigin) {
  start();
  host::Host* h = &host();
  auto tool = [&](const std::string& label, const std::string& page) {
    fw::WindowParams p;
    p.label = label;
    p.url = page;
    // Tool windows send permission requests to the grants' tool handler, not to the bridge.
    p.on_permission = [h, label](std::shared_ptr<fw::PermissionRequest> r) {
      h->grants().tool_permission_answer(label, std::move(r));
    };
    ASSERT_TRUE(backend().create_window(std::move(p)));
  };
  tool("_tool-paint", "https://plenfold.example/tools/paint");
  tool("_tool-port", "https://plenfold.example:8443/tools/paint");
  tool("_tool-other", "https://other.example/tools/paint");
  // Tool pages on a non-default port or on another host are refused, and so is clipboard-read on
  // the service origin.
  EXPECT_EQ(permission("camera", "_tool-port"), false);
  EXPECT_EQ(permission("camera", "_tool-other"), false);
  EXPECT_EQ(permission("clipboard-read", "_tool-paint"), false);
  EXPECT_EQ(dialog_count(), 0u);
  line(R"({"answer":"dialog","button":0})");
  EXPECT_EQ(permission("microphone", "_tool-paint"), true);
  ASSERT_EQ(dialog_count(), 1u);
  // No record and no title: the tool's slug, never its window label.
  EXPECT_EQ(backend().dialogs().back().message.title, "Allow paint to use your microphone?");
  EXPECT_EQ(permission("microphone", "_tool-paint"), true);
  EXPECT_EQ(dialog_count(), 1u);
  // The decision is stored under the window label "_tool-paint".
  EXPECT_EQ(grants_file(), R"({"_tool-paint":{"microphone":"granted"}})");
}

// A video call asks for the camera and the microphone at once: one question about both, both
// answers kept; a request is refused when either half would be.
TEST_F(Bridge, CameraAndMicrophoneTogetherAreAskedAboutOnce) {
  start();
  catalog(json::array({entry("notes", "Notes", {"device:camera", "device:microphone"}),
                       entry("todo", "Todo", {"device:camera"})}));
  open("notes");
  open("todo");
  // One Allow answer covers both halves, and both are written to the file.
  line(R"({"answer":"dialog","button":0})");
  EXPECT_EQ(permission("camera-and-microphone"), true);
  ASSERT_EQ(dialog_count(), 1u);
  const auto d = backend().dialogs().back().message;
  EXPECT_EQ(d.title, "Allow Notes to use your camera and microphone?");
  EXPECT_EQ(d.text,
            "It can see what the camera sees while you use it. It can hear what the microphone hears while you use "
            "it. You can change this later in Plenfold's Settings, under Permissions.");
  // The prompt is parented to the requesting window.
  EXPECT_EQ(d.parent_label, "notes");
  EXPECT_EQ(grants_file(), R"({"notes":{"camera":"granted","microphone":"granted"}})");
  EXPECT_EQ(permission("camera-and-microphone"), true);
  // The microphone alone is now granted too, without a prompt.
  EXPECT_EQ(permission("microphone"), true);
  EXPECT_EQ(dialog_count(), 1u);

  // Only the undecided half is asked about; a refused half refuses the whole without a question.
  ASSERT_EQ(line(R"({"call":"set_grant","args":{"slug":"notes","capability":"microphone","state":null}})"),
            json({{"ok", nullptr}}));
  // Button 1 is "Don't allow".
  line(R"({"answer":"dialog","button":1})");
  EXPECT_EQ(permission("camera-and-microphone"), false);
  ASSERT_EQ(dialog_count(), 2u);
  // The camera is already granted, so only the microphone is asked about.
  EXPECT_EQ(backend().dialogs().back().message.title, "Allow Notes to use your microphone?");
  EXPECT_EQ(grants_file(), R"({"notes":{"camera":"granted","microphone":"denied"}})");
  // With the microphone denied, the pair is refused again without a new prompt.
  EXPECT_EQ(permission("camera-and-microphone"), false);
  EXPECT_EQ(permission("camera"), true);
  // An app that declared only the camera gets neither, and is not asked.
  EXPECT_EQ(permission("camera-and-microphone", "todo"), false);
  EXPECT_EQ(dialog_count(), 2u);
}

// A tool's decision is kept across starts, listed under the tool's name, and can be changed
// and reset from Settings like an app's.
TEST_F(Bridge, AToolsDecisionLastsAndSettingsCanChangeIt) {
  start();
  catalog(json::array({entry("notes", "Notes", {"device:camera"})}));
  // open_tool makes a window labelled "_tool-studio", using the name given for the prompt and the
  // listing.
  auto open_tool = [&] {
    ASSERT_EQ(line(R"({"call":"open_tool","args":{"slug":"studio","name":"Studio"}})"), json({{"ok", nullptr}}));
  };
  open_tool();
  line(R"({"answer":"dialog","button":0})");
  EXPECT_EQ(permission("camera", "_tool-studio"), true);
  ASSERT_EQ(dialog_count(), 1u);
  EXPECT_EQ(backend().dialogs().back().message.title, "Allow Studio to use your camera?");
  // The prompt is parented to the tool's window.
  EXPECT_EQ(backend().dialogs().back().message.parent_label, "_tool-studio");

  restart();
  open_tool();
  EXPECT_EQ(permission("camera", "_tool-studio"), true);
  EXPECT_EQ(dialog_count(), 0u);
  EXPECT_EQ(line(R"({"call":"list_grants"})"),
            json::parse(R"({"ok":{"grants":[{"slug":"_tool-studio","name":"Studio","capability":"camera","label":"Camera","state":"granted"}]}})"));

  EXPECT_EQ(line(R"({"call":"set_grant","args":{"slug":"_tool-studio","capability":"camera","state":"denied"}})"),
            json({{"ok", nullptr}}));
  EXPECT_EQ(permission("camera", "_tool-studio"), false);
  EXPECT_EQ(grants_file(), R"({"_tool-studio":{"camera":"denied"}})");
  // Reset, as removing the person's data does: nothing of the tool is left in force or on disk.
  EXPECT_EQ(line(R"({"call":"set_grant","args":{"slug":"_tool-studio","capability":"camera","state":null}})"),
            json({{"ok", nullptr}}));
  EXPECT_EQ(grants_file(), "{}");
  // A prefix with no slug, an upper-case slug and the launcher are all refused with the same
  // message.
  for (const char* bad : {"_tool-", "_tool-Studio", "_launcher"}) {
    EXPECT_EQ(line(to_compact(json{{"call", "set_grant"}, {"args", {{"slug", bad}, {"capability", "camera"}, {"state", "granted"}}}})),
              json({{"error", "not a page the launcher opens outside itself"}}))
        << bad;
  }
}

TEST_F(Bridge, AppPageScriptsCarryThePlatformsEndpointAndTheShellInfo) {
  // Windows reaches the bridge through an http host address; Linux uses the custom scheme.
  const std::pair<Platform, std::string> cases[] = {{Platform::kWindows, "http://plenfold-bridge.localhost/"},
                                                    {Platform::kLinux, "plenfold-bridge://localhost/"}};
  for (const auto& [platform, endpoint] : cases) {
    DriverOptions o;
    o.platform = platform;
    // A restart with each platform option rebuilds the host before the scripts are read.
    restart(o);
    catalog(json::array({entry("notes", "Notes", {"device:notify.ask"}), entry("todo", "Todo", json::array())}));
    const std::string notes = host().bridge().page_scripts("notes");
    // The endpoint is written into the script as a JSON string literal.
    EXPECT_NE(notes.find("const endpoint = " + to_compact(json(endpoint)) + ";"), std::string::npos) << endpoint;
    EXPECT_NE(notes.find(R"(notify.ask\":{\"version\":1,\"state\":\"ready)"), std::string::npos) << notes;
    const std::string todo = host().bridge().page_scripts("todo");
    EXPECT_EQ(todo.find(R"(notify.ask\":{\"version\":1,\"state\":\"ready)"), std::string::npos) << todo;
  }
}

TEST_F(Bridge, GrantsFileIsReadLeniently) {
  // The file is written before start. It holds an unknown capability, an unknown state, a badly
  // formed slug and an array value, and only valid pairs should survive.
  ASSERT_TRUE(write_atomically(
      dir_ / "grants.json",
      R"({"notes":{"camera":"granted","teleport":"granted","microphone":"maybe","location":"denied"},)"
      R"("Bad Slug":{"camera":"granted"},"todo":["camera"],"zed":{"camera":"denied"}})"));
  start();
  catalog(json::array({entry("notes", "Beta", json::array()), entry("zed", "Alpha", json::array())}));
  // Entries are listed by app name, with Alpha before Beta, and then by capability. Dropped
  // entries are absent.
  EXPECT_EQ(line(R"({"call":"list_grants"})")["ok"]["grants"],
            json::parse(R"([{"slug":"zed","name":"Alpha","capability":"camera","label":"Camera","state":"denied"},
                            {"slug":"notes","name":"Beta","capability":"camera","label":"Camera","state":"granted"},
                            {"slug":"notes","name":"Beta","capability":"location","label":"Location","state":"denied"}])"));
  // A change rewrites the whole file from the store, sorted and compact.
  EXPECT_EQ(line(R"({"call":"set_grant","args":{"slug":"abc","capability":"microphone","state":"granted"}})"),
            json({{"ok", nullptr}}));
  // Rewriting drops the unreadable entries from disk and sorts the keys.
  EXPECT_EQ(grants_file(),
            R"({"abc":{"microphone":"granted"},"notes":{"camera":"granted","location":"denied"},"zed":{"camera":"denied"}})");
}

TEST_F(Bridge, GrantCommands) {
  start();
  const std::string refused = "not a page the launcher opens outside itself";
  struct Case {
    std::string args;
    json answer;
  } cases[] = {
      {R"({"slug":"notes","capability":"clipboard","state":"granted"})", json({{"error", refused}})},
      {R"({"slug":"Notes","capability":"camera","state":"granted"})", json({{"error", refused}})},
      {R"({"slug":"notes","capability":"camera","state":"maybe"})", json({{"error", refused}})},
      {R"({"slug":"notes","capability":"camera","state":"denied"})", json({{"ok", nullptr}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line(R"({"call":"set_grant","args":)" + c.args + "}"), c.answer) << c.args;
  }
  EXPECT_EQ(grants_file(), R"({"notes":{"camera":"denied"}})");
  // A call that comes from an app rather than the launcher is refused.
  EXPECT_EQ(line(R"({"call":"set_grant","from":"notes","channel":false,"args":{"slug":"notes","capability":"camera","state":null}})"),
            json({{"error", "only the launcher may do this"}}));
  // Here the host answers the system notification capability as granted, while clipboard is
  // refused.
  EXPECT_EQ(line(R"({"call":"request_access","args":{"capability":"notification"}})"),
            json::parse(R"({"ok":{"capability":"notification","state":"granted"}})"));
  EXPECT_EQ(line(R"({"call":"request_access","args":{"capability":"clipboard"}})"), json({{"error", refused}}));
  EXPECT_EQ(line(R"({"call":"system_access"})"),
            json::parse(R"({"ok":{"access":[{"capability":"notification","state":"granted"}]}})"));
  EXPECT_EQ(line(R"({"call":"open_permission_settings"})"), json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace plenfold
