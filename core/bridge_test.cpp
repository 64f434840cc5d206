/*
 * Exercises the bridge core through its public functions. Each check test builds a Bench holding
 * one app's session, the status map derived from it and an in-memory grant store. It feeds a body
 * and page address to check_bridge_message and compares the outcome, rendered as "drop",
 * "accepted", "accepted+gated" or the exact reply JSON, with the expected text. The tests pin the
 * fixed order of the checks, how the rate window counts, the agreement of the single body reading
 * with a strict-then-lenient pair of readings, the shell info object and page scripts, and the
 * pure dispatcher helpers. Tests change Bench fields between calls to move the clock, fill the
 * window or set statuses and grants.
 */
#include "core/bridge.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/reminders_wire.hpp"

namespace plenfold {
namespace {

// The domain every test session is created with. Page-check cases are subdomains of it, and only
// the subdomain equal to the session's slug "notes", spelled in lower case, is accepted.
constexpr std::string_view kDomain = "apps.plenfold.example";
// The default page: the notes subdomain over https with a path and a query. Its length also sets
// the padding of the 2048-byte case in PageCheck.
constexpr std::string_view kPage = "https://notes.apps.plenfold.example/list?x=1";
// A shell older than 1.0.0. Under it, capabilities that need 1.0.0, such as share, fail with
// needs_update and are left out of the shell info object.
constexpr ShellVersion kThisShell{0, 3, 4};
// The first shell version at which share and notify.local pass the shell-version step. With it,
// their failure moves on to the status step.
constexpr ShellVersion kShell1{1, 0, 0};

// A GrantView keyed by the exact (slug, capability) pair. A pair with no entry reports no
// decision, which the grant step answers with needs_permission.
class Grants : public GrantView {
 public:
  // The comparator is transparent, but the lookup below still builds a pair of owned strings from
  // the two views before searching.
  std::map<std::pair<std::string, std::string>, GrantDecision, std::less<>> entries;
  std::optional<GrantDecision> grant_decision(std::string_view slug, std::string_view cap) const override {
    const auto it = entries.find(std::pair<std::string, std::string>(slug, cap));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
};

// One app's session and what the host passes beside it.
struct Bench {
  BridgeSession session;
  CapabilityStatusMap status;
  Grants grants;
  // Starts at 1000, inside the session's first window, which runs from 0 for 10000 ms. A fresh
  // Bench therefore accepts up to 300 bodies before the window refuses.
  std::uint64_t clock = 1000;

  // By default the app declares only notify.ask, on the pre-1.0.0 shell, on windows. status is
  // built from the finished session, so session must stay declared before status. Tests that need
  // other states overwrite status entries afterwards.
  explicit Bench(std::vector<std::string> declared = {"device:notify.ask"}, ShellVersion shell = kThisShell,
                 Platform platform = Platform::kWindows)
      : session(create_bridge_session(kDomain, "plenfold.example", "notes", platform, shell, declared)),
        status(capability_status_map(session)) {}

  // Goes through the overload that takes the raw body, so the page, size and reading steps run on
  // every call. The session is held by reference, so its rate window and its page cache persist
  // across calls on the same Bench.
  BridgeCheck check(std::string_view body, std::string_view page = kPage) {
    return check_bridge_message(session, body, page, clock, status, grants);
  }
};

// "drop", "accepted" (with "+gated" when the pair needs a gesture), or the reply text.
std::string outcome(const BridgeCheck& c) {
  // Reduces the three-way variant to one string so that expected outcomes can be listed side by
  // side. Replies are compared byte for byte, which also pins key order and compact form.
  if (std::holds_alternative<BridgeDrop>(c)) return "drop";
  if (const auto* r = std::get_if<BridgeReply>(&c)) return r->text;
  const auto& a = std::get<BridgeAccepted>(c);
  return a.activation_gated ? "accepted+gated" : "accepted";
}

// Builds the expected error reply by hand. Keys are in byte order (error, id, ok, v), with code
// before message inside error. v is 64-bit, so the 4294967295 case prints as written.
std::string err(std::string_view code, std::string_view message, std::string_view id = "a", std::uint64_t v = 1) {
  return "{\"error\":{\"code\":\"" + std::string(code) + "\",\"message\":\"" + std::string(message) +
         "\"},\"id\":\"" + std::string(id) + "\",\"ok\":false,\"v\":" + std::to_string(v) + "}";
}

// Builds a request body with members in the order v, id, cap, method, then whatever extra holds,
// which must start with a comma. v is spliced in as raw text, so cases can pass negative,
// fractional or out-of-range numbers.
std::string req(std::string_view cap, std::string_view method, std::string_view extra = "", std::string_view id = "a",
                std::string_view v = "1") {
  return "{\"v\":" + std::string(v) + ",\"id\":\"" + std::string(id) + "\",\"cap\":\"" + std::string(cap) +
         "\",\"method\":\"" + std::string(method) + "\"" + std::string(extra) + "}";
}

// The simplest valid request. A default Bench accepts it without gating, so most tests use it when
// only the page, the size or the window is under test.
const std::string kState = req("notify.ask", "state");

// Keys are written in byte order whatever order they are given in, so "id" precedes "ok", "result"
// and "v". A null result is written as null, not left out.
TEST(BridgeReplies, KeysInByteOrder) {
  EXPECT_EQ(ok_reply(1, "a1", json{{"state", "granted"}}), R"({"id":"a1","ok":true,"result":{"state":"granted"},"v":1})");
  EXPECT_EQ(ok_reply(7, "x", nullptr), R"({"id":"x","ok":true,"result":null,"v":7})");
  EXPECT_EQ(error_reply(1, "a", BridgeErrorCode::kInvalidArgument, "malformed request"),
            R"({"error":{"code":"invalid_argument","message":"malformed request"},"id":"a","ok":false,"v":1})");
  // Spot-checks the wire names of a sample of codes, including multi-word ones, which the wire
  // writes in lower case with underscores.
  const std::pair<BridgeErrorCode, std::string_view> names[] = {
      {BridgeErrorCode::kUnsupported, "unsupported"}, {BridgeErrorCode::kTooLarge, "too_large"},
      {BridgeErrorCode::kNeedsUserActivation, "needs_user_activation"}, {BridgeErrorCode::kFailed, "failed"},
      {BridgeErrorCode::kRefusedByStore, "refused_by_store"}, {BridgeErrorCode::kCancelled, "cancelled"}};
  for (auto [code, name] : names) EXPECT_EQ(bridge_error_name(code), name);
}

// Only entries starting with the exact lower-case "device:" whose rest names a bridge-callable
// table entry are kept. appWindow (not bridge-callable), Camera (wrong case), a bare name, an
// empty rest and "Device:" all drop out. nfc is kept even though the status map never admits it.
TEST(BridgeSession, KeepsDeclaredBridgeCallableEntries) {
  const std::vector<std::string> declared = {"device:notify.ask", "device:appWindow", "device:Camera", "notify.ask",
                                             "device:",           "device:camera",    "Device:share",  "device:nfc"};
  const auto s = create_bridge_session(kDomain, "plenfold.example", "notes", Platform::kWindows, kThisShell, declared);
  EXPECT_EQ(s.declared, (std::set<std::string, std::less<>>{"camera", "nfc", "notify.ask"}));
  EXPECT_EQ(s.window_ms, 10000u);
  EXPECT_EQ(s.window_start_ms, 0u);
  EXPECT_EQ(s.limit, 300u);
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(s.slug, "notes");
  // Only notify.ask is ever admitted by the status map.
  EXPECT_EQ(capability_status_map(s), (CapabilityStatusMap{{"notify.ask", CapabilityState::kReady}}));
  // The span overload and the session overload give the same map for the same list.
  EXPECT_EQ(capability_status_map(declared), capability_status_map(s));
  // A bare "notify.ask" without the prefix is not a declaration, so the map stays empty.
  EXPECT_TRUE(capability_status_map(std::vector<std::string>{"device:camera", "notify.ask"}).empty());
}

// Each case uses a fresh Bench, so the page cache and the window start out clean. The 2048-byte
// address is the longest one accepted; one more byte is dropped.
TEST(BridgeChecks, PageCheck) {
  // Pads kPage with one '&' and then 'y's so that the whole address is exactly 2048 bytes.
  const std::string long_page = std::string(kPage) + "&" + std::string(2048 - kPage.size() - 1, 'y');
  struct Case {
    std::string page;
    bool accepted;
  } cases[] = {
      {std::string(kPage), true},
      {"HTTPS://notes.apps.plenfold.example/", true},  // the scheme is compared without case
      {"https://notes.apps.plenfold.example", true},
      {long_page, true},
      {long_page + "z", false},  // 2049 bytes
      {"", false},
      {"https://tasks.apps.plenfold.example/", false},  // another app's subdomain in this window
      {"https://notes.apps.plenfold.example:443/", false},
      {"https://notes.apps.plenfold.example:8443/", false},
      {"https://Notes.apps.plenfold.example/", false},
      {"https://user@notes.apps.plenfold.example/", false},
      {"https://:pw@notes.apps.plenfold.example/", false},
      {"http://notes.apps.plenfold.example/", false},
      {"https://notes.apps.plenfold.example/a b", false},
      {"https://notes.apps.plenfold.example/a\\b", false},
      {"https://notes.apps.plenfold.example/\t", false},
      {"https://notes.apps.plenfold.example/\xC2\x85", false},      // U+0085
      {"https://notes.apps.plenfold.example/\xE3\x80\x80", false},  // ideographic space
      {"https://notes.apps.plenfold.example/caf\xC3\xA9", true},
      {"https://n%6Ftes.apps.plenfold.example/", false},
      {"https://x.notes.apps.plenfold.example/", false},
      {"https://notes.apps.plenfold.example.evil/", false},
      {"https://apps.plenfold.example/", false},
      {"https://xn--notes.apps.plenfold.example/", false},
      {"blob:https://notes.apps.plenfold.example/1", false},
  };
  for (const auto& c : cases) {
    Bench b;
    // A passing page gives plain "accepted", because notify.ask.state is not activation-gated.
    // Every page failure in these cases is a silent drop, never a reply.
    EXPECT_EQ(outcome(b.check(kState, c.page)), c.accepted ? "accepted" : "drop") << c.page;
    // A dropped message never reaches the rate window.
    EXPECT_EQ(b.session.count, c.accepted ? 1u : 0u) << c.page;
  }
}

// The sequence switches back and forth between this app's page, another app's page, the empty
// address and an overlong one. The cache holds only the last address, so each switch must be
// judged afresh rather than reuse the previous verdict. A change of fragment alone is still
// accepted.
TEST(BridgeChecks, PageChangesWithinOneSession) {
  // The page check remembers the last address it read; a change of address is read again.
  Bench b;
  const std::string other = "https://tasks.apps.plenfold.example/";
  const std::pair<std::string, std::string> steps[] = {
      {std::string(kPage), "accepted"}, {std::string(kPage), "accepted"}, {other, "drop"}, {other, "drop"},
      {"", "drop"}, {std::string(kPage), "accepted"}, {std::string(kPage) + "#x", "accepted"}, {other, "drop"},
      {std::string(3000, 'a'), "drop"}, {"", "drop"}};
  for (const auto& [page, want] : steps) EXPECT_EQ(outcome(b.check(kState, page)), want) << page.substr(0, 60);
  // The four accepted steps are counted; the six drops leave the count untouched.
  EXPECT_EQ(b.session.count, 4u);
}

TEST(BridgeChecks, Size) {
  // The head opens an args object holding a string member pad. body_of closes it with three
  // characters (a quote and two braces), so the padding is size minus the head length minus 3.
  const std::string head = req("notify.ask", "state", ",\"args\":{\"pad\":\"");
  auto body_of = [&](std::size_t size) { return head + std::string(size - head.size() - 3, 'x') + "\"}}"; };
  Bench b;
  // Confirms the arithmetic: this body sits exactly at the limit.
  EXPECT_EQ(body_of(786432).size(), 786432u);
  // notify.ask's own argument rules are the host's business; the checks accept any args.
  EXPECT_EQ(outcome(b.check(body_of(786432))), "accepted");
  // One byte past the 786432-byte limit is dropped before any reading takes place.
  EXPECT_EQ(outcome(b.check(body_of(786433))), "drop");
  // Too large is dropped even when the text would have given a reply, and is not counted.
  EXPECT_EQ(outcome(b.check(R"({"v":1,"id":"a","extra":")" + std::string(786433, 'x') + "\"}")), "drop");
  // Only the body exactly at the limit was counted; both oversize ones were never read.
  EXPECT_EQ(b.session.count, 1u);
}

// Separates three outcomes. A body in the strict form is accepted. A body that fails the strict
// form but still has a usable top-level id and v gets a malformed reply. Anything else is dropped.
TEST(BridgeChecks, FormatAndId) {
  const std::string malformed = err("invalid_argument", "malformed request");
  // deep_ok is 127 nested arrays, which with the enclosing request object makes 128 levels, the
  // limit. deep_bad is 128 arrays, one level too many.
  std::string deep_ok = "[", deep_bad = "[";
  for (int i = 0; i < 126; ++i) deep_ok += "[";
  for (int i = 0; i < 127; ++i) deep_bad += "[";
  deep_ok += std::string(127, ']');
  deep_bad += std::string(128, ']');
  // The longest id the id rule admits; one more character is dropped.
  const std::string id64(64, 'z');
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"v":1,"id":"a","cap":"x","method":"y","extra":1})", malformed},
      {R"({"v":1,"id":"a b","cap":"x","method":"y","extra":1})", "drop"},
      {"[1,2]", "drop"},
      {R"([1,"a","notify.ask","state"])", "drop"},
      {R"({"v":-1,"id":"a","cap":"x","method":"y","extra":1})", "drop"},
      {R"({"v":1.5,"id":"a","cap":"x","method":"y","extra":1})", "drop"},
      {R"({"v":1.0,"id":"a","cap":"notify.ask","method":"state"})", "drop"},
      {R"({"v":4294967296,"id":"a","cap":"notify.ask","method":"state"})", "drop"},
      {R"({"v":"1","id":"a","cap":"notify.ask","method":"state"})", "drop"},
      {R"({"v":1,"id":7,"cap":"notify.ask","method":"state"})", "drop"},
      {"not json", "drop"},
      {"", "drop"},
      {kState + " x", "drop"},
      {" \n" + kState + "\r\n\t ", "accepted"},
      {req("notify.ask", "state", ",\"args\":null,\"activation\":false"), "accepted"},
      {req("notify.ask", "state", ",\"args\":[1,{\"k\":[]}],\"activation\":true"), "accepted"},
      // Required members, types and repeats: malformed, answered because id and v are usable.
      {R"({"v":1,"id":"a","method":"state"})", malformed},
      {R"({"v":1,"id":"a","cap":"notify.ask"})", malformed},
      {R"({"id":"a","cap":"notify.ask","method":"state"})", "drop"},
      {R"({"v":1,"id":"a","cap":1,"method":"state"})", malformed},
      {req("notify.ask", "state", ",\"activation\":\"yes\""), malformed},
      {req("notify.ask", "state", ",\"activation\":null"), malformed},
      {R"({"v":1,"v":1,"id":"a","cap":"notify.ask","method":"state"})", malformed},
      {req("notify.ask", "state", ",\"args\":{\"k\":1,\"k\":2}"), malformed},
      // A repeated member in the fallback reading: the later value counts.
      {R"({"id":"a b","v":3,"id":"c","x":1})", err("invalid_argument", "malformed request", "c", 3)},
      {R"({"id":"c","v":3,"v":"3","x":1})", "drop"},
      // Nesting: the request object and its args together at most 128 deep.
      {req("notify.ask", "state", ",\"args\":" + deep_ok), "accepted"},
      {req("notify.ask", "state", ",\"args\":" + deep_bad), malformed},
      // The id rule.
      {req("notify.ask", "state", "", id64), "accepted"},
      {req("notify.ask", "state", "", id64 + "z"), "drop"},
      {req("notify.ask", "state", "", ""), "drop"},
      {req("notify.ask", "state", "", "a.b"), "drop"},
      {req("notify.ask", "state", "", "\\u0061"), "accepted"},  // the escape is the letter a
      {req("notify.ask", "state", "", "Az09-_"), "accepted"},
      {R"({"v":1,"id":"a.b","cap":1})", "drop"},
      // Not UTF-8, so not JSON at either reading (the handler refuses such bodies first).
      {"{\"v\":1,\"id\":\"a\",\"cap\":\"x\",\"method\":\"y\",\"extra\":\"\xFF\"}", "drop"},
  };
  // A fresh Bench per case keeps the rate window out of the picture. A v that is negative,
  // fractional, written as 1.0, equal to 4294967296 or a string is no 32-bit unsigned integer, so
  // such bodies are dropped even when the id is usable.
  for (const auto& c : cases) {
    Bench b;
    EXPECT_EQ(outcome(b.check(c.body)), c.want) << c.body.substr(0, 200);
  }
}

// Each case fails at exactly one step after the rate window, or passes. all declares eight
// capabilities, so the declaration step passes except in the case that declares nothing. The
// default status map admits only notify.ask, so share and notify.local on 1.0.0 reach the status
// step and answer disabled, while on 0.3.4 share already fails at the shell-version step with
// needs_update.
TEST(BridgeChecks, StepOutcomes) {
  const std::vector<std::string> all = {"device:notify.ask", "device:share", "device:haptics", "device:depthCapture",
                                        "device:notify.local", "device:camera", "device:print", "device:fullscreen"};
  struct Case {
    std::string name;
    std::vector<std::string> declared;
    ShellVersion shell;
    std::string body;
    std::string want;
  } cases[] = {
      {"version 2", all, kThisShell, req("notify.ask", "state", "", "a", "2"), err("unsupported", "unsupported bridge protocol", "a", 2)},
      {"version 0", all, kThisShell, req("notify.ask", "state", "", "a", "0"), err("unsupported", "unsupported bridge protocol", "a", 0)},
      {"version max", all, kThisShell, req("notify.ask", "state", "", "a", "4294967295"),
       err("unsupported", "unsupported bridge protocol", "a", 4294967295u)},
      {"shell feature", all, kThisShell, req("appWindow", "open"), err("unsupported", "unknown capability")},
      {"names are case-sensitive", all, kThisShell, req("Camera", "x"), err("unsupported", "unknown capability")},
      {"unknown capability", all, kThisShell, req("teleport", "go"), err("unsupported", "unknown capability")},
      {"web capability has no methods", all, kThisShell, req("camera", "open"), err("invalid_argument", "unknown method")},
      {"unknown method", all, kThisShell, req("notify.ask", "State"), err("invalid_argument", "unknown method")},
      {"not declared", {}, kThisShell, req("notify.ask", "ask"), err("not_declared", "the app did not declare this capability")},
      {"never on windows", all, kThisShell, req("haptics", "impact"), err("unsupported_platform", "not on this system")},
      {"not yet on windows", all, kThisShell, req("depthCapture", "capture"), err("unsupported_platform", "not on this system")},
      {"share needs 1.0.0", all, kThisShell, req("share", "share"), err("needs_update", "update Plenfold")},
      {"share on 1.0.0", all, kShell1, req("share", "share"), err("disabled", "not available")},
      {"notify.local on 1.0.0", all, kShell1, req("notify.local", "show"), err("disabled", "not available")},
      {"notify.ask accepted", all, kThisShell, req("notify.ask", "ask"), "accepted"},
      {"notify.ask on 1.0.0", all, kShell1, req("notify.ask", "changed"), "accepted"},
  };
  for (const auto& c : cases) {
    // Bench defaults to windows, which is why haptics and depthCapture stop at the platform step.
    Bench b(c.declared, c.shell);
    EXPECT_EQ(outcome(b.check(c.body)), c.want) << c.name;
    // Every message past the rate window counts, whatever the later steps decide.
    EXPECT_EQ(b.session.count, 1u) << c.name;
  }
}

// share is declared on 1.0.0 and sent with a tap, so the status entry alone decides. ready,
// needs_permission and download let the call through, gated. Each other state maps to the error
// code of the same name, with the message "not available".
TEST(BridgeChecks, StatusStep) {
  struct Case {
    CapabilityState state;
    std::string want;
  } cases[] = {
      {CapabilityState::kReady, "accepted+gated"},
      {CapabilityState::kNeedsPermission, "accepted+gated"},
      {CapabilityState::kDownload, "accepted+gated"},
      {CapabilityState::kDenied, err("denied", "not available")},
      {CapabilityState::kUnsupportedDevice, err("unsupported_device", "not available")},
      {CapabilityState::kUnsupportedPlatform, err("unsupported_platform", "not available")},
      {CapabilityState::kRefusedByStore, err("refused_by_store", "not available")},
      {CapabilityState::kDisabled, err("disabled", "not available")},
  };
  for (const auto& c : cases) {
    Bench b({"device:share"}, kShell1);
    // Replaces the map the session produced, which has no share entry; without it every case here
    // would answer disabled.
    b.status["share"] = c.state;
    EXPECT_EQ(outcome(b.check(req("share", "share", ",\"activation\":true"))), c.want) << capability_state_name(c.state);
  }
}

// The grant step applies only to capabilities that stand for a permission. nfc and ble need a
// recorded kGranted, while fullscreen passes with no decision at all. kDenied answers denied, and
// a missing decision answers needs_permission. Activation is checked first, so a gated call
// without a tap fails even when a grant exists.
TEST(BridgeChecks, ActivationAndGrant) {
  // nfc is available through the bridge on android: gated and standing for a permission.
  struct Case {
    std::string name;
    std::string cap, method;
    bool activation;
    std::optional<GrantDecision> grant;
    std::string want;
  } cases[] = {
      {"gated without a tap", "nfc", "read", false, GrantDecision::kGranted, err("needs_user_activation", "needs a tap")},
      {"tap, no decision", "nfc", "read", true, std::nullopt, err("needs_permission", "needs the person's permission")},
      {"tap, refused", "nfc", "write", true, GrantDecision::kDenied, err("denied", "the person said no")},
      {"tap, allowed", "nfc", "write", true, GrantDecision::kGranted, "accepted+gated"},
      {"not gated, allowed", "ble", "scan", false, GrantDecision::kGranted, "accepted"},
      {"not gated, no decision", "ble", "scan", false, std::nullopt, err("needs_permission", "needs the person's permission")},
      {"no permission names", "fullscreen", "exit", false, std::nullopt, "accepted"},
      {"gated, no permission names", "fullscreen", "enter", false, std::nullopt, err("needs_user_activation", "needs a tap")},
      {"gated with tap", "fullscreen", "lockOrientation", true, std::nullopt, "accepted+gated"},
  };
  for (const auto& c : cases) {
    // android with 1.0.0, all three capabilities declared and, on the next line, marked ready.
    // This leaves only the activation and grant steps to differ between cases.
    Bench b({"device:nfc", "device:ble", "device:fullscreen"}, kShell1, Platform::kAndroid);
    for (auto cap : {"nfc", "ble", "fullscreen"}) b.status[cap] = CapabilityState::kReady;
    // Grants are looked up under the session's slug and the capability name exactly as sent in
    // cap.
    if (c.grant) b.grants.entries[{"notes", c.cap}] = *c.grant;
    // A decision for another app or capability is not this one's.
    b.grants.entries[{"tasks", c.cap}] = GrantDecision::kGranted;
    const std::string extra = c.activation ? ",\"activation\":true" : "";
    const auto result = b.check(req(c.cap, c.method, extra));
    EXPECT_EQ(outcome(result), c.want) << c.name;
    // On acceptance the request passes through unchanged, and entry points at the same table entry
    // that lookup_capability returns for cap.
    if (const auto* a = std::get_if<BridgeAccepted>(&result)) {
      EXPECT_EQ(a->entry, lookup_capability(c.cap));
      EXPECT_EQ(a->request.method, c.method);
      EXPECT_EQ(a->request.activation, c.activation);
    }
  }
}

// Each case is built so that two steps would fail, and it expects the earlier of the two to
// answer.
TEST(BridgeChecks, EarlierStepDecides) {
  struct Case {
    std::string name;
    std::vector<std::string> declared;
    ShellVersion shell;
    std::string body;
    std::string want;
  } cases[] = {
      {"bad id beats a usable fallback", {"device:notify.ask"}, kThisShell, R"({"v":1,"id":"a b","cap":"x","method":"y","z":0})", "drop"},
      {"version before capability", {"device:notify.ask"}, kThisShell, req("teleport", "go", "", "a", "2"),
       err("unsupported", "unsupported bridge protocol", "a", 2)},
      {"capability before method", {}, kThisShell, req("appWindow", "nope"), err("unsupported", "unknown capability")},
      {"method before declaration", {}, kThisShell, req("notify.ask", "nope"), err("invalid_argument", "unknown method")},
      {"declaration before platform", {}, kThisShell, req("haptics", "impact"), err("not_declared", "the app did not declare this capability")},
      {"platform before status", {"device:haptics"}, kShell1, req("haptics", "impact"), err("unsupported_platform", "not on this system")},
      {"shell version before status", {"device:share"}, kThisShell, req("share", "share"), err("needs_update", "update Plenfold")},
      {"status before activation", {"device:share"}, kShell1, req("share", "share"), err("disabled", "not available")},
  };
  for (const auto& c : cases) {
    Bench b(c.declared, c.shell);
    // The status map admits every capability here, except for the status-step cases.
    if (c.name.find("status") == std::string::npos) {
      // substr(7) strips the seven-character "device:" prefix, leaving the capability name the map
      // is keyed by.
      for (const auto& d : c.declared) b.status[d.substr(7)] = CapabilityState::kReady;
    }
    // This case needs share ready, so that its needs_update answer can only come from the
    // shell-version step and not from the status step.
    if (c.name == "shell version before status") b.status["share"] = CapabilityState::kReady;
    EXPECT_EQ(outcome(b.check(c.body)), c.want) << c.name;
  }
  // The rate window comes before the version check.
  Bench b;
  // A full window that starts at the current clock. The next body is refused as busy before the
  // version-2 check can run, and the busy reply still echoes that v and id.
  b.session.count = 300;
  b.session.window_start_ms = b.clock;
  EXPECT_EQ(outcome(b.check(req("teleport", "go", "", "a", "2"))), err("busy", "too many requests", "a", 2));
}

TEST(BridgeChecks, RateWindow) {
  Bench b;
  b.clock = 5000;  // the first window runs from the session's start at 0
  // 299 accepted bodies plus the refused one below bring the count to exactly 300.
  for (int i = 0; i < 299; ++i) ASSERT_EQ(outcome(b.check(kState)), "accepted") << i;
  // The 300th counts even though a later step refuses it.
  EXPECT_EQ(outcome(b.check(req("notify.ask", "ask", "", "a", "2"))), err("unsupported", "unsupported bridge protocol", "a", 2));
  EXPECT_EQ(b.session.count, 300u);
  // The count now equals the limit, so any further body in this window is answered busy.
  EXPECT_EQ(outcome(b.check(kState)), err("busy", "too many requests"));
  EXPECT_EQ(b.session.count, 300u);  // refused messages are not counted
  // Dropped messages never reach the window.
  EXPECT_EQ(outcome(b.check(kState, "https://tasks.apps.plenfold.example/")), "drop");
  // 9999 is still inside the window [0, 10000), so the window neither resets nor moves.
  b.clock = 9999;
  EXPECT_EQ(outcome(b.check(kState)), err("busy", "too many requests"));
  EXPECT_EQ(b.session.window_start_ms, 0u);
  b.clock = 10000;  // window start + 10 seconds: a new window
  EXPECT_EQ(outcome(b.check(kState)), "accepted");
  EXPECT_EQ(b.session.window_start_ms, 10000u);
  EXPECT_EQ(b.session.count, 1u);
  // 299 more bodies fill the new window up to its limit of 300.
  for (int i = 0; i < 299; ++i) ASSERT_EQ(outcome(b.check(kState)), "accepted") << i;
  b.clock = 19999;
  // 19999 is still inside the window [10000, 20000).
  EXPECT_EQ(outcome(b.check(kState)), err("busy", "too many requests"));
  // A clock before the window start opens a new window too.
  b.clock = 9000;
  // An earlier clock resets the count to 1 and sets the start to the clock, 9000, instead of
  // keeping the later start.
  EXPECT_EQ(outcome(b.check(kState)), "accepted");
  EXPECT_EQ(b.session.window_start_ms, 9000u);
  EXPECT_EQ(b.session.count, 1u);
}

// Reading a body is what a message costs, so every body that is read counts against the
// window, whatever it holds; only the page and size checks come before the count.
TEST(BridgeChecks, RateWindowCountsEveryBodyRead) {
  // The unknown member extra breaks the strict form, while id m and v 1 stay usable, so below the
  // limit this body gets a malformed reply naming m.
  const std::string malformed = R"({"v":1,"id":"m","cap":"x","method":"y","extra":1})";
  struct Case {
    const char* name;
    std::string body;
    std::string page;
    std::string below_limit;  // the outcome while the window has room
    std::uint32_t counted;
    std::string at_limit;  // the outcome once the window is full
  } cases[] = {
      {"malformed, with a usable id", malformed, std::string(kPage),
       err("invalid_argument", "malformed request", "m"), 1, err("busy", "too many requests", "m")},
      {"not JSON", "{" + std::string(1000, '['), std::string(kPage), "drop", 1, "drop"},
      {"JSON without a usable id", "[1,2]", std::string(kPage), "drop", 1, "drop"},
      {"a request whose id breaks the rule", req("notify.ask", "state", "", "a b"), std::string(kPage), "drop", 1, "drop"},
      {"a request", kState, std::string(kPage), "accepted", 1, err("busy", "too many requests")},
      {"another app's page (never read)", malformed, "https://tasks.apps.plenfold.example/", "drop", 0, "drop"},
      {"too large (never read)", malformed + std::string(kBridgeMaxBody, ' '), std::string(kPage), "drop", 0, "drop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    EXPECT_EQ(outcome(b.check(c.body, c.page)), c.below_limit);
    EXPECT_EQ(b.session.count, c.counted);
    // With window_start_ms still 0 and the clock at 1000, setting count to the limit makes the
    // next body land in a full window.
    b.session.count = b.session.limit;
    EXPECT_EQ(outcome(b.check(c.body, c.page)), c.at_limit);
    EXPECT_EQ(b.session.count, b.session.limit) << "a message the window refuses is not counted";
  }
  // A page that sends nothing but malformed bodies uses up its window like any other: its next
  // request waits for the next window.
  Bench b;
  b.clock = 5000;
  // "{" followed by 64 '[' is not JSON, so each body is dropped, yet each one still counts; after
  // 300 of them the window is full.
  for (std::uint32_t i = 0; i < kBridgeWindowLimit; ++i) ASSERT_EQ(outcome(b.check("{" + std::string(64, '[') )), "drop");
  EXPECT_EQ(outcome(b.check(kState)), err("busy", "too many requests"));
  // 10000 ms after the window start of 0: a new window opens and the request goes through.
  b.clock = 10000;
  EXPECT_EQ(outcome(b.check(kState)), "accepted");
}

// One reading yields the request or the id and version of a malformed one, as the two
// separate readings did.
TEST(BridgeChecks, OneReadingOfABody) {
  // A valid request keeps args as a full tree. v stays empty, because the fallback fields are
  // filled only when there is no request.
  const auto read = read_bridge_body(req("notify.ask", "state", ",\"args\":{\"k\":[1,{\"x\":null}]}"));
  ASSERT_TRUE(read.request);
  EXPECT_EQ(read.request->args, json::parse(R"({"k":[1,{"x":null}]})"));
  EXPECT_FALSE(read.v);
  const struct {
    std::string body;
    std::optional<std::uint32_t> v;
    std::string id;
  } cases[] = {
      {R"({"v":7,"id":"q","zzz":[[[[]]]]})", 7, "q"},  // an unknown member: no tree is built past it
      {R"({"zzz":{"id":"inner","v":1},"v":2,"id":"outer"})", 2, "outer"},  // top-level members only
      {R"([{"v":1,"id":"a"}])", std::nullopt, ""},
      {R"({"v":1,"id":"a","x":1} {})", std::nullopt, ""},  // something after the value
      {std::string(R"({"v":1,"id":"a","x":1})") + std::string(1, '\0') + "]]]", std::nullopt, ""},
  };
  // The last two cases show that anything after the closing brace, a NUL byte included, leaves
  // both the request and the fallback id and version empty.
  for (const auto& c : cases) {
    const auto r = read_bridge_body(c.body);
    EXPECT_FALSE(r.request) << c.body;
    EXPECT_EQ(r.v, c.v) << c.body;
    EXPECT_EQ(r.id, c.id) << c.body;
  }
}

// The reading against the two readings it stands for: a strict parse for the request, and a
// lenient one for the id and version of a body that is not one.
BridgeBody read_separately(const std::string& body) {
  BridgeBody out;
  // First reading: parse_strict with the same depth cap as the bridge, applied to the whole text.
  const auto strict = parse_strict(body, StrictOptions{.max_depth = kBridgeMaxDepth});
  if (strict && strict->is_object()) {
    const json& o = *strict;
    // Every member must be one of the six request names. A missing args becomes null and a missing
    // activation becomes false below.
    const bool known = only_members(o, {"v", "id", "cap", "method", "args", "activation"});
    // v must be an integer from 0 to 0xFFFFFFFF; the cast to 32 bits below happens only after this
    // range check.
    const auto v = o.contains("v") ? uint_in_range(o["v"], 0, 0xFFFFFFFFu) : std::nullopt;
    const auto str = [&o](const char* k) { return o.contains(k) && o[k].is_string(); };
    // cap and method only have to be strings here; checking them against the capability table
    // belongs to later steps.
    if (known && v && str("id") && str("cap") && str("method") &&
        (!o.contains("activation") || o["activation"].is_boolean())) {
      out.request = RawRequest{static_cast<std::uint32_t>(*v), o["id"], o["cap"], o["method"], o.value("args", json()),
                               o.value("activation", false)};
      return out;
    }
  }
  // Second reading, reached only when the strict one gave no request: a lenient parse that needs
  // an object with a string id and some v.
  if (const auto loose = parse_lenient(body); loose && loose->is_object() && loose->contains("id") &&
                                              loose->contains("v") && (*loose)["id"].is_string()) {
    const auto v = uint_in_range((*loose)["v"], 0, 0xFFFFFFFFu);
    const std::string id = (*loose)["id"];
    // Both conditions must hold before either field is set, so out.v and out.id are filled
    // together or left empty together.
    if (v && is_bridge_id(id)) {
      out.v = static_cast<std::uint32_t>(*v);
      out.id = id;
    }
  }
  return out;
}

// Runs a spread of bodies through both readings and requires equal results field by field. The
// request's presence is an ASSERT, so a mismatch stops the test before an empty optional is
// dereferenced.
TEST(BridgeChecks, OneReadingAgreesWithTwoSeparateOnes) {
  const std::string head = R"({"v":1,"id":"a","cap":"notify.ask","method":"state")";
  // nest(n) is n opening brackets followed by n closing ones. nest(127) inside the request object
  // reaches exactly 128 levels, and nest(128) goes one level past the limit.
  const auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  const std::string bodies[] = {
      head + "}",
      // Every kind of argument value.
      head + R"(,"args":5})", head + R"(,"args":-3})", head + R"(,"args":1.5})", head + R"(,"args":"s"})",
      head + R"(,"args":true})", head + R"(,"args":null})", head + R"(,"args":[]})", head + R"(,"args":{}})",
      head + R"(,"args":{"x":[1,{"y":{}}],"z":-0.0}})", R"({"args":{"k":1},"v":1,"id":"a","cap":"c","method":"m"})",
      // Arguments nested to the limit of the whole text, and one level past it.
      head + ",\"args\":" + nest(kBridgeMaxDepth - 1) + "}", head + ",\"args\":" + nest(kBridgeMaxDepth) + "}",
      // Repeated members, at the top and inside the arguments.
      R"({"v":1,"v":1,"id":"a","cap":"c","method":"m"})", head + R"(,"args":1,"args":2})",
      head + R"(,"args":{"a":1,"a":2}})", head + R"(,"args":[{"a":1,"b":{"c":1,"c":1}}]})",
      R"({"id":"a","id":5,"v":1})", R"({"id":5,"id":"b","v":1})", R"({"v":"1","v":3,"id":"a"})",
      // Members of the wrong type, out of range or unknown.
      R"({"v":-1,"id":"a","cap":"c","method":"m"})", R"({"v":4294967296,"id":"a","cap":"c","method":"m"})",
      R"({"v":4294967295,"id":"a","cap":"c","method":"m"})", R"({"v":1.0,"id":"a","cap":"c","method":"m"})",
      R"({"v":1,"id":{"x":"a"},"cap":"c","method":"m"})", R"({"v":[1],"id":"a","cap":"c","method":"m"})",
      R"({"v":1,"id":"a","cap":5,"method":"m"})", R"({"v":1,"id":"a","cap":"c"})",
      head + R"(,"activation":true})", head + R"(,"activation":null})", head + R"(,"activation":1})",
      R"({"zz":1,"v":1,"id":"a","cap":"c","method":"m"})", head + R"(,"args":{},"zz":[]})",
      // Arguments with members after an unknown member already ruled the request out.
      R"({"v":1,"md":"q-1","cap":"c","method":"m","args":{"user":"x","n":[{"k":1}]}})",
      R"({"v":1,"id":"a","zz":)" + nest(kBridgeMaxDepth + 4) + "}",
      R"({"v":1,"id":"a b","cap":"c","method":"m"})", R"({"v":1,"id":"","x":1})",
      // Not an object, not JSON, or more after the value.
      "5", "\"x\"", "null", "[" + head + "}]", "", "{", head + "} 1", head + ",\"args\":{\"k\":}}",
  };
  for (const auto& body : bodies) {
    const BridgeBody one = read_bridge_body(body);
    const BridgeBody two = read_separately(body);
    ASSERT_EQ(one.request.has_value(), two.request.has_value()) << body;
    if (one.request) {
      EXPECT_EQ(one.request->v, two.request->v) << body;
      EXPECT_EQ(one.request->id, two.request->id) << body;
      EXPECT_EQ(one.request->cap, two.request->cap) << body;
      EXPECT_EQ(one.request->method, two.request->method) << body;
      EXPECT_EQ(one.request->args, two.request->args) << body;
      EXPECT_EQ(one.request->activation, two.request->activation) << body;
    }
    EXPECT_EQ(one.v, two.v) << body;
    EXPECT_EQ(one.id, two.id) << body;
  }
}

// ---- shell info --------------------------------------------------------------------------------

json caps_of(const std::string& info) { return json::parse(info).at("capabilities"); }

// The text is compared as bytes, so member order is fixed: version, protocol, platform, store,
// capabilities, then account. The prefix pins everything up to the opening brace of the first
// capability.
TEST(ShellInfo, MemberOrderAndAccount) {
  const std::vector<std::string> declared = {"device:notify.ask"};
  const auto signed_out = build_shell_info(kThisShell, Platform::kWindows, "direct", declared, {ShellInfoAccount::Kind::kSignedOut, ""});
  // Capabilities by name: "activity" (never on windows) comes first.
  EXPECT_EQ(signed_out.substr(0, 98),
            R"({"version":"0.3.4","protocol":1,"platform":"windows","store":"direct","capabilities":{"activity":{)");
  // A signed-out account is written as a null member, last in the object.
  EXPECT_TRUE(signed_out.ends_with("},\"account\":null}")) << signed_out;
  EXPECT_NE(signed_out.find(R"("notify.ask":{"version":1,"state":"ready"})"), std::string::npos);

  const auto key = build_shell_info(kThisShell, Platform::kLinux, "play", declared, {ShellInfoAccount::Kind::kKey, "ab12"});
  EXPECT_TRUE(key.ends_with("},\"account\":\"ab12\"}")) << key;
  EXPECT_NE(key.find(R"("platform":"linux","store":"play")"), std::string::npos);

  // A default ShellInfoAccount is kUnreadable, so the account member is left out and the text ends
  // with the closing braces of the capabilities object.
  const auto unreadable = build_shell_info(kThisShell, Platform::kWindows, "direct", declared, {});
  EXPECT_EQ(json::parse(unreadable).contains("account"), false);
  EXPECT_TRUE(unreadable.ends_with("}}}"));

  // A key that is not UTF-8 makes the whole object unwritable, and the result falls back to "{}".
  EXPECT_EQ(build_shell_info(kThisShell, Platform::kWindows, "direct", declared, {ShellInfoAccount::Kind::kKey, "\xFF"}), "{}");
}

TEST(ShellInfo, CapabilitiesByVersionAndPlatform) {
  const std::vector<std::string> declared = {"device:notify.ask", "device:share"};
  const auto none = ShellInfoAccount{ShellInfoAccount::Kind::kSignedOut, ""};
  struct Case {
    ShellVersion shell;
    Platform platform;
    std::vector<std::string> declared;
    std::map<std::string, std::string> states;  // "" means left out
  } cases[] = {
      // 0.3.4 on windows: every 1.0.0 capability is left out; the unavailable ones stay.
      {kThisShell, Platform::kWindows, declared,
       {{"notify.ask", "ready"}, {"share", ""}, {"camera", ""}, {"haptics", "unsupported_platform"},
        {"depthCapture", "unsupported_platform"}, {"appWindow", ""}, {"print", ""}}},
      {kShell1, Platform::kWindows, declared,
       {{"notify.ask", "ready"}, {"share", "disabled"}, {"camera", "needs_permission"}, {"clipboard", "ready"},
        {"print", "ready"}, {"haptics", "unsupported_platform"}, {"appWindow", ""}, {"serviceWorkers", ""},
        {"badge", "disabled"}}},
      {kShell1, Platform::kWindows, {}, {{"notify.ask", "disabled"}}},
      // On android print and share need only 0.1.0.
      {kThisShell, Platform::kAndroid, declared,
       {{"print", "disabled"}, {"share", "disabled"}, {"haptics", "disabled"}, {"camera", ""}, {"health", ""}}},
      {kShell1, Platform::kLinux, declared, {{"share", "unsupported_platform"}, {"print", "ready"}}},
  };
  for (const auto& c : cases) {
    const json caps = caps_of(build_shell_info(c.shell, c.platform, "direct", c.declared, none));
    std::string prev;
    for (auto it = caps.begin(); it != caps.end(); ++it) {
      // prev starts empty, which sorts below any name, so the check requires the keys to come out
      // in strictly ascending order in every case.
      EXPECT_LT(prev, it.key());
      prev = it.key();
      // Every listed capability carries version 1, whatever its state.
      EXPECT_EQ(it.value().at("version"), 1);
    }
    for (const auto& [name, state] : c.states) {
      SCOPED_TRACE(name + " on " + std::string(platform_name(c.platform)) + " " + std::to_string(c.shell.major));
      if (state.empty()) {
        EXPECT_FALSE(caps.contains(name));
      } else {
        ASSERT_TRUE(caps.contains(name));
        EXPECT_EQ(caps[name].at("state"), state);
      }
    }
  }
  // Everything bridge-callable is listed once the shell is new enough.
  std::size_t callable = 0;
  for (const auto& e : capability_table()) callable += e.bridge_callable ? 1 : 0;
  // On 1.0.0 on windows there is one entry per bridge-callable table row, so capabilities not
  // offered on windows still appear with a state instead of being left out.
  EXPECT_EQ(caps_of(build_shell_info(kShell1, Platform::kWindows, "direct", declared, none)).size(), callable);
}

TEST(PageScripts, PlaceholdersFilledIn) {
  EXPECT_EQ(bridge_endpoint(Platform::kWindows), "http://plenfold-bridge.localhost/");
  EXPECT_EQ(bridge_endpoint(Platform::kLinux), "plenfold-bridge://localhost/");
  EXPECT_EQ(bridge_endpoint(Platform::kMacos), "plenfold-bridge://localhost/");
  // The endpoint placeholder is replaced by a quoted string literal, while the __PLENFOLD_BRIDGE__
  // name stays in the script text.
  const auto channel = bridge_channel_script(bridge_endpoint(Platform::kLinux));
  EXPECT_NE(channel.find("const endpoint = \"plenfold-bridge://localhost/\";"), std::string::npos);
  EXPECT_EQ(channel.find("__ENDPOINT__"), std::string::npos);
  EXPECT_NE(channel.find("__PLENFOLD_BRIDGE__"), std::string::npos);

  const auto info = shell_info_script(R"({"a":"</script>\u2028"})");
  EXPECT_NE(info.find(R"(JSON.parse("{\"a\":\"</script>\\u2028\"}"))"), std::string::npos) << info;
  EXPECT_EQ(info.find("__SHELL_INFO__"), std::string::npos);
  // Text that is not UTF-8 is replaced by an empty object inside the script.
  EXPECT_NE(shell_info_script("\xFF").find(R"(JSON.parse("{}"))"), std::string::npos);
}

// ---- dispatcher halves -----------------------------------------------------------------------

TEST(Dispatcher, NfcAndEverythingElse) {
  // Builds a request as if every earlier check had passed, with activation set, and looks up its
  // table entry by cap.
  auto accepted = [](std::string cap, std::string method, json args) {
    BridgeAccepted a;
    a.request = RawRequest{1, "q", std::move(cap), std::move(method), std::move(args), true};
    a.entry = lookup_capability(a.request.cap);
    return a;
  };
  // A write argument with one text record. It passes the argument rules, so the reply is the
  // platform refusal rather than invalid_argument.
  const std::string rec = R"({"records":[{"type":"text","text":"hi"}]})";
  struct Case {
    BridgeAccepted a;
    std::string want;
  } cases[] = {
      {accepted("share", "share", nullptr), err("failed", "not implemented in this build", "q")},
      {accepted("nfc", "read", nullptr), err("unsupported_platform", "NFC is not available on computers", "q")},
      {accepted("nfc", "read", json{{"timeoutMs", 999}}), err("invalid_argument", "timeoutMs is 1000 to 60000", "q")},
      {accepted("nfc", "read", json{{"x", 1}}), err("invalid_argument", "read takes { timeoutMs?, message? }", "q")},
      {accepted("nfc", "write", json::parse(rec)), err("unsupported_platform", "NFC is not available on computers", "q")},
      {accepted("nfc", "write", json::object()),
       err("invalid_argument", "write takes { records, timeoutMs?, message? } with text, url and mime records", "q")},
      {accepted("nfc", "erase", nullptr), err("invalid_argument", "unknown nfc method", "q")},
  };
  // For nfc the argument rules come before the refusal: a timeoutMs of 999 or an unknown member
  // gets invalid_argument, absent or valid arguments get unsupported_platform, and an unknown
  // method gets its own text. share is answered failed in this build.
  for (const auto& c : cases) EXPECT_EQ(dispatch(c.a), c.want) << c.a.request.cap << "." << c.a.request.method;
}

TEST(Dispatcher, MethodArgs) {
  // Null counts as an empty object.
  EXPECT_EQ(*method_args(json(nullptr)), json::object());
  EXPECT_EQ(method_args(json::array()).error(), "arguments must be an object");
  EXPECT_EQ(method_args(json("x")).error(), "arguments must be an object");
  // With an accepted list, b outside it fails even though a is allowed; a subset of the list
  // passes.
  EXPECT_EQ(method_args(json{{"a", 1}, {"b", 2}}, {"a"}).error(), "unknown argument");
  EXPECT_TRUE(method_args(json{{"a", 1}}, {"a", "b"}).ok());

  // user must be a string of letters, digits, '_' or '-'. A space, 65 characters, the empty
  // string, a number or null all fail. changed takes no member at all, and a method other than
  // state, ask or changed fails.
  struct Case {
    std::string method;
    json args;
    std::string want;  // the user, "-" for none, or "!" + the error
  } cases[] = {
      {"state", nullptr, "-"},
      {"state", json::object(), "-"},
      {"ask", json{{"user", "acc_1-X"}}, "acc_1-X"},
      {"state", json{{"user", "a b"}}, "!user must be an account id"},
      {"state", json{{"user", std::string(65, 'u')}}, "!user must be an account id"},
      {"state", json{{"user", ""}}, "!user must be an account id"},
      {"state", json{{"user", 5}}, "!user must be an account id"},
      {"state", json{{"user", nullptr}}, "!user must be an account id"},
      {"ask", json{{"user", "a"}, {"other", 1}}, "!unknown argument"},
      {"changed", json{{"user", "a"}}, "!unknown argument"},
      {"changed", nullptr, "-"},
      {"ask", json::array(), "!arguments must be an object"},
      {"poke", nullptr, "!unknown method"},
  };
  for (const auto& c : cases) {
    auto r = notify_ask_args(c.method, c.args);
    // Flattens the nested result: the outer layer carries the argument rules, the inner optional
    // whether a user was given.
    const std::string got = r ? (r->has_value() ? **r : "-") : "!" + r.error();
    EXPECT_EQ(got, c.want) << c.method << " " << c.args.dump();
  }
}

TEST(Dispatcher, NotifyAskStateWord) {
  struct Fields {
    bool reported = true;
    bool reported_none = false;  // the launcher reported nobody
    bool signed_in = true;
    bool wanted = false;
    NotifyPermission permission = NotifyPermission::kOther;
    std::optional<std::int64_t> asked_at;
  };
  // Every asked_at value is an offset from this monotonic now, so the 180000 ms window ends
  // exactly at now minus 180000.
  const std::int64_t now = 1'000'000;
  struct Case {
    std::string name;
    Fields f;
    std::optional<std::string> user;
    std::string want;
  } cases[] = {
      {"not yet reported", {.reported = false}, std::nullopt, "pending"},
      {"not yet reported, asked", {.reported = false, .asked_at = now - 1000}, std::nullopt, "asking"},
      {"signed out", {.signed_in = false, .asked_at = now}, "acc", "signed_out"},
      {"other account even when asked", {.asked_at = now}, "other", "other_account"},
      {"same account asked", {.asked_at = now - 179'999}, "acc", "asking"},
      {"same account asked 180 s ago", {.asked_at = now - 180'000}, "acc", "off"},
      {"no user given, asked", {.asked_at = now}, std::nullopt, "asking"},
      {"reported none, asked", {.reported_none = true, .asked_at = now}, "acc", "asking"},
      {"denied", {.wanted = true, .permission = NotifyPermission::kDenied}, "acc", "denied"},
      {"granted", {.wanted = true, .permission = NotifyPermission::kGranted}, std::nullopt, "granted"},
      {"default", {.wanted = true}, std::nullopt, "default"},
      {"off", {.permission = NotifyPermission::kGranted}, std::nullopt, "off"},
  };
  // The cases pin a precedence. Before the user is reported: pending, or asking while an ask is
  // recent. Then signed_out. Then other_account when the given user differs from the reported one.
  // Then asking while an ask is under 180000 ms old. Then the permission word when notifications
  // are wanted, and off otherwise, even with permission granted.
  for (const auto& c : cases) {
    ReminderState s;
    s.user_reported = c.f.reported;
    // reported_none leaves s.user unset, standing for a launcher that reported nobody; that case
    // still gives asking, not other_account.
    if (!c.f.reported_none) s.user = "acc";
    s.signed_in = c.f.signed_in;
    s.wanted = c.f.wanted;
    s.permission = c.f.permission;
    s.asked_at_mono_ms = c.f.asked_at;
    EXPECT_EQ(notify_ask_state(s, c.user, now), c.want) << c.name;
  }
  // Only off, denied and default make ask prompt the person; pending, asking, granted and
  // signed_out do not.
  for (auto [word, asks] : {std::pair{"off", true}, {"denied", true}, {"default", true}, {"pending", false},
                            {"asking", false}, {"granted", false}, {"signed_out", false}}) {
    EXPECT_EQ(notify_ask_should_ask(word), asks) << word;
  }
}

// share's message is the share details followed by a blank line and a fixed sentence, or the
// sentence alone when no details remain. Other gated pairs get a generic title and no message; nfc
// and pairs that are not gated get nothing at all.
TEST(Dispatcher, ConfirmationTexts) {
  // 301 one-byte characters, of which the title keeps the first 300.
  const std::string t301(301, 't');
  struct Case {
    std::string cap, method;
    json args;
    std::optional<ConfirmationText> want;
  } cases[] = {
      {"share", "share", json{{"title", " A "}, {"text", "A"}, {"url", ""}},
       ConfirmationText{"Share from Notes", "A\n\nPick where to send this next.", "Share\u2026", "Cancel"}},
      {"share", "share", nullptr, ConfirmationText{"Share from Notes", "Pick where to send this next.", "Share\u2026", "Cancel"}},
      {"share", "share", json{{"title", t301}, {"url", "https://x/"}, {"text", 5}},
       ConfirmationText{"Share from Notes", std::string(300, 't') + "\nhttps://x/\n\nPick where to send this next.",
                        "Share\u2026", "Cancel"}},
      {"print", "print", nullptr,
       ConfirmationText{"Print from Notes", "The system\u2019s print window opens next, where you choose a printer or save a PDF.",
                        "Print\u2026", "Cancel"}},
      {"fullscreen", "enter", nullptr, ConfirmationText{"Allow Notes to do this?", "", "Allow", "Cancel"}},
      {"contacts", "pick", nullptr, ConfirmationText{"Allow Notes to do this?", "", "Allow", "Cancel"}},
      {"nfc", "write", nullptr, std::nullopt},
      {"fullscreen", "exit", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = confirmation_text("Notes", c.cap, c.method, c.args);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.cap << "." << c.method;
    if (!got) continue;
    EXPECT_EQ(got->title, c.want->title);
    EXPECT_EQ(got->message, c.want->message);
    EXPECT_EQ(got->confirm, c.want->confirm);
    EXPECT_EQ(got->cancel, c.want->cancel);
  }
  // Characters, not bytes: 301 two-byte letters keep 300.
  std::string e301;
  for (int i = 0; i < 301; ++i) e301 += "\xC3\xA9";
  // 301 two-byte characters make 602 bytes; the cut keeps 300 characters, which are the first 600
  // bytes.
  EXPECT_EQ(share_details(json{{"text", e301}}), e301.substr(0, 600));
  // After trimming, title equals text, so the repeat is skipped and a single x remains.
  EXPECT_EQ(share_details(json{{"title", "\xE2\x80\x83x\t"}, {"text", "x"}}), "x");
  // Arguments that are not an object yield no details.
  EXPECT_EQ(share_details(json::array({"a"})), "");
}

}  // namespace
}  // namespace plenfold
