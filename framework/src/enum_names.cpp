// The names of the interface's enumerations, as written in traces and messages.
#include "plenfold/framework/backend.hpp"

namespace plenfold::fw {

// Each enumerator maps to a lowercase, hyphenated name.
const char* permission_kind_name(PermissionKind k) {
  switch (k) {
    case PermissionKind::kCamera: return "camera";
    case PermissionKind::kMicrophone: return "microphone";
    case PermissionKind::kCameraAndMicrophone: return "camera-and-microphone";
    case PermissionKind::kGeolocation: return "geolocation";
    case PermissionKind::kNotifications: return "notifications";
    case PermissionKind::kClipboardRead: return "clipboard-read";
    case PermissionKind::kDisplayCapture: return "display-capture";
    case PermissionKind::kMidi: return "midi";
    case PermissionKind::kDeviceInfo: return "device-info";
    case PermissionKind::kOther: return "other";
  }
  // Reached only for a value that matches no enumerator; it is reported the same way as kOther.
  return "other";
}

const char* facility_name(Facility f) {
  switch (f) {
    case Facility::kSingleInstance: return "single-instance";
    case Facility::kDeepLinks: return "deep-links";
    case Facility::kOpener: return "opener";
    case Facility::kNotifications: return "notifications";
    case Facility::kAutostart: return "autostart";
    case Facility::kUpdater: return "updater";
    case Facility::kDialogs: return "dialogs";
  }
  // An out-of-range value gets a name that no Facility enumerator uses, so it stands apart in
  // traces.
  return "unknown";
}

}  // namespace plenfold::fw
