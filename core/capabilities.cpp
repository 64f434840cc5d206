/*
 * Holds the capability table, the list of gesture-gated methods and the permission names as
 * constexpr arrays in an anonymous namespace. The public functions expose these arrays as spans or
 * search them linearly. Each row is built by row(), and its five availability cells follow the
 * platform order that CapabilityEntry::on indexes. Lookups compare names exactly and
 * case-sensitively. bridge_capability_of_declared adds the "device:" prefix and the
 * bridge_callable flag on top of lookup_capability.
 */
#include "core/capabilities.hpp"

namespace plenfold {

namespace {

using K = CapabilityKind;

// These are the shared availability cells. A bridge or web cell carries the shell version from
// which the feature is there, 1.0.0 or 0.1.0. The never and not-yet cells carry an empty version,
// which matches available() being false for them.
constexpr PlatformAvailability kB1{Availability::kBridge, "1.0.0"};
constexpr PlatformAvailability kB01{Availability::kBridge, "0.1.0"};
constexpr PlatformAvailability kW1{Availability::kWeb, "1.0.0"};
constexpr PlatformAvailability kNo{Availability::kNever, {}};
constexpr PlatformAvailability kNotYet{Availability::kNotYet, {}};

// Fills the fields in CapabilityEntry's declaration order and sets version to 1 for every row. A
// NameList holds at most six names, and ble's methods list already uses all six.
constexpr CapabilityEntry row(std::string_view name, CapabilityKind kind, bool bridge, NameList methods,
                              NameList permissions, std::array<PlatformAvailability, kPlatformCount> availability) {
  return CapabilityEntry{name, kind, bridge, methods, permissions, availability, 1};
}

// clang-format off
constexpr std::array<CapabilityEntry, kCapabilityCount> kTable = {{
    row("appWindow", K::kShellFeature, false, {}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("signIn", K::kShellFeature, false, {}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("secureStorage", K::kShellFeature, false, {}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("push", K::kShellFeature, false, {}, {"notifications"}, {kB1, kB1, kB1, kB1, kNo}),
    row("reminders", K::kShellFeature, false, {}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("notify.local", K::kBasic, true, {"show"}, {"notifications"}, {kB1, kB1, kB1, kB1, kB1}),
    row("notify.ask", K::kBasic, true, {"state", "ask", "changed"}, {}, {kB01, kB01, kB01, kB01, kB01}),
    row("badge", K::kBasic, true, {"set"}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("backgroundRefresh", K::kShellFeature, false, {}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("serviceWorkers", K::kShellFeature, false, {}, {}, {kNo, kW1, kW1, kW1, kW1}),
    row("deepLinks", K::kShellFeature, false, {}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("openFiles", K::kShellFeature, false, {}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("shareInto", K::kShellFeature, false, {}, {}, {kB1, kB1, kB1, kB1, kNo}),
    row("biometricLock", K::kShellFeature, false, {}, {}, {kB1, kB1, kB1, kB1, kNo}),
    row("updates", K::kShellFeature, false, {}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("popups", K::kBasic, true, {"open"}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("camera", K::kWebApi, true, {}, {"camera"}, {kW1, kW1, kW1, kW1, kW1}),
    row("microphone", K::kWebApi, true, {}, {"microphone"}, {kW1, kW1, kW1, kW1, kW1}),
    row("filePicker", K::kWebApi, true, {}, {}, {kW1, kB1, kW1, kW1, kW1}),
    row("download", K::kBasic, true, {"save"}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("print", K::kBasic, true, {"print"}, {}, {kB1, kB01, kB1, kW1, kW1}),
    row("share", K::kBasic, true, {"share"}, {}, {kB1, kB01, kB1, kB1, kNo}),
    row("clipboard", K::kWebApi, true, {}, {}, {kW1, kW1, kW1, kW1, kW1}),
    row("speechOut", K::kWebApi, true, {}, {}, {kW1, kW1, kW1, kW1, kW1}),
    row("speechRecognition", K::kBasic, true, {"start", "stop"}, {"microphone", "speech"}, {kB1, kB1, kB1, kB1, kNo}),
    row("backgroundAudio", K::kBasic, true, {"set"}, {}, {kB01, kB01, kW1, kW1, kW1}),
    row("fullscreen", K::kBasic, true, {"enter", "exit", "lockOrientation"}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("keepAwake", K::kBasic, true, {"request", "release"}, {}, {kB1, kB01, kB1, kB1, kB1}),
    row("haptics", K::kBasic, true, {"impact", "notify", "vibrate", "pattern", "cancel"}, {}, {kB1, kB01, kB1, kNo, kNo}),
    row("fileSystemAccess", K::kWebApi, true, {}, {}, {kNo, kNo, kNo, kW1, kNo}),
    row("health", K::kDevice, true, {"availability", "read", "write"}, {"health.read", "health.write"}, {kB1, kB1, kNo, kNo, kNo}),
    row("motion", K::kDevice, true, {"subscribe", "unsubscribe"}, {"motion"}, {kW1, kW1, kNo, kB1, kB1}),
    row("orientation", K::kWebApi, true, {}, {}, {kW1, kW1, kNo, kB1, kB1}),
    row("magnetometer", K::kDevice, true, {"subscribe", "unsubscribe"}, {}, {kB1, kB1, kNo, kB1, kB1}),
    row("proximity", K::kDevice, true, {"subscribe", "unsubscribe"}, {}, {kB1, kB1, kNo, kB1, kNo}),
    row("ambientLight", K::kDevice, true, {"subscribe", "unsubscribe"}, {}, {kNo, kB1, kNo, kB1, kB1}),
    row("barometer", K::kDevice, true, {"subscribe", "unsubscribe"}, {"motion"}, {kB1, kB1, kNo, kNo, kNo}),
    row("activity", K::kDevice, true, {"steps", "current"}, {"motion"}, {kB1, kB1, kNo, kNo, kNo}),
    row("depthCapture", K::kDevice, true, {"availability", "capture"}, {"camera"}, {kB1, kB1, kNo, kNotYet, kNo}),
    row("location", K::kWebApi, true, {}, {"location"}, {kW1, kW1, kW1, kW1, kW1}),
    row("location.session", K::kDevice, true, {"start", "stop"}, {"location"}, {kB1, kB1, kNo, kNo, kNo}),
    row("ble", K::kDevice, true, {"scan", "connect", "read", "write", "subscribe", "disconnect"}, {"bluetooth"}, {kB1, kB1, kB1, kB1, kB1}),
    row("bluetooth.classic", K::kDevice, true, {"scan", "connect"}, {"bluetooth"}, {kNo, kB1, kNotYet, kNotYet, kNotYet}),
    row("wifi.current", K::kDevice, true, {"current"}, {"location"}, {kB1, kB1, kB1, kB1, kB1}),
    row("wifi.scan", K::kDevice, true, {"scan"}, {"location", "nearbyWifi"}, {kNo, kB1, kB1, kB1, kB1}),
    row("wifi.join", K::kDevice, true, {"join"}, {}, {kB1, kB1, kB1, kB1, kB1}),
    row("localNetwork", K::kDevice, true, {"discover"}, {"localNetwork"}, {kB1, kB1, kB1, kB1, kB1}),
    row("nfc", K::kDevice, true, {"read", "write"}, {"nfc"}, {kB1, kB1, kNo, kNo, kNo}),
    row("uwb", K::kDevice, true, {"range"}, {}, {kNotYet, kNotYet, kNo, kNo, kNo}),
    row("usb", K::kDevice, true, {"list", "open", "transfer"}, {}, {kNo, kNotYet, kB1, kB1, kB1}),
    row("contacts", K::kBasic, true, {"pick"}, {}, {kB1, kB1, kB1, kNo, kNo}),
    row("contacts.read", K::kDevice, true, {"list"}, {"contacts"}, {kB1, kB1, kB1, kNo, kNo}),
    row("calendar", K::kDevice, true, {"addEvent", "listEvents"}, {"calendar"}, {kB1, kB1, kB1, kB1, kB1}),
    row("ai.prompt", K::kDevice, true, {"availability", "prompt"}, {}, {kB1, kB1, kB1, kB1, kNo}),
    row("ai.summarize", K::kDevice, true, {"availability", "summarize"}, {}, {kB1, kB1, kB1, kB1, kNo}),
    row("ai.rewrite", K::kDevice, true, {"availability", "rewrite"}, {}, {kB1, kB1, kB1, kB1, kNo}),
    row("ai.proofread", K::kDevice, true, {"availability", "proofread"}, {}, {kB1, kB1, kB1, kB1, kNo}),
    row("ai.describeImage", K::kDevice, true, {"availability", "describeImage"}, {}, {kB1, kB1, kB1, kB1, kNo}),
    row("ai.translate", K::kDevice, true, {"availability", "translate"}, {}, {kB1, kB1, kB1, kNo, kNo}),
    row("ai.detectLanguage", K::kDevice, true, {"availability", "detectLanguage"}, {}, {kB1, kB1, kB1, kNo, kNo}),
    row("ai.ocr", K::kDevice, true, {"availability", "ocr"}, {}, {kB1, kB1, kB1, kB1, kNo}),
    row("ai.transcribe", K::kDevice, true, {"availability", "transcribe"}, {"microphone", "speech"}, {kB1, kB1, kB1, kB1, kNo}),
}};
// clang-format on

constexpr std::array<GatedMethod, 7> kGated = {{
    {"share", "share"},
    {"print", "print"},
    {"contacts", "pick"},
    {"fullscreen", "enter"},
    {"fullscreen", "lockOrientation"},
    {"nfc", "read"},
    {"nfc", "write"},
}};

// These are the fourteen names that appear in permissions columns, kept by hand. The test compares
// this list with the names gathered from the table, so a row with a new permission needs its name
// added here too.
constexpr std::array<std::string_view, 14> kPermissionNames = {
    "notifications", "camera", "microphone", "speech",       "health.read", "health.write", "motion",
    "location",      "bluetooth", "nearbyWifi", "localNetwork", "nfc",         "contacts",     "calendar",
};

}  // namespace

// Each enumerator has a case. A value outside the enum, for example a cast integer, falls through
// to an empty view.
std::string_view availability_name(Availability a) {
  switch (a) {
    case Availability::kWeb: return "web";
    case Availability::kBridge: return "bridge";
    case Availability::kNever: return "never";
    case Availability::kNotYet: return "not_yet";
  }
  return {};
}

// Same pattern as availability_name: an unknown value gives an empty view.
std::string_view capability_kind_name(CapabilityKind k) {
  switch (k) {
    case CapabilityKind::kWebApi: return "web_api";
    case CapabilityKind::kBasic: return "basic";
    case CapabilityKind::kShellFeature: return "shell_feature";
    case CapabilityKind::kDevice: return "device";
  }
  return {};
}

// The span points into a namespace-scope constant, so it and the entries it exposes stay valid for
// the whole run.
std::span<const CapabilityEntry> capability_table() { return kTable; }

// Scans the 62 rows in table order and returns a pointer into the table itself, so callers may
// compare entries by address.
const CapabilityEntry* lookup_capability(std::string_view name) {
  for (const auto& e : kTable) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// substr(0, n) on a shorter string returns the whole string, so a short input just fails the
// comparison. Once the prefix matches, the second substr cannot run past the end. For example,
// "device:notify.ask" yields its entry. "device:push" is found but refused because push is not
// bridge-callable. "device:" looks up the empty name and gets nullptr.
const CapabilityEntry* bridge_capability_of_declared(std::string_view declared) {
  if (declared.substr(0, kDeclaredPrefix.size()) != kDeclaredPrefix) return nullptr;
  const CapabilityEntry* e = lookup_capability(declared.substr(kDeclaredPrefix.size()));
  return e && e->bridge_callable ? e : nullptr;
}

std::span<const GatedMethod> activation_gated_methods() { return kGated; }

// Both halves must match exactly: ("share", "print") is not gated, even though each name appears
// in the list.
bool is_activation_gated(std::string_view capability, std::string_view method) {
  for (const auto& g : kGated) {
    if (g.capability == capability && g.method == method) return true;
  }
  return false;
}

std::span<const std::string_view> permission_names() { return kPermissionNames; }

}  // namespace plenfold
