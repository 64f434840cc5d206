#pragma once
// The capability table: every device or shell feature an app can declare in its catalog
// entry, with its methods, the grants it stands for and where it is available. The table
// and the list of methods that need a user gesture are constants.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/platform.hpp"

namespace plenfold {

// kNever and kNotYet behave alike: not available on that platform.
enum class Availability : std::uint8_t { kWeb = 0, kBridge = 1, kNever = 2, kNotYet = 3 };

// Only kShellFeature changes behaviour: such entries are never bridge-callable and never
// appear in the shell info object; they exist so that a catalog entry can declare them.
enum class CapabilityKind : std::uint8_t { kWebApi = 0, kBasic = 1, kShellFeature = 2, kDevice = 3 };

std::string_view availability_name(Availability a);    // "web", "bridge", "never", "not_yet"
std::string_view capability_kind_name(CapabilityKind k);  // "web_api", "basic", ...

struct PlatformAvailability {
  Availability value;
  // Minimum shell version, "major.minor.patch"; empty for kNever and kNotYet.
  std::string_view min_version;

  constexpr bool available() const { return value == Availability::kWeb || value == Availability::kBridge; }
};

// A short constant list of names (methods, permission names).
class NameList {
 public:
  static constexpr std::size_t kCapacity = 6;

  constexpr NameList(std::initializer_list<std::string_view> names) {
    for (auto n : names) items_[size_++] = n;
  }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const std::string_view* begin() const { return items_.data(); }
  constexpr const std::string_view* end() const { return items_.data() + size_; }
  constexpr std::string_view operator[](std::size_t i) const { return items_[i]; }
  constexpr bool contains(std::string_view name) const {
    for (std::size_t i = 0; i < size_; ++i) {
      if (items_[i] == name) return true;
    }
    return false;
  }

 private:
  std::array<std::string_view, kCapacity> items_{};
  std::size_t size_ = 0;
};

struct CapabilityEntry {
  std::string_view name;  // matched exactly and case-sensitively
  CapabilityKind kind;
  bool bridge_callable;
  NameList methods;      // empty for what the web platform serves
  NameList permissions;  // non-empty: the grant step applies
  std::array<PlatformAvailability, kPlatformCount> availability;  // ios, android, macos, windows, linux
  std::uint32_t version = 1;

  constexpr const PlatformAvailability& on(Platform p) const { return availability[static_cast<std::size_t>(p)]; }
};

inline constexpr std::size_t kCapabilityCount = 62;

// The whole table, in table order (the order in which the shell info object is built).
std::span<const CapabilityEntry> capability_table();

// Exact, case-sensitive match; nullptr when no entry has that name.
const CapabilityEntry* lookup_capability(std::string_view name);

// The entry that a declared capability string names for the bridge: "device:" followed by
// the name of a bridge-callable entry. nullptr for every other string.
const CapabilityEntry* bridge_capability_of_declared(std::string_view declared);

inline constexpr std::string_view kDeclaredPrefix = "device:";

struct GatedMethod {
  std::string_view capability;
  std::string_view method;
};

// The (capability, method) pairs that need a user gesture.
std::span<const GatedMethod> activation_gated_methods();
bool is_activation_gated(std::string_view capability, std::string_view method);

// Every permission name that occurs in the table.
std::span<const std::string_view> permission_names();

}  // namespace plenfold
