#include "core/bridge.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/allowlist.hpp"
#include "core/nfc.hpp"
#include "core/reminders_wire.hpp"
#include "core/scripts/bridge_channel_js.hpp"
#include "core/scripts/shell_info_js.hpp"
#include "core/slug.hpp"
#include "core/strict_sax.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace plenfold {

std::string_view capability_state_name(CapabilityState s) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "ready", "needs_permission", "download", "denied", "unsupported_device", "unsupported_platform",
      "refused_by_store", "disabled"};
  return kNames[static_cast<std::size_t>(s)];
}

std::string_view bridge_error_name(BridgeErrorCode c) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "unsupported", "invalid_argument", "too_large", "busy", "denied", "needs_permission", "needs_update",
      "disabled", "refused_by_store", "unsupported_device", "unsupported_platform", "not_declared",
      "needs_user_activation", "cancelled", "failed"};
  return kNames[static_cast<std::size_t>(c)];
}

// ---- session and status map ------------------------------------------------------------------------

BridgeSession create_bridge_session(std::string_view apps_domain, std::string_view service_host,
                                    std::string_view slug, Platform platform, ShellVersion shell_version,
                                    std::span<const std::string> declared) {
  BridgeSession s;
  s.apps_domain = std::string(apps_domain);
  s.service_host = std::string(service_host);
  s.slug = std::string(slug);
  s.platform = platform;
  s.shell_version = shell_version;
  for (const auto& d : declared) {
    if (d.size() <= kDeclaredPrefix.size()) continue;
    if (const CapabilityEntry* e = bridge_capability_of_declared(d)) s.declared.emplace(e->name);
  }
  return s;
}

namespace {
constexpr std::string_view kNotifyAsk = "notify.ask";
}

CapabilityStatusMap capability_status_map(std::span<const std::string> declared) {
  CapabilityStatusMap map;
  const std::string wanted = std::string(kDeclaredPrefix) + std::string(kNotifyAsk);
  if (std::find(declared.begin(), declared.end(), wanted) != declared.end()) {
    map.emplace(kNotifyAsk, CapabilityState::kReady);
  }
  return map;
}

CapabilityStatusMap capability_status_map(const BridgeSession& session) {
  CapabilityStatusMap map;
  if (session.declared.contains(kNotifyAsk)) map.emplace(kNotifyAsk, CapabilityState::kReady);
  return map;
}

// ---- page check ----------------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxPageAddress = 2048;

// ---- request parsing -----------------------------------------------------------------------------

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::optional<std::uint32_t> version_of(const json& v) {
  auto u = uint_in_range(v, 0, std::numeric_limits<std::uint32_t>::max());
  if (!u) return std::nullopt;
  return static_cast<std::uint32_t>(*u);
}

// Reads any JSON text and keeps the last top-level `id` and `v` of an object, as a DOM parser
// whose later members replace earlier ones would. Builds no tree.
class IdVersionSax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t n) {
    if (at_member() && member_ == Member::kV) v_ = n >= 0 && static_cast<std::uint64_t>(n) <= 0xFFFFFFFFu
                                                      ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(n))
                                                      : std::nullopt;
    return scalar();
  }
  bool number_unsigned(number_unsigned_t n) {
    if (at_member() && member_ == Member::kV) {
      v_ = n <= 0xFFFFFFFFu ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(n)) : std::nullopt;
    }
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool string(string_t& s) {
    if (at_member() && member_ == Member::kId) id_ = s;  // copied: the strict reader takes the text next
    return scalar();
  }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (depth_ == 1) {
      member_ = k == "id" ? Member::kId : k == "v" ? Member::kV : Member::kOther;
      // A repeated member replaces the earlier value, whatever its type.
      if (member_ == Member::kId) id_.reset();
      if (member_ == Member::kV) v_.reset();
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool root_is_object() const { return root_object_; }
  const std::optional<std::string>& id() const { return id_; }
  std::optional<std::uint32_t> v() const { return v_; }

 private:
  enum class Member : std::uint8_t { kOther, kId, kV };

  bool at_member() const { return depth_ == 1 && root_object_; }
  bool scalar() { return true; }
  bool open(bool object) {
    if (depth_ == 0) root_object_ = object;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool root_object_ = false;
  Member member_ = Member::kOther;
  std::optional<std::string> id_;
  std::optional<std::uint32_t> v_;
};

constexpr std::string_view kRequestMembers[] = {"v", "id", "cap", "method", "args", "activation"};

// One pass over a body for both readings: the strict tree of a request (dropped, and no longer
// built, at the first thing that rules a request out) and the top-level id and version a
// "malformed request" reply names.
class BodySax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  BodySax() : strict_(std::in_place, StrictOptions{.max_depth = kBridgeMaxDepth}) {}

  bool null() { return scalar([](auto& s) { return s.null(); }); }
  bool boolean(bool b) { return scalar([b](auto& s) { return s.boolean(b); }); }
  bool number_integer(number_integer_t n) { return scalar([n](auto& s) { return s.number_integer(n); }); }
  bool number_unsigned(number_unsigned_t n) { return scalar([n](auto& s) { return s.number_unsigned(n); }); }
  bool number_float(number_float_t n, const string_t& t) {
    return scalar([n, &t](auto& s) { return s.number_float(n, t); });
  }
  bool string(string_t& t) { return scalar([&t](auto& s) { return s.string(t); }); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t n) {
    ++depth_;
    return both([n](auto& s) { return s.start_object(n); });
  }
  bool start_array(std::size_t n) {
    if (depth_++ == 0) strict_.reset();  // a request is an object
    return both([n](auto& s) { return s.start_array(n); });
  }
  bool end_object() {
    --depth_;
    return both([](auto& s) { return s.end_object(); });
  }
  bool end_array() {
    --depth_;
    return both([](auto& s) { return s.end_array(); });
  }
  bool key(string_t& k) {
    if (depth_ == 1 && std::find(std::begin(kRequestMembers), std::end(kRequestMembers), k) == std::end(kRequestMembers)) {
      strict_.reset();
    }
    return both([&k](auto& s) { return s.key(k); });
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The strict tree, when nothing ruled a request out.
  std::optional<json> take_strict() {
    if (!strict_) return std::nullopt;
    return strict_->take();
  }
  const IdVersionSax& loose() const { return loose_; }

 private:
  template <class F>
  bool scalar(F f) {
    if (depth_ == 0) strict_.reset();  // a request is an object
    return both(f);
  }
  // The loose reading first: the strict one may take the text it is given.
  template <class F>
  bool both(F f) {
    if (!f(loose_)) return false;
    if (strict_ && !f(*strict_)) strict_.reset();
    return true;
  }

  std::optional<json_sax::StrictSax<json>> strict_;
  IdVersionSax loose_;
  std::size_t depth_ = 0;
};

// The members of a request from its strict tree; nothing when one is missing or of the wrong type.
std::optional<RawRequest> request_of(json& obj) {
  if (!obj.is_object()) return std::nullopt;
  RawRequest r;
  bool have_v = false, have_id = false, have_cap = false, have_method = false;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    json& val = it.value();
    if (k == "v") {
      auto v = version_of(val);
      if (!v) return std::nullopt;
      r.v = *v;
      have_v = true;
    } else if (k == "id" || k == "cap" || k == "method") {
      if (!val.is_string()) return std::nullopt;
      std::string& dst = k == "id" ? r.id : k == "cap" ? r.cap : r.method;
      dst = std::move(val.get_ref<std::string&>());
      (k == "id" ? have_id : k == "cap" ? have_cap : have_method) = true;
    } else if (k == "args") {
      r.args = std::move(val);
    } else if (k == "activation") {
      if (!val.is_boolean()) return std::nullopt;
      r.activation = val.get<bool>();
    } else {
      return std::nullopt;
    }
  }
  if (!have_v || !have_id || !have_cap || !have_method) return std::nullopt;
  return r;
}

}  // namespace

bool is_bridge_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), is_id_char);
}

BridgeBody read_bridge_body(std::string_view body) {
  BridgeBody out;
  // The parser would stop at a zero byte and never read what follows it.
  if (body.find('\0') != std::string_view::npos) return out;
  try {
    BodySax sax;
    if (!json::sax_parse(body.begin(), body.end(), &sax, nlohmann::detail::input_format_t::json, true)) return out;
    if (auto tree = sax.take_strict()) out.request = request_of(*tree);
    if (out.request) return out;
    const IdVersionSax& loose = sax.loose();
    if (loose.root_is_object() && loose.id() && loose.v() && is_bridge_id(*loose.id())) {
      out.id = *loose.id();
      out.v = *loose.v();
    }
  } catch (const std::exception&) {
    return BridgeBody{};
  }
  return out;
}

std::optional<RawRequest> parse_raw_request(std::string_view body) { return read_bridge_body(body).request; }

// ---- replies ---------------------------------------------------------------------------------

std::string error_reply(std::uint32_t v, std::string_view id, BridgeErrorCode code, std::string_view message) {
  json reply = json::object();
  reply["error"] = json{{"code", bridge_error_name(code)}, {"message", message}};
  reply["id"] = id;
  reply["ok"] = false;
  reply["v"] = v;
  return to_compact(reply);
}

std::string ok_reply(std::uint32_t v, std::string_view id, const json& result) {
  json reply = json::object();
  reply["id"] = id;
  reply["ok"] = true;
  reply["result"] = result;
  reply["v"] = v;
  return to_compact(reply);
}

// ---- the checks ------------------------------------------------------------------------------

namespace {

std::optional<BridgeErrorCode> status_error(CapabilityState s) {
  switch (s) {
    case CapabilityState::kReady:
    case CapabilityState::kNeedsPermission:
    case CapabilityState::kDownload: return std::nullopt;
    case CapabilityState::kDenied: return BridgeErrorCode::kDenied;
    case CapabilityState::kUnsupportedDevice: return BridgeErrorCode::kUnsupportedDevice;
    case CapabilityState::kUnsupportedPlatform: return BridgeErrorCode::kUnsupportedPlatform;
    case CapabilityState::kRefusedByStore: return BridgeErrorCode::kRefusedByStore;
    case CapabilityState::kDisabled: return BridgeErrorCode::kDisabled;
  }
  return BridgeErrorCode::kDisabled;
}

}  // namespace

namespace {

// Step 1, with the session's memory of the last address it judged.
bool page_ok(BridgeSession& session, std::string_view page_address) {
  if (page_address == session.checked_page && !page_address.empty()) return session.checked_page_ok;
  const auto slug = app_slug_of_url(session.apps_domain, page_address);
  const bool ok = slug && *slug == session.slug;
  if (page_address.size() <= kMaxPageAddress) {
    session.checked_page.assign(page_address);
    session.checked_page_ok = ok;
  }
  return ok;
}

}  // namespace

bool bridge_body_readable(std::string_view apps_domain, std::string_view slug, std::string_view page_address,
                          std::size_t body_size) {
  if (body_size > kBridgeMaxBody) return false;
  const auto page = app_slug_of_url(apps_domain, page_address);
  return page && *page == slug;
}

BridgeCheck check_bridge_message(BridgeSession& session, std::string_view body, std::string_view page_address,
                                 std::uint64_t clock_ms, const CapabilityStatusMap& status, const GrantView& grants) {
  // 1-2: the sending page and the size, before anything reads the body.
  if (!page_ok(session, page_address)) return BridgeDrop{};
  if (body.size() > kBridgeMaxBody) return BridgeDrop{};
  return check_bridge_message(session, read_bridge_body(body), page_address, clock_ms, status, grants);
}

BridgeCheck check_bridge_message(BridgeSession& session, BridgeBody body, std::string_view page_address,
                                 std::uint64_t clock_ms, const CapabilityStatusMap& status, const GrantView& grants) {
  if (!page_ok(session, page_address)) return BridgeDrop{};

  // 5, for every body that was read: reading is what a message costs, so a malformed one
  // counts against the fixed rate window like any other. One refused by the window is not
  // counted.
  if (clock_ms < session.window_start_ms || clock_ms - session.window_start_ms >= session.window_ms) {
    session.window_start_ms = clock_ms;
    session.count = 0;
  }
  const bool window_full = session.count >= session.limit;
  if (!window_full) ++session.count;
  const bool answerable = body.request ? is_bridge_id(body.request->id) : body.v.has_value();

  // 3-4: a request with a valid id; or, for a body that is not one, a reply naming its id.
  if (!body.request) {
    if (!answerable) return BridgeDrop{};
    if (window_full) return BridgeReply{error_reply(*body.v, body.id, BridgeErrorCode::kBusy, bridge_text::kBusy)};
    return BridgeReply{error_reply(*body.v, body.id, BridgeErrorCode::kInvalidArgument, bridge_text::kMalformed)};
  }
  RawRequest& req = *body.request;
  if (!answerable) return BridgeDrop{};

  const auto reply = [&](BridgeErrorCode code, std::string_view message) -> BridgeCheck {
    return BridgeReply{error_reply(req.v, req.id, code, message)};
  };
  if (window_full) return reply(BridgeErrorCode::kBusy, bridge_text::kBusy);

  // 6: the protocol version.
  if (req.v != kBridgeProtocol) return reply(BridgeErrorCode::kUnsupported, bridge_text::kProtocol);

  // 7-8: capability and method.
  const CapabilityEntry* entry = lookup_capability(req.cap);
  if (entry == nullptr || !entry->bridge_callable) {
    return reply(BridgeErrorCode::kUnsupported, bridge_text::kUnknownCapability);
  }
  if (!entry->methods.contains(req.method)) return reply(BridgeErrorCode::kInvalidArgument, bridge_text::kUnknownMethod);

  // 9: declared by the app.
  if (!session.declared.contains(entry->name)) {
    return reply(BridgeErrorCode::kNotDeclared, bridge_text::kNotDeclared);
  }

  // 10: on this platform, from this shell version on.
  const PlatformAvailability& avail = entry->on(session.platform);
  if (!avail.available()) return reply(BridgeErrorCode::kUnsupportedPlatform, bridge_text::kNotOnThisSystem);
  const auto min_version = parse_min_shell_version(avail.min_version);
  if (!min_version || session.shell_version < *min_version) {
    return reply(BridgeErrorCode::kNeedsUpdate, bridge_text::kUpdate);
  }

  // 11: the capability's state in this shell; absent counts as disabled.
  const auto state_it = status.find(entry->name);
  const CapabilityState state = state_it == status.end() ? CapabilityState::kDisabled : state_it->second;
  if (auto code = status_error(state)) return reply(*code, bridge_text::kNotAvailable);

  // 12: a user gesture where the method needs one.
  const bool gated = is_activation_gated(entry->name, req.method);
  if (gated && !req.activation) return reply(BridgeErrorCode::kNeedsUserActivation, bridge_text::kNeedsTap);

  // 13: the person's recorded decision, for capabilities that stand for a permission.
  if (!entry->permissions.empty()) {
    const auto decision = grants.grant_decision(session.slug, entry->name);
    if (!decision) return reply(BridgeErrorCode::kNeedsPermission, bridge_text::kNeedsPermission);
    if (*decision == GrantDecision::kDenied) return reply(BridgeErrorCode::kDenied, bridge_text::kPersonSaidNo);
  }

  return BridgeAccepted{std::move(req), entry, gated};
}

// ---- shell info and page scripts ---------------------------------------------------------------

std::string build_shell_info(ShellVersion shell_version, Platform platform, std::string_view store,
                             std::span<const std::string> declared, const ShellInfoAccount& account) {
  const CapabilityStatusMap status = capability_status_map(declared);
  std::map<std::string_view, const CapabilityEntry*> order;  // by name
  std::map<std::string_view, CapabilityState> states;
  for (const CapabilityEntry& e : capability_table()) {
    if (!e.bridge_callable || e.kind == CapabilityKind::kShellFeature) continue;
    const PlatformAvailability& a = e.on(platform);
    CapabilityState state;
    if (a.available()) {
      const auto min_version = parse_min_shell_version(a.min_version);
      if (min_version && shell_version < *min_version) continue;
      const auto it = status.find(e.name);
      if (it != status.end()) {
        state = it->second;
      } else if (a.value == Availability::kBridge) {
        state = CapabilityState::kDisabled;
      } else {
        state = e.permissions.empty() ? CapabilityState::kReady : CapabilityState::kNeedsPermission;
      }
    } else {
      state = CapabilityState::kUnsupportedPlatform;
    }
    order.emplace(e.name, &e);
    states.emplace(e.name, state);
  }

  ordered_json info = ordered_json::object();
  info["version"] = shell_version_text(shell_version);
  info["protocol"] = kBridgeProtocol;
  info["platform"] = platform_name(platform);
  info["store"] = store;
  ordered_json caps = ordered_json::object();
  for (const auto& [name, e] : order) {
    ordered_json entry = ordered_json::object();
    entry["version"] = e->version;
    entry["state"] = capability_state_name(states.at(name));
    caps[std::string(name)] = std::move(entry);
  }
  info["capabilities"] = std::move(caps);
  switch (account.kind) {
    case ShellInfoAccount::Kind::kUnreadable: break;
    case ShellInfoAccount::Kind::kSignedOut: info["account"] = nullptr; break;
    case ShellInfoAccount::Kind::kKey: info["account"] = account.key; break;
  }
  try {
    return info.dump();
  } catch (const std::exception&) {
    return "{}";
  }
}

std::string bridge_endpoint(Platform platform) {
  return platform == Platform::kWindows ? "http://plenfold-bridge.localhost/" : "plenfold-bridge://localhost/";
}

namespace {

std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view with) {
  std::string out;
  out.reserve(text.size() + with.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(placeholder, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(with);
    pos = at + placeholder.size();
  }
  out.append(text.substr(pos));
  return out;
}

// A JSON string literal of the text, or nothing when the text is not valid UTF-8.
std::optional<std::string> json_string_literal(std::string_view text) {
  try {
    return json(std::string(text)).dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string bridge_channel_script(std::string_view endpoint) {
  const auto literal = json_string_literal(endpoint);
  return replace_all(scripts::kBridgeChannelJs, "__ENDPOINT__", literal ? *literal : "\"\"");
}

std::string shell_info_script(std::string_view shell_info_text) {
  const auto literal = json_string_literal(shell_info_text);
  return replace_all(scripts::kShellInfoJs, "__SHELL_INFO__", literal ? *literal : "\"{}\"");
}

// ---- dispatcher halves -----------------------------------------------------------------------

Result<json> method_args(const json& args) {
  if (args.is_null()) return json::object();
  if (!args.is_object()) return fail("arguments must be an object");
  return args;
}

Result<json> method_args(const json& args, std::initializer_list<std::string_view> accepted) {
  auto obj = method_args(args);
  if (!obj) return obj;
  if (unknown_member(*obj, accepted)) return fail("unknown argument");
  return obj;
}

Result<std::optional<std::string>> notify_ask_args(std::string_view method, const json& args) {
  if (method == "changed") {
    auto obj = method_args(args, {});
    if (!obj) return fail(obj.error());
    return std::optional<std::string>{};
  }
  if (method != "state" && method != "ask") return fail("unknown method");
  auto obj = method_args(args, {"user"});
  if (!obj) return fail(obj.error());
  const auto it = obj->find("user");
  if (it == obj->end()) return std::optional<std::string>{};
  if (!it->is_string() || !is_bridge_id(it->get_ref<const std::string&>())) return fail("user must be an account id");
  return std::optional<std::string>{it->get<std::string>()};
}

std::string_view notify_ask_state(const ReminderState& state, const std::optional<std::string>& user,
                                  std::int64_t mono_now_ms) {
  const bool recently_asked =
      state.asked_at_mono_ms && mono_now_ms - *state.asked_at_mono_ms < kNotifyAskWindowMs;
  if (!state.user_reported) return recently_asked ? "asking" : "pending";
  if (!state.signed_in) return "signed_out";
  if (user && state.user) {
    if (*user != *state.user) return "other_account";
    if (recently_asked) return "asking";
  } else if (recently_asked) {
    return "asking";
  }
  if (state.permission == NotifyPermission::kDenied) return "denied";
  if (state.wanted) return state.permission == NotifyPermission::kGranted ? "granted" : "default";
  return "off";
}

bool notify_ask_should_ask(std::string_view word) { return word == "off" || word == "denied" || word == "default"; }

namespace {

constexpr std::size_t kShareDetailChars = 300;

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0, i = 0;
  while (i < s.size()) {
    if (count == n) return std::string(s.substr(0, i));
    const auto u = static_cast<unsigned char>(s[i]);
    std::size_t len = u < 0x80 ? 1 : u < 0xE0 ? 2 : u < 0xF0 ? 3 : 4;
    i += std::min(len, s.size() - i);
    ++count;
  }
  return std::string(s);
}

}  // namespace

std::string share_details(const json& args) {
  if (!args.is_object()) return "";
  std::vector<std::string> kept;
  for (const char* member : {"title", "text", "url"}) {
    const auto it = args.find(member);
    if (it == args.end() || !it->is_string()) continue;
    std::string value = trim_space(it->get_ref<const std::string&>());
    if (value.empty() || std::find(kept.begin(), kept.end(), value) != kept.end()) continue;
    kept.push_back(first_chars(value, kShareDetailChars));
  }
  std::string out;
  for (const auto& k : kept) {
    if (!out.empty()) out += '\n';
    out += k;
  }
  return out;
}

std::optional<ConfirmationText> confirmation_text(std::string_view app_name, std::string_view capability,
                                                  std::string_view method, const json& args) {
  if (!is_activation_gated(capability, method) || capability == "nfc") return std::nullopt;
  const std::string name(app_name);
  if (capability == "share" && method == "share") {
    constexpr std::string_view kNext = "Pick where to send this next.";
    const std::string details = share_details(args);
    return ConfirmationText{"Share from " + name, details.empty() ? std::string(kNext) : details + "\n\n" + std::string(kNext),
                            "Share\u2026", "Cancel"};
  }
  if (capability == "print" && method == "print") {
    return ConfirmationText{"Print from " + name,
                            "The system\u2019s print window opens next, where you choose a printer or save a PDF.",
                            "Print\u2026", "Cancel"};
  }
  return ConfirmationText{"Allow " + name + " to do this?", "", "Allow", "Cancel"};
}

std::string dispatch(const BridgeAccepted& accepted) {
  const RawRequest& r = accepted.request;
  if (r.cap != "nfc") return error_reply(r.v, r.id, BridgeErrorCode::kFailed, bridge_text::kNotImplemented);
  Status checked;
  if (r.method == "read") {
    auto c = check_nfc_read(r.args);
    if (!c) checked = fail(c.error());
  } else if (r.method == "write") {
    auto c = check_nfc_write(r.args);
    if (!c) checked = fail(c.error());
  } else {
    return error_reply(r.v, r.id, BridgeErrorCode::kInvalidArgument, bridge_text::kUnknownNfcMethod);
  }
  if (!checked) return error_reply(r.v, r.id, BridgeErrorCode::kInvalidArgument, checked.error());
  return error_reply(r.v, r.id, BridgeErrorCode::kUnsupportedPlatform, bridge_text::kNoNfc);
}

}  // namespace plenfold
