// The names of the interface's enumerations, as written in traces and messages.
#include "plenfold/framework/backend.hpp"

namespace plenfold::fw {

const char* permission_kind_name(PermissionKind k) {
  switch (k) {
    case PermissionKind::Camera: return "camera";
    case PermissionKind::Microphone: return "microphone";
    case PermissionKind::CameraAndMicrophone: return "camera-and-microphone";
    case PermissionKind::Geolocation: return "geolocation";
    case PermissionKind::Notifications: return "notifications";
    case PermissionKind::ClipboardRead: return "clipboard-read";
    case PermissionKind::DisplayCapture: return "display-capture";
    case PermissionKind::Midi: return "midi";
    case PermissionKind::DeviceInfo: return "device-info";
    case PermissionKind::Other: return "other";
  }
  return "other";
}

const char* facility_name(Facility f) {
  switch (f) {
    case Facility::SingleInstance: return "single-instance";
    case Facility::DeepLinks: return "deep-links";
    case Facility::Opener: return "opener";
    case Facility::Notifications: return "notifications";
    case Facility::Autostart: return "autostart";
    case Facility::Updater: return "updater";
    case Facility::Dialogs: return "dialogs";
  }
  return "unknown";
}

}  // namespace plenfold::fw
