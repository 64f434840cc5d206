#pragma once
// The device bridge as the core sees it: the per-app session with its rate window, the message
// checks in their fixed order, the reply texts and their error vocabulary, the shell info
// object, the two page scripts, and the pure halves of the desktop dispatcher (argument rules,
// notify.ask's state word, confirmation texts).
//
// Nothing here locks, waits or knows a window: the host passes the clock, the capability status
// map and a view of the grant store in, and acts on the outcome.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/capabilities.hpp"
#include "core/json.hpp"
#include "core/platform.hpp"
#include "core/result.hpp"
#include "core/shell_version.hpp"

namespace plenfold {

struct ReminderState;

// ---- vocabulary -------------------------------------------------------------------------------

inline constexpr std::uint32_t kBridgeProtocol = 1;  // the only supported version
inline constexpr std::size_t kBridgeMaxBody = 786432;  // 768 KiB
inline constexpr std::size_t kBridgeMaxDepth = 128;
inline constexpr std::uint64_t kBridgeWindowMs = 10000;
inline constexpr std::uint32_t kBridgeWindowLimit = 300;
inline constexpr std::string_view kBridgeScheme = "plenfold-bridge";

enum class CapabilityState : std::uint8_t {
  kReady = 0,
  kNeedsPermission = 1,
  kDownload = 2,
  kDenied = 3,
  kUnsupportedDevice = 4,
  kUnsupportedPlatform = 5,
  kRefusedByStore = 6,
  kDisabled = 7,
};
std::string_view capability_state_name(CapabilityState s);  // "ready", "needs_permission", ...

enum class BridgeErrorCode : std::uint8_t {
  kUnsupported = 0,
  kInvalidArgument = 1,
  kTooLarge = 2,
  kBusy = 3,
  kDenied = 4,
  kNeedsPermission = 5,
  kNeedsUpdate = 6,
  kDisabled = 7,
  kRefusedByStore = 8,
  kUnsupportedDevice = 9,
  kUnsupportedPlatform = 10,
  kNotDeclared = 11,
  kNeedsUserActivation = 12,
  kCancelled = 13,
  kFailed = 14,
};
std::string_view bridge_error_name(BridgeErrorCode c);  // the wire form: "unsupported", ...

// The fixed message texts of error replies.
namespace bridge_text {
inline constexpr std::string_view kMalformed = "malformed request";
inline constexpr std::string_view kBusy = "too many requests";
inline constexpr std::string_view kProtocol = "unsupported bridge protocol";
inline constexpr std::string_view kUnknownCapability = "unknown capability";
inline constexpr std::string_view kUnknownMethod = "unknown method";
inline constexpr std::string_view kNotDeclared = "the app did not declare this capability";
inline constexpr std::string_view kNotOnThisSystem = "not on this system";
inline constexpr std::string_view kUpdate = "update Plenfold";
inline constexpr std::string_view kNotAvailable = "not available";
inline constexpr std::string_view kNeedsTap = "needs a tap";
inline constexpr std::string_view kNeedsPermission = "needs the person's permission";
inline constexpr std::string_view kPersonSaidNo = "the person said no";
inline constexpr std::string_view kNotImplemented = "not implemented in this build";
inline constexpr std::string_view kUnknownNfcMethod = "unknown nfc method";
inline constexpr std::string_view kNoNfc = "NFC is not available on computers";
}  // namespace bridge_text


// ---- session ----------------------------------------------------------------------------------

struct BridgeSession {
  std::string apps_domain;
  std::string service_host;  // kept with the apps' domain; no check reads it
  std::string slug;
  std::set<std::string, std::less<>> declared;  // table names of declared, bridge-callable entries
  std::uint64_t window_ms = kBridgeWindowMs;
  std::uint64_t window_start_ms = 0;
  std::uint32_t limit = kBridgeWindowLimit;
  std::uint32_t count = 0;
  ShellVersion shell_version;
  Platform platform = Platform::kWindows;
  // The last page address the page check read and whether it is this app's page: a page keeps
  // its address across many messages, so each address is parsed once.
  std::string checked_page;
  bool checked_page_ok = false;
};

// Keeps the declared strings of the form "device:" + the name of a bridge-callable entry.
BridgeSession create_bridge_session(std::string_view apps_domain, std::string_view service_host,
                                    std::string_view slug, Platform platform, ShellVersion shell_version,
                                    std::span<const std::string> declared);

// ---- capability status map and grants -------------------------------------------------------------

using CapabilityStatusMap = std::map<std::string, CapabilityState, std::less<>>;

// This build admits one capability: notify.ask is ready when the list holds "device:notify.ask".
CapabilityStatusMap capability_status_map(std::span<const std::string> declared);
// The same map from a session's declared set.
CapabilityStatusMap capability_status_map(const BridgeSession& session);

enum class GrantDecision : std::uint8_t { kGranted = 0, kDenied = 1 };

// A read-only view of the grant store for the grant step.
class GrantView {
 public:
  virtual ~GrantView() = default;
  // What the person decided for (slug, capability name); nothing when no decision was taken.
  virtual std::optional<GrantDecision> grant_decision(std::string_view slug, std::string_view capability) const = 0;
};

// ---- message checks -------------------------------------------------------------------------------

struct RawRequest {
  std::uint32_t v = 0;
  std::string id;
  std::string cap;
  std::string method;
  json args;  // null when absent
  bool activation = false;
};

// 1 to 64 characters, each an ASCII letter, digit, '-' or '_'.
bool is_bridge_id(std::string_view id);

// The strict form: one JSON object (white space around it allowed) with exactly the members
// of a request, none repeated at any level, nesting at most 128 deep. Never throws.
std::optional<RawRequest> parse_raw_request(std::string_view body);

// What one reading of a body found: the request (the strict form), or else, for any JSON
// object whose top-level `id` passes the id rule and whose `v` is a 32-bit unsigned integer,
// that id and version (a "malformed request" reply names them), or else nothing usable.
// Never throws.
struct BridgeBody {
  std::optional<RawRequest> request;
  std::optional<std::uint32_t> v;  // with `id`, only when `request` is empty
  std::string id;
};
BridgeBody read_bridge_body(std::string_view body);

// The page and size checks on their own: whether a body of `body_size` bytes sent by
// `page_address` in the window of `slug` is read at all.
bool bridge_body_readable(std::string_view apps_domain, std::string_view slug, std::string_view page_address,
                          std::size_t body_size);

struct BridgeAccepted {
  RawRequest request;
  const CapabilityEntry* entry = nullptr;
  bool activation_gated = false;
};
struct BridgeReply {
  std::string text;  // an error reply, sent as is
};
struct BridgeDrop {};  // nothing is sent

using BridgeCheck = std::variant<BridgeAccepted, BridgeReply, BridgeDrop>;

// The checks in their fixed order: page, size, format, id, rate window, protocol version,
// capability, method, declaration, platform, status, activation, grant. The first that fails
// decides. `clock_ms` is the host's monotonic clock; the session's rate window moves with it.
BridgeCheck check_bridge_message(BridgeSession& session, std::string_view body, std::string_view page_address,
                                 std::uint64_t clock_ms, const CapabilityStatusMap& status, const GrantView& grants);
// The same checks on a body read beforehand with read_bridge_body (after bridge_body_readable
// allowed it), so the reading can happen outside the session lock. Every body that was read
// counts against the rate window, a malformed one too.
BridgeCheck check_bridge_message(BridgeSession& session, BridgeBody body, std::string_view page_address,
                                 std::uint64_t clock_ms, const CapabilityStatusMap& status, const GrantView& grants);

// The reply texts: compact JSON with keys in byte order.
std::string error_reply(std::uint32_t v, std::string_view id, BridgeErrorCode code, std::string_view message);
std::string ok_reply(std::uint32_t v, std::string_view id, const json& result);

// ---- shell info and page scripts ----------------------------------------------------------------

// The app account as the shell info object shows it.
struct ShellInfoAccount {
  enum class Kind : std::uint8_t { kUnreadable, kSignedOut, kKey };
  Kind kind = Kind::kUnreadable;  // kUnreadable leaves the member out, kSignedOut writes null
  std::string key;                // the app account key when kind is kKey
};

// The shell info object's text, members in their fixed order; "{}" when it cannot be written.
std::string build_shell_info(ShellVersion shell_version, Platform platform, std::string_view store,
                             std::span<const std::string> declared, const ShellInfoAccount& account);

// "http://plenfold-bridge.localhost/" on windows, "plenfold-bridge://localhost/" elsewhere.
std::string bridge_endpoint(Platform platform);

// The document-start scripts with their placeholders filled in.
std::string bridge_channel_script(std::string_view endpoint);
std::string shell_info_script(std::string_view shell_info_text);

// ---- dispatcher halves ----------------------------------------------------------------------------

// The two shared argument rules of every method: absent or null counts as an empty object,
// another non-object value fails with "arguments must be an object"; when `accepted` is given,
// any other member fails with "unknown argument".
Result<json> method_args(const json& args);
Result<json> method_args(const json& args, std::initializer_list<std::string_view> accepted);

// notify.ask's arguments: for state and ask an optional `user` account id, for changed no
// member at all. A failure (or another method) means the answer is "unavailable".
Result<std::optional<std::string>> notify_ask_args(std::string_view method, const json& args);

inline constexpr std::int64_t kNotifyAskWindowMs = 180000;

// The state word of notify.ask from the reminder state's notification fields.
std::string_view notify_ask_state(const ReminderState& state, const std::optional<std::string>& user,
                                  std::int64_t mono_now_ms);
// Whether `ask` tells the launcher to ask the person for this word.
bool notify_ask_should_ask(std::string_view word);

struct ConfirmationText {
  std::string title;
  std::string message;  // empty: the dialog has none
  std::string confirm;
  std::string cancel;
};
// The confirmation the shell shows before an activation-gated call, or nothing when the pair is
// not gated or the capability is nfc (which the dispatcher refuses on computers anyway).
std::optional<ConfirmationText> confirmation_text(std::string_view app_name, std::string_view capability,
                                                  std::string_view method, const json& args);
// title, text and url of share arguments: trimmed, empty and repeated values skipped, each cut
// to 300 characters, joined by line feeds.
std::string share_details(const json& args);

// The desktop dispatcher for an accepted request other than notify.ask: the reply text.
std::string dispatch(const BridgeAccepted& accepted);

}  // namespace plenfold
