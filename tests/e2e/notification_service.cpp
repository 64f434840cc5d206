// A stand-in desktop notification service for end-to-end tests. It owns
// org.freedesktop.Notifications on the session bus, prints one JSON line on stdout for every
// Notify call (summary, body, icon, the image-path hint and the program's own hints), and
// offers one more method, org.plenfold.NotificationsTest.Click(u id), which emits
// ActionInvoked(id, "default") from the service as a person's click on the notification would.
// Prints {"ready":true} once it owns the name; runs until SIGTERM or SIGINT.
//
// With --logind it stands in for logind instead, on the system bus (DBUS_SYSTEM_BUS_ADDRESS
// names a private one in tests): it owns org.freedesktop.login1 and offers
// org.plenfold.LogindTest.Sleep(b going), which emits the Manager's PrepareForSleep(going).
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Notify's in-arguments are, in order, app name, replaced id, icon, summary, body, actions, hints
// and timeout, the same order the parse in on_method reads them. Both interfaces are registered on
// one path with one vtable, so on_method checks the interface name only for Click.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.plenfold.NotificationsTest">
    <method name="Click"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// The registration picks interfaces[1], so LogindTest must stay second. The Manager interface is
// only named when PrepareForSleep is emitted.
constexpr const char* kLogindInterface = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
  <interface name="org.plenfold.LogindTest">
    <method name="Sleep"><arg type="b" direction="in"/></method>
  </interface>
</node>)";
constexpr const char* kLogindPath = "/org/freedesktop/login1";

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kName = "org.freedesktop.Notifications";

// Counts up from 1 and is never reused. A new notification can never get id 0, which callers send
// as "replaces" to ask for a new one.
guint next_id = 1;

// Flushing after every line lets a test reading the pipe see each event at once, rather than when
// the buffer fills.
void print(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

void on_method(GDBusConnection* c, const gchar*, const gchar*, const gchar* iface, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const std::string m = method;
  // The id is not checked against those handed out. ActionInvoked comes before NotificationClosed
  // with reason 2, which the notification specification defines as dismissed by the user.
  if (std::string(iface) == "org.plenfold.NotificationsTest" && m == "Click") {
    guint id = 0;
    g_variant_get(params, "(u)", &id);
    g_dbus_connection_emit_signal(c, nullptr, kPath, kName, "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_emit_signal(c, nullptr, kPath, kName, "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
    print({{"clicked", id}});
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "GetCapabilities") {
    // The null entry ends the array that the ^as format reads.
    const gchar* caps[] = {"actions", "body", "icon-static", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "plenfold", "1", "1.2"));
  } else if (m == "CloseNotification") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint replaces = 0;
    gint timeout = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    // The &s strings are borrowed from params and stay valid for this call only. The @ values are
    // new references, released after the hints are read.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    nlohmann::json line = {{"app", app}, {"summary", summary}, {"body", body}, {"icon", icon}};
    nlohmann::json acts = nlohmann::json::array();
    gsize n = 0;
    // Only the returned array is allocated here. Its strings point into actions, so they are not
    // freed one by one.
    const gchar** list = g_variant_get_strv(actions, &n);
    for (gsize i = 0; i < n; ++i) acts.push_back(list[i]);
    g_free(list);
    line["actions"] = acts;
    nlohmann::json h = nlohmann::json::object();
    GVariantIter it;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&it, hints);
    // Each key is borrowed and each value is a new reference, released every turn. Only
    // string-valued hints reach the line, so a hint holding a number is left out.
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) h[key] = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    line["hints"] = h;
    g_variant_unref(actions);
    g_variant_unref(hints);
    // Replacing keeps the caller's id and does not move the counter. For example, two new calls
    // get 1 and 2; a third with replaces 1 gets 1, and the next new one still gets 3.
    const guint id = replaces != 0 ? replaces : next_id++;
    line["id"] = id;
    print({{"notify", line}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else {
    // Also answers calls on the test interface other than Click.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// Only Sleep is registered on this object, so no dispatch by name is needed.
void on_logind_method(GDBusConnection* c, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer) {
  gboolean going = FALSE;
  g_variant_get(params, "(b)", &going);
  g_dbus_connection_emit_signal(c, nullptr, kLogindPath, "org.freedesktop.login1.Manager", "PrepareForSleep",
                                g_variant_new("(b)", going), nullptr);
  // The flag is printed as a JSON boolean, not as the integer gboolean.
  print({{"prepare_for_sleep", going != FALSE}});
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Removing the source makes each signal quit the loop once. Cleanup then runs and the process
// exits 0.
gboolean on_stop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at; anything else selects the notification service.
  const bool logind = argc > 1 && std::string(argv[1]) == "--logind";
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(logind ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "notification service: no bus: %s\n", err ? err->message : "?");
    return 2;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(logind ? kLogindInterface : kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  static const GDBusInterfaceVTable logind_vtable = {on_logind_method, nullptr, nullptr, {}};
  if (logind) {
    g_dbus_connection_register_object(bus, kLogindPath, info->interfaces[1], &logind_vtable, nullptr, nullptr, nullptr);
  } else {
    for (int i = 0; info->interfaces[i] != nullptr; ++i) {
      g_dbus_connection_register_object(bus, kPath, info->interfaces[i], &vtable, nullptr, nullptr, nullptr);
    }
  }
  g_dbus_node_info_unref(info);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Tests wait for {"ready":true} so that their calls reach this process and no other owner. GDBus
  // also reports the name as lost when it cannot be acquired at all, for example when it is
  // already owned. That prints {"ready":false} and ends the loop.
  g_bus_own_name_on_connection(
      bus, logind ? "org.freedesktop.login1" : kName, G_BUS_NAME_OWNER_FLAGS_NONE, [](GDBusConnection*, const gchar*, gpointer) { print({{"ready", true}}); },
      [](GDBusConnection*, const gchar*, gpointer l) {
        print({{"ready", false}});
        g_main_loop_quit(static_cast<GMainLoop*>(l));
      },
      loop, nullptr);
  // Both handlers get the same loop, so either signal ends the run the same way.
  g_unix_signal_add(SIGTERM, on_stop, loop);
  g_unix_signal_add(SIGINT, on_stop, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_object_unref(bus);
  return 0;
}
