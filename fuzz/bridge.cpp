// Fuzzes core/bridge: random bodies from random page addresses at random clocks. Every outcome
// must be a drop, an error reply that is compact JSON naming a valid id, or an accepted request
// that passed every rule; the rate window never admits more than its limit; the dispatcher and
// the NFC checks must answer anything an accepted request carries.
#include "core/bridge.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n  %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

class NoGrants : public plenfold::GrantView {
 public:
  std::optional<plenfold::GrantDecision> grant_decision(std::string_view, std::string_view cap) const override {
    if (cap.size() % 3 == 0) return std::nullopt;
    return cap.size() % 3 == 1 ? plenfold::GrantDecision::kGranted : plenfold::GrantDecision::kDenied;
  }
};

constexpr const char* kPages[] = {
    "https://notes.apps.plenfold.example/",
    "https://notes.apps.plenfold.example/a?b#c",
    "https://tasks.apps.plenfold.example/",
    "https://notes.apps.plenfold.example:443/",
    "HTTPS://notes.apps.plenfold.example/x",
    "",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenfold;
  if (size < 10) return 0;
  const std::uint8_t selector = data[0];
  std::uint64_t clock = 0;
  std::memcpy(&clock, data + 1, sizeof clock);
  const std::string_view rest(reinterpret_cast<const char*>(data + 9), size - 9);

  // The first byte picks the page, the platform and the shell; the rest is the page address
  // (when the selector asks for one) and the body.
  std::string page = kPages[selector % 6];
  std::string_view body = rest;
  if ((selector & 0x80) != 0) {
    const std::size_t cut = rest.find('\n');
    page = std::string(rest.substr(0, cut));
    body = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  const Platform platform = static_cast<Platform>((selector >> 3) % kPlatformCount);
  const ShellVersion shell = (selector & 0x40) != 0 ? ShellVersion{1, 0, 0} : ShellVersion{0, 3, 4};
  const std::vector<std::string> declared = {"device:notify.ask", "device:share", "device:nfc", "device:ble",
                                             "device:fullscreen", "device:print"};
  BridgeSession session = create_bridge_session("apps.plenfold.example", "plenfold.example", "notes", platform, shell, declared);
  CapabilityStatusMap status = capability_status_map(session);
  if ((selector & 0x20) != 0) {
    for (const auto& d : session.declared) status.emplace(d, CapabilityState::kReady);
  }
  const NoGrants grants;

  // The one reading of a body agrees with two separate parses: the strict one for a request,
  // a lenient one for the id and version that a malformed body's reply names.
  const BridgeBody read = read_bridge_body(body);
  const auto strict = parse_strict(body, StrictOptions{.max_depth = kBridgeMaxDepth});
  if (read.request && !(strict && strict->is_object() && strict->value("id", json()) == read.request->id)) {
    fail("a request the strict parse does not give", body);
  }
  if (!read.request) {
    std::optional<std::uint32_t> v;
    std::string id;
    if (const auto loose = parse_lenient(body); loose && loose->is_object()) {
      const auto i = loose->find("id");
      const auto n = loose->find("v");
      if (i != loose->end() && i->is_string() && is_bridge_id(i->get<std::string>()) && n != loose->end()) {
        if (const auto u = uint_in_range(*n, 0, 0xFFFFFFFFu)) {
          v = static_cast<std::uint32_t>(*u);
          id = i->get<std::string>();
        }
      }
    }
    if (read.v != v || read.id != id) fail("the id and version differ from a lenient parse", body);
  }

  // The same body three times at moving clocks, with the window nearly full.
  session.count = session.limit - 1;
  for (int round = 0; round < 3; ++round) {
    const BridgeCheck outcome = check_bridge_message(session, body, page, clock, status, grants);
    if (session.count > session.limit) fail("the window admitted more than its limit", body);
    if (const auto* r = std::get_if<BridgeReply>(&outcome)) {
      auto parsed = parse_strict(r->text);
      if (!parsed || !parsed->is_object() || parsed->at("ok") != false || !parsed->at("error").at("code").is_string()) {
        fail("a reply that is not an error object", r->text);
      }
      if (!is_bridge_id(parsed->at("id").get<std::string>())) fail("a reply naming an invalid id", r->text);
      if (to_compact(*parsed) != r->text) fail("a reply that is not compact with sorted keys", r->text);
    } else if (const auto* a = std::get_if<BridgeAccepted>(&outcome)) {
      if (a->entry == nullptr || a->request.v != kBridgeProtocol || !is_bridge_id(a->request.id) ||
          !a->entry->methods.contains(a->request.method) || !session.declared.contains(a->entry->name)) {
        fail("accepted a request that breaks a rule", body);
      }
      if (a->activation_gated && !a->request.activation) fail("accepted a gated call without a tap", body);
      const std::string reply = dispatch(*a);
      if (!parse_strict(reply)) fail("the dispatcher's reply is not JSON", reply);
      (void)confirmation_text("Notes", a->entry->name, a->request.method, a->request.args);
    } else if (body.size() <= kBridgeMaxBody && page == kPages[0] && parse_raw_request(body) &&
               is_bridge_id(parse_raw_request(body)->id)) {
      fail("dropped a well-formed request from the app's page", body);
    }
    clock += static_cast<std::uint64_t>(selector) * 97;
  }
  return 0;
}
