/*
 * Checks the capability table's invariants on every row and spot-checks chosen rows in full
 * through a text rendering. joined and columns turn a row's methods, permissions and availability
 * into comma- and bar-separated strings, so each expected row is written as one literal. Further
 * tests pin exact lookup, the "device:" rule and the gesture-gated list against the table.
 */
#include "core/capabilities.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace plenfold {
namespace {

// Puts commas only between names, so an empty list gives "".
std::string joined(const NameList& l) {
  std::string out;
  for (auto n : l) out += (out.empty() ? "" : ",") + std::string(n);
  return out;
}

// Joins the five columns with "|". Each column is the availability name, followed by a space and
// the version when there is one, for example "never" or "bridge 0.1.0".
std::string columns(const CapabilityEntry& e) {
  std::string out;
  for (const auto& a : e.availability) {
    if (!out.empty()) out += "|";
    out += std::string(availability_name(a.value));
    if (!a.min_version.empty()) out += " " + std::string(a.min_version);
  }
  return out;
}

TEST(Capabilities, TableIsConsistent) {
  const auto table = capability_table();
  ASSERT_EQ(table.size(), kCapabilityCount);
  std::set<std::string_view> names, permissions;
  for (const auto& e : table) {
    SCOPED_TRACE(std::string(e.name));
    // insert reports false for a name already seen, so any duplicate name fails here.
    EXPECT_TRUE(names.insert(e.name).second);
    EXPECT_EQ(e.version, 1u);
    // Shell features are declared, never called; what the web platform serves (and the
    // shell features) has no methods.
    EXPECT_EQ(e.bridge_callable, e.kind != CapabilityKind::kShellFeature);
    EXPECT_EQ(e.methods.empty(), e.kind == CapabilityKind::kWebApi || e.kind == CapabilityKind::kShellFeature);
    // A cell is available exactly when it carries a version, which ties kWeb and kBridge to a
    // non-empty min_version.
    for (const auto& a : e.availability) EXPECT_EQ(a.available(), !a.min_version.empty());
    for (auto p : e.permissions) permissions.insert(p);
    // Comparing addresses shows that the linear lookup reaches this very row. Together with unique
    // names, this means every row can be found.
    EXPECT_EQ(lookup_capability(e.name), &e);
  }
  const auto listed = permission_names();
  // The set gathered from the rows must equal the hand-kept list. The size check below also rules
  // out a duplicate in the list itself.
  EXPECT_EQ(permissions, std::set<std::string_view>(listed.begin(), listed.end()));
  EXPECT_EQ(listed.size(), 14u);
  // The first and last names pin the ends of the table order.
  EXPECT_EQ(table.front().name, "appWindow");
  EXPECT_EQ(table.back().name, "ai.transcribe");
}

TEST(Capabilities, Rows) {
  struct Case {
    std::string name, kind, methods, permissions, columns;
  } cases[] = {
      {"push", "shell_feature", "", "notifications", "bridge 1.0.0|bridge 1.0.0|bridge 1.0.0|bridge 1.0.0|never"},
      {"notify.ask", "basic", "state,ask,changed", "", "bridge 0.1.0|bridge 0.1.0|bridge 0.1.0|bridge 0.1.0|bridge 0.1.0"},
      {"serviceWorkers", "shell_feature", "", "", "never|web 1.0.0|web 1.0.0|web 1.0.0|web 1.0.0"},
      {"filePicker", "web_api", "", "", "web 1.0.0|bridge 1.0.0|web 1.0.0|web 1.0.0|web 1.0.0"},
      {"print", "basic", "print", "", "bridge 1.0.0|bridge 0.1.0|bridge 1.0.0|web 1.0.0|web 1.0.0"},
      {"speechRecognition", "basic", "start,stop", "microphone,speech",
       "bridge 1.0.0|bridge 1.0.0|bridge 1.0.0|bridge 1.0.0|never"},
      {"haptics", "basic", "impact,notify,vibrate,pattern,cancel", "", "bridge 1.0.0|bridge 0.1.0|bridge 1.0.0|never|never"},
      {"motion", "device", "subscribe,unsubscribe", "motion", "web 1.0.0|web 1.0.0|never|bridge 1.0.0|bridge 1.0.0"},
      {"depthCapture", "device", "availability,capture", "camera", "bridge 1.0.0|bridge 1.0.0|never|not_yet|never"},
      {"ble", "device", "scan,connect,read,write,subscribe,disconnect", "bluetooth",
       "bridge 1.0.0|bridge 1.0.0|bridge 1.0.0|bridge 1.0.0|bridge 1.0.0"},
      {"bluetooth.classic", "device", "scan,connect", "bluetooth", "never|bridge 1.0.0|not_yet|not_yet|not_yet"},
      {"wifi.scan", "device", "scan", "location,nearbyWifi", "never|bridge 1.0.0|bridge 1.0.0|bridge 1.0.0|bridge 1.0.0"},
      {"uwb", "device", "range", "", "not_yet|not_yet|never|never|never"},
      {"usb", "device", "list,open,transfer", "", "never|not_yet|bridge 1.0.0|bridge 1.0.0|bridge 1.0.0"},
      {"health", "device", "availability,read,write", "health.read,health.write", "bridge 1.0.0|bridge 1.0.0|never|never|never"},
      {"ai.translate", "device", "availability,translate", "", "bridge 1.0.0|bridge 1.0.0|bridge 1.0.0|never|never"},
  };
  for (const auto& c : cases) {
    const CapabilityEntry* e = lookup_capability(c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(capability_kind_name(e->kind), c.kind) << c.name;
    EXPECT_EQ(joined(e->methods), c.methods) << c.name;
    EXPECT_EQ(joined(e->permissions), c.permissions) << c.name;
    EXPECT_EQ(columns(*e), c.columns) << c.name;
  }
  // on(Platform) reads one cell directly. Here it checks the Linux column of two rows that are not
  // in the cases above.
  EXPECT_EQ(lookup_capability("ambientLight")->on(Platform::kLinux).value, Availability::kBridge);
  EXPECT_FALSE(lookup_capability("proximity")->on(Platform::kLinux).available());
}

TEST(Capabilities, LookupIsExact) {
  // Case changes, trailing spaces, the empty name, the shorter prefixes "notify" and "ai", and
  // prefixed strings are not names.
  for (auto n : {"Camera", "camera ", "", "notify", "device:camera", "ai"}) EXPECT_EQ(lookup_capability(n), nullptr) << n;
  struct Case {
    std::string declared;
    bool counts;
  } cases[] = {
      {"device:notify.ask", true}, {"device:camera", true},    {"device:appWindow", false},
      {"device:push", false},      {"notify.ask", false},      {"device:", false},
      {"device:nope", false},      {"Device:badge", false},    {"device:badge ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge_capability_of_declared(c.declared) != nullptr, c.counts) << c.declared;
}

TEST(Capabilities, ActivationGated) {
  struct Case {
    std::string capability, method;
    bool gated;
  } cases[] = {
      {"share", "share", true},       {"print", "print", true},
      {"contacts", "pick", true},     {"fullscreen", "enter", true},
      {"fullscreen", "lockOrientation", true}, {"nfc", "read", true},
      {"nfc", "write", true},         {"fullscreen", "exit", false},
      {"contacts.read", "list", false}, {"share", "print", false},
      {"Share", "share", false},      {"notify.ask", "ask", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_activation_gated(c.capability, c.method), c.gated) << c.capability << "." << c.method;
  // There are seven gated pairs.
  EXPECT_EQ(activation_gated_methods().size(), 7u);
  // Each gated pair must name a capability in the table and one of that capability's own methods.
  for (const auto& g : activation_gated_methods()) {
    const CapabilityEntry* e = lookup_capability(g.capability);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->methods.contains(g.method)) << g.capability << "." << g.method;
  }
}

}  // namespace
}  // namespace plenfold
