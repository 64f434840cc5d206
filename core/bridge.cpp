/*
 * Handles the messages an app page sends to the shell over the bridge, and either answers each one
 * with a JSON reply or drops it. A body is read in one SAX pass that yields either a strict
 * RawRequest or, for a malformed body, only its last top-level id and v, so that an error reply
 * can still name them. The checks then run in a fixed order: sending page, size, rate window,
 * protocol, capability and method, declaration, platform and version, capability state, user
 * activation and recorded grant. BridgeSession carries state between calls: the last page address
 * it judged and the rate-window counters. The rest builds the shell info JSON, embeds values into
 * page scripts, and reads the arguments for notify.ask, share and nfc.
 */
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

// The enum value is used as the index, so the array order must match the enumerator order of
// CapabilityState.
std::string_view capability_state_name(CapabilityState s) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "ready", "needs_permission", "download", "denied", "unsupported_device", "unsupported_platform",
      "refused_by_store", "disabled"};
  return kNames[static_cast<std::size_t>(s)];
}

// As above, the order of the names must follow the enumerators of BridgeErrorCode.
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
    // Strings no longer than kDeclaredPrefix cannot name anything after the prefix and are
    // skipped. The rest go through bridge_capability_of_declared, unknown ones are dropped, and
    // the session stores the capability's name, not the declared string.
    if (d.size() <= kDeclaredPrefix.size()) continue;
    if (const CapabilityEntry* e = bridge_capability_of_declared(d)) s.declared.emplace(e->name);
  }
  return s;
}

namespace {
constexpr std::string_view kNotifyAsk = "notify.ask";
}

// Only notify.ask gets a state here. It is ready when its exact prefixed string is among the
// declared strings, and every other capability stays absent from the map, which the
// capability-state check treats as disabled.
CapabilityStatusMap capability_status_map(std::span<const std::string> declared) {
  CapabilityStatusMap map;
  const std::string wanted = std::string(kDeclaredPrefix) + std::string(kNotifyAsk);
  if (std::find(declared.begin(), declared.end(), wanted) != declared.end()) {
    map.emplace(kNotifyAsk, CapabilityState::kReady);
  }
  return map;
}

// Gives the same result from a session, whose declared set already holds names without the prefix.
CapabilityStatusMap capability_status_map(const BridgeSession& session) {
  CapabilityStatusMap map;
  if (session.declared.contains(kNotifyAsk)) map.emplace(kNotifyAsk, CapabilityState::kReady);
  return map;
}

// ---- page check ----------------------------------------------------------------------------------

namespace {

// page_ok remembers addresses up to this many bytes; a longer address is judged again on every
// call.
constexpr std::size_t kMaxPageAddress = 2048;

// ---- request parsing -----------------------------------------------------------------------------

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A version must fit in 32 bits; a larger number gives no version, which rules the request out.
constexpr std::optional<std::uint32_t> as_version(std::uint64_t n) {
  return n <= 0xFFFFFFFFu ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(n)) : std::nullopt;
}

// One pass over a body for both readings, building no tree but the request's `args`:
// - the request in its strict form: an object with only the request's members, none repeated
//   at any level, nesting at most 128 deep; the members are taken as they are read, and the
//   reading of a request stops (the text is still read to its end) at the first thing that
//   rules one out;
// - for any object, its last top-level `id` and `v`, as a DOM parser whose later members
//   replace earlier ones would keep them, for the reply a malformed body gets.
class BodySax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // Every value callback follows the same order. Inside args the value goes to the strict reader;
  // directly under the root it is stored in its member, or rules the request out when that member
  // needs another type; then scalar() notes that a bare scalar at the top level is no request.
  bool null() {
    if (in_args()) return args_value([](auto& s) { return s.null(); });
    if (at_member()) {
      if (member_ == Member::kArgs) return seen_args_scalar(json(nullptr));
      if (member_ != Member::kOther) request_ok_ = false;
    }
    return scalar();
  }
  bool boolean(bool b) {
    if (in_args()) return args_value([b](auto& s) { return s.boolean(b); });
    if (at_member()) {
      // activation must be a boolean; null or any other type for it rules the request out.
      if (member_ == Member::kActivation) {
        activation_ = b;
      } else if (member_ == Member::kArgs) {
        return seen_args_scalar(json(b));
      } else if (member_ != Member::kOther) {
        request_ok_ = false;
      }
    }
    return scalar();
  }
  bool number_integer(number_integer_t n) {
    if (in_args()) return args_value([n](auto& s) { return s.number_integer(n); });
    // The parser gives an integer with a sign here: a negative one is no version.
    if (at_member()) number(n >= 0 ? as_version(static_cast<std::uint64_t>(n)) : std::nullopt, json(n));
    return scalar();
  }
  bool number_unsigned(number_unsigned_t n) {
    if (in_args()) return args_value([n](auto& s) { return s.number_unsigned(n); });
    if (at_member()) number(as_version(n), json(n));
    return scalar();
  }
  // A float is never a valid v, not even 1.0, so a float for any request member other than args
  // rules the request out.
  bool number_float(number_float_t n, const string_t& t) {
    if (in_args()) return args_value([n, &t](auto& s) { return s.number_float(n, t); });
    if (at_member()) {
      if (member_ == Member::kArgs) return seen_args_scalar(json(n));
      if (member_ != Member::kOther) request_ok_ = false;
    }
    return scalar();
  }
  bool string(string_t& t) {
    if (in_args()) return args_value([&t](auto& s) { return s.string(t); });
    if (at_member()) {
      switch (member_) {
        // A later id string replaces an earlier one, so the loose reading keeps the last one. A
        // repeated cap or method is caught by seen_ in key().
        case Member::kId: id_ = std::move(t); break;
        case Member::kCap: cap_ = std::move(t); break;
        case Member::kMethod: method_ = std::move(t); break;
        case Member::kArgs: return seen_args_scalar(json(std::move(t)));
        case Member::kV:
        case Member::kActivation: request_ok_ = false; break;
        case Member::kOther: break;
      }
    }
    return scalar();
  }
  // JSON text carries no binary values; returning false would end the parse.
  bool binary(binary_t&) { return false; }

  // An object that is the value of args, or lies inside it, goes to the strict reader. Any other
  // object only raises depth_, and marks the root as an object when it is the outermost value.
  bool start_object(std::size_t n) {
    if (in_args() || (at_member() && member_ == Member::kArgs)) return open_args(n, true);
    if (depth_ == 0) root_object_ = true;
    if (at_member()) member_value_is_container();
    return open_other();
  }
  bool start_array(std::size_t n) {
    if (in_args() || (at_member() && member_ == Member::kArgs)) return open_args(n, false);
    if (depth_ == 0) request_ok_ = false;  // a request is an object
    if (at_member()) member_value_is_container();
    return open_other();
  }
  bool end_object() { return close(true); }
  bool end_array() { return close(false); }

  bool key(string_t& k) {
    // Inside args, keys go to the strict reader while it still exists; a failure drops the reader
    // but lets the parse go on.
    if (in_args()) return !args_ || args_->key(k) || args_failed();
    // Only keys of the top-level object set member_. Deeper keys outside args leave it unchanged,
    // which does no harm because at_member() is false at that depth.
    if (depth_ != 1 || !root_object_) return true;
    member_ = member_of(k);
    // A repeated member replaces the earlier value for the loose reading, whatever its type,
    // and rules a request out.
    if (member_ == Member::kId) id_.reset();
    if (member_ == Member::kV) v_.reset();
    if (member_ == Member::kOther) {
      request_ok_ = false;
    } else {
      // Each request member owns one bit of seen_, so a second v, id, cap, method, args or
      // activation rules the request out. The seven Member values fit in eight bits.
      const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(member_));
      if ((seen_ & bit) != 0) request_ok_ = false;
      seen_ |= bit;
    }
    return true;
  }
  // Any syntax error ends the parse, and read_bridge_body then returns a body with neither a
  // request nor an id.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The request, when nothing ruled one out.
  std::optional<RawRequest> take_request() {
    // v, id, cap and method must all have appeared. args and activation are optional and default
    // to a null tree and false; v_ and id_ must also hold the values that were stored for their
    // keys.
    constexpr std::uint8_t kRequired = (1u << static_cast<unsigned>(Member::kV)) |
                                       (1u << static_cast<unsigned>(Member::kId)) |
                                       (1u << static_cast<unsigned>(Member::kCap)) |
                                       (1u << static_cast<unsigned>(Member::kMethod));
    if (!root_object_ || !request_ok_ || (seen_ & kRequired) != kRequired || !v_ || !id_) return std::nullopt;
    RawRequest r;
    r.v = *v_;
    r.id = std::move(*id_);
    r.cap = std::move(cap_);
    r.method = std::move(method_);
    r.args = std::move(args_tree_);
    r.activation = activation_;
    return r;
  }
  bool root_is_object() const { return root_object_; }
  const std::optional<std::string>& id() const { return id_; }
  std::optional<std::uint32_t> v() const { return v_; }

 private:
  // The bit of each request member in `seen_`; kOther is none of them.
  enum class Member : std::uint8_t { kV, kId, kCap, kMethod, kArgs, kActivation, kOther };

  static Member member_of(std::string_view k) {
    if (k == "v") return Member::kV;
    if (k == "id") return Member::kId;
    if (k == "cap") return Member::kCap;
    if (k == "method") return Member::kMethod;
    if (k == "args") return Member::kArgs;
    if (k == "activation") return Member::kActivation;
    return Member::kOther;
  }

  // A value directly inside the top-level object.
  bool at_member() const { return depth_ == 1 && root_object_; }
  // Inside the container that is the value of `args`.
  bool in_args() const { return args_depth_ != 0; }

  bool scalar() {
    if (depth_ == 0) request_ok_ = false;  // a request is an object
    return true;
  }
  // v takes the version, or none for a negative or over-32-bit number, which rules the request
  // out. A number given as args becomes the args tree; a number for id, cap, method or activation
  // rules the request out.
  void number(std::optional<std::uint32_t> version, json value) {
    switch (member_) {
      case Member::kV:
        v_ = version;
        if (!version) request_ok_ = false;
        break;
      case Member::kArgs: args_tree_ = std::move(value); break;
      case Member::kOther: break;
      default: request_ok_ = false;
    }
  }
  bool seen_args_scalar(json value) {
    args_tree_ = std::move(value);
    return true;
  }
  // A container as the value of a top-level member other than `args`.
  void member_value_is_container() {
    if (member_ != Member::kOther) request_ok_ = false;
  }

  bool open_other() {
    ++depth_;
    return true;
  }
  // The strict reader is created only when the outermost args container opens while a request is
  // still possible. If the request was already ruled out, the container is still counted in depth_
  // and args_depth_ so that the closing call stays balanced, but nothing is built.
  bool open_args(std::size_t n, bool object) {
    if (!in_args()) {
      // The strict reading allows the top-level object and 127 levels below it.
      if (request_ok_) args_.emplace(StrictOptions{.max_depth = kBridgeMaxDepth - 1});
    }
    ++depth_;
    ++args_depth_;
    if (!args_) return true;
    return (object ? args_->start_object(n) : args_->start_array(n)) || args_failed();
  }
  // When the outermost args container closes with the strict reader still alive, its tree becomes
  // args_tree_. A failed end call drops the reader and rules the request out.
  bool close(bool object) {
    --depth_;
    if (!in_args()) return true;
    --args_depth_;
    if (args_ && !(object ? args_->end_object() : args_->end_array())) return args_failed();
    if (!in_args() && args_) {
      args_tree_ = args_->take();
      args_.reset();
    }
    return true;
  }
  template <class F>
  bool args_value(F f) {
    if (args_ && !f(*args_)) return args_failed();
    return true;
  }
  // The arguments break the strict rules: no request, but the text is read on for the id.
  bool args_failed() {
    args_.reset();
    request_ok_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  std::size_t args_depth_ = 0;
  bool root_object_ = false;
  // Only ever changes from true to false during a parse.
  bool request_ok_ = true;
  std::uint8_t seen_ = 0;
  Member member_ = Member::kOther;
  std::optional<std::string> id_;
  std::optional<std::uint32_t> v_;
  std::string cap_;
  std::string method_;
  bool activation_ = false;
  json args_tree_;
  // Present only while an args container is being read and a request is still possible.
  std::optional<json_sax::StrictSax<json>> args_;
};

}  // namespace

// An id is 1 to 64 ASCII letters, digits, hyphens or underscores; an empty id is refused.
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
    // The final true makes the parser refuse anything but whitespace after the single value.
    if (!json::sax_parse(body.begin(), body.end(), &sax, nlohmann::detail::input_format_t::json, true)) return out;
    // A valid request takes precedence. Otherwise, for an object whose last id is a valid bridge
    // id and whose last v is a 32-bit version, only id and v are kept, so the caller can still
    // answer with an error.
    if ((out.request = sax.take_request())) return out;
    if (sax.root_is_object() && sax.id() && sax.v() && is_bridge_id(*sax.id())) {
      out.id = *sax.id();
      out.v = *sax.v();
    }
  } catch (const std::exception&) {
    // Any exception yields an empty body, which check_bridge_message drops without a reply.
    return BridgeBody{};
  }
  return out;
}

std::optional<RawRequest> parse_raw_request(std::string_view body) { return read_bridge_body(body).request; }

// ---- replies ---------------------------------------------------------------------------------

std::string error_reply(std::uint32_t v, std::string_view id, BridgeErrorCode code, std::string_view message) {
  // json keeps its members sorted by key, so the reply text always reads error, id, ok, v in that
  // order.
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

// ready, needs_permission and download let the message go on. Each refusing state maps to the
// error code with the matching name, and a value outside the listed enumerators falls through to
// disabled.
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
  // A repeat of the last judged non-empty address returns the stored verdict without parsing the
  // URL again. The page must lie under apps_domain with the session's own slug. The verdict is
  // stored only for addresses up to kMaxPageAddress bytes, so a longer one never replaces what is
  // stored.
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
  // Applies the same size limit and page-slug test without a session, so nothing is remembered.
  if (body_size > kBridgeMaxBody) return false;
  const auto page = app_slug_of_url(apps_domain, page_address);
  return page && *page == slug;
}

BridgeCheck check_bridge_message(BridgeSession& session, std::string_view body, std::string_view page_address,
                                 std::uint64_t clock_ms, const CapabilityStatusMap& status, const GrantView& grants) {
  // 1-2: the sending page and the size, before anything reads the body.
  if (!page_ok(session, page_address)) return BridgeDrop{};
  if (body.size() > kBridgeMaxBody) return BridgeDrop{};
  // The body is read only after both checks pass. The overload below checks the page again, and
  // for a short address that check is answered from the session's stored verdict.
  return check_bridge_message(session, read_bridge_body(body), page_address, clock_ms, status, grants);
}

BridgeCheck check_bridge_message(BridgeSession& session, BridgeBody body, std::string_view page_address,
                                 std::uint64_t clock_ms, const CapabilityStatusMap& status, const GrantView& grants) {
  // This overload can be called with a body that was already read, so it runs the page check
  // itself.
  if (!page_ok(session, page_address)) return BridgeDrop{};

  // 5, for every body that was read: reading is what a message costs, so a malformed one
  // counts against the fixed rate window like any other. One refused by the window is not
  // counted.
  if (clock_ms < session.window_start_ms || clock_ms - session.window_start_ms >= session.window_ms) {
    // The window restarts when the clock is past its end or has gone backwards. With a start of
    // 1000 and window_ms of 1000, a message at 1999 is counted in the same window, while one at
    // 2000 or at 500 restarts the window at that time with a count of 0.
    session.window_start_ms = clock_ms;
    session.count = 0;
  }
  // A refused message is not counted: with a limit of 3, the fourth message in a window is
  // answered busy and the count stays at 3.
  const bool window_full = session.count >= session.limit;
  if (!window_full) ++session.count;
  // A request can be answered when its id is valid. A body that is not a request can be answered
  // only when read_bridge_body kept its v, which happens only together with a valid id.
  const bool answerable = body.request ? is_bridge_id(body.request->id) : body.v.has_value();

  // 3-4: a request with a valid id; or, for a body that is not one, a reply naming its id.
  if (!body.request) {
    if (!answerable) return BridgeDrop{};
    // When the window is full, a malformed body is answered busy rather than invalid_argument,
    // using the v and id from the loose reading.
    if (window_full) return BridgeReply{error_reply(*body.v, body.id, BridgeErrorCode::kBusy, bridge_text::kBusy)};
    return BridgeReply{error_reply(*body.v, body.id, BridgeErrorCode::kInvalidArgument, bridge_text::kMalformed)};
  }
  RawRequest& req = *body.request;
  // A strict request with an invalid id, such as one containing a dot or longer than 64
  // characters, is dropped without a reply.
  if (!answerable) return BridgeDrop{};

  const auto reply = [&](BridgeErrorCode code, std::string_view message) -> BridgeCheck {
    return BridgeReply{error_reply(req.v, req.id, code, message)};
  };
  if (window_full) return reply(BridgeErrorCode::kBusy, bridge_text::kBusy);

  // 6: the protocol version.
  if (req.v != kBridgeProtocol) return reply(BridgeErrorCode::kUnsupported, bridge_text::kProtocol);

  // 7-8: capability and method.
  const CapabilityEntry* entry = lookup_capability(req.cap);
  // A capability that pages may not call is reported exactly like a name missing from the table.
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
  // An unreadable min_version counts as unmet, so the reply asks for an update instead of letting
  // the request go on.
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
    // No recorded decision means needs_permission and an explicit denial means denied; any other
    // decision lets the request through.
    const auto decision = grants.grant_decision(session.slug, entry->name);
    if (!decision) return reply(BridgeErrorCode::kNeedsPermission, bridge_text::kNeedsPermission);
    if (*decision == GrantDecision::kDenied) return reply(BridgeErrorCode::kDenied, bridge_text::kPersonSaidNo);
  }

  // The request is moved out of the body, and gated records whether a user gesture was required.
  return BridgeAccepted{std::move(req), entry, gated};
}

// ---- shell info and page scripts ---------------------------------------------------------------

std::string build_shell_info(ShellVersion shell_version, Platform platform, std::string_view store,
                             std::span<const std::string> declared, const ShellInfoAccount& account) {
  // Capabilities are listed in name order. Those pages may not call, shell features, and those
  // whose readable minimum version is above this shell are left out.
  const CapabilityStatusMap status = capability_status_map(declared);
  std::map<std::string_view, const CapabilityEntry*> order;  // by name
  std::map<std::string_view, CapabilityState> states;
  for (const CapabilityEntry& e : capability_table()) {
    if (!e.bridge_callable || e.kind == CapabilityKind::kShellFeature) continue;
    const PlatformAvailability& a = e.on(platform);
    CapabilityState state;
    // A state from the status map comes first; with no map entry, an availability of kBridge gives
    // disabled, and otherwise the state is ready, or needs_permission when the capability stands
    // for permissions. A capability unavailable on this platform is listed as
    // unsupported_platform, and its minimum version is not checked.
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
  // kUnreadable leaves account out entirely, kSignedOut writes null, and kKey writes the key.
  switch (account.kind) {
    case ShellInfoAccount::Kind::kUnreadable: break;
    case ShellInfoAccount::Kind::kSignedOut: info["account"] = nullptr; break;
    case ShellInfoAccount::Kind::kKey: info["account"] = account.key; break;
  }
  // dump throws on strings that are not valid UTF-8, such as an invalid store name, and the whole
  // info then becomes {}.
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

// Scans from left to right and never rescans inserted text, so a replacement that contains the
// placeholder is not expanded again. The reserve covers one replacement, and the string grows
// further as needed.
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
  // The endpoint is inserted as a JSON string literal, so quotes and backslashes cannot end the
  // script's string; invalid UTF-8 inserts an empty string instead.
  return replace_all(scripts::kBridgeChannelJs, "__ENDPOINT__", literal ? *literal : "\"\"");
}

std::string shell_info_script(std::string_view shell_info_text) {
  const auto literal = json_string_literal(shell_info_text);
  // The shell info is embedded as a string literal rather than as a raw object, so the script
  // receives it as text; invalid UTF-8 gives the literal of {}.
  return replace_all(scripts::kShellInfoJs, "__SHELL_INFO__", literal ? *literal : "\"{}\"");
}

// ---- dispatcher halves -----------------------------------------------------------------------

Result<json> method_args(const json& args) {
  // A null args counts as no arguments and becomes an empty object; any other non-object is an
  // error.
  if (args.is_null()) return json::object();
  if (!args.is_object()) return fail("arguments must be an object");
  return args;
}

Result<json> method_args(const json& args, std::initializer_list<std::string_view> accepted) {
  auto obj = method_args(args);
  if (!obj) return obj;
  // An empty accepted list refuses every member.
  if (unknown_member(*obj, accepted)) return fail("unknown argument");
  return obj;
}

// changed takes no arguments, while state and ask take an optional user that must be a valid
// bridge id. The result holds that user, or nothing when it was absent.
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
  // An ask counts as recent while fewer than kNotifyAskWindowMs have passed since
  // asked_at_mono_ms; with no recorded time it is never recent.
  const bool recently_asked =
      state.asked_at_mono_ms && mono_now_ms - *state.asked_at_mono_ms < kNotifyAskWindowMs;
  // The order matters. Before the user is reported, only asking or pending can result; after that,
  // signed_out comes first. A page user that differs from the reported one gives other_account
  // even during an ask, and only then does a recent ask show asking, ahead of denied, granted,
  // default and off.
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

// Asking again is offered only for off, denied and default.
bool notify_ask_should_ask(std::string_view word) { return word == "off" || word == "denied" || word == "default"; }

namespace {

constexpr std::size_t kShareDetailChars = 300;

// Counts code points by the length its lead byte gives, 1 to 4 bytes, and for valid UTF-8 the cut
// falls between code points. With n of 2 and the text aéb, a takes 1 byte and é takes 2, so the
// cut comes at byte 3 and gives aé.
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

// Takes title, text and url in that order. Each string is trimmed, empty values and exact repeats
// of a kept value are skipped, and each kept value is shortened to kShareDetailChars code points
// before they are joined with newlines.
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
  // Only activation-gated methods get a confirmation, and nfc never gets one here.
  if (!is_activation_gated(capability, method) || capability == "nfc") return std::nullopt;
  const std::string name(app_name);
  if (capability == "share" && method == "share") {
    constexpr std::string_view kNext = "Pick where to send this next.";
    const std::string details = share_details(args);
    // With no details the body is just the closing line; otherwise a blank line separates the
    // details from it.
    return ConfirmationText{"Share from " + name, details.empty() ? std::string(kNext) : details + "\n\n" + std::string(kNext),
                            "Share\u2026", "Cancel"};
  }
  if (capability == "print" && method == "print") {
    return ConfirmationText{"Print from " + name,
                            "The system\u2019s print window opens next, where you choose a printer or save a PDF.",
                            "Print\u2026", "Cancel"};
  }
  // Any other gated method gets a generic prompt with an empty body.
  return ConfirmationText{"Allow " + name + " to do this?", "", "Allow", "Cancel"};
}

std::string dispatch(const BridgeAccepted& accepted) {
  const RawRequest& r = accepted.request;
  // Only nfc is dispatched; every other capability gets the failed not-implemented reply.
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
  // Even valid read or write arguments end in an unsupported_platform reply; the argument checks
  // decide only whether the reply is invalid_argument instead.
  return error_reply(r.v, r.id, BridgeErrorCode::kUnsupportedPlatform, bridge_text::kNoNfc);
}

}  // namespace plenfold
