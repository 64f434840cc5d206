// A stand-in desktop panel for end-to-end tests: the part of a panel that shows
// StatusNotifier items. It owns org.kde.StatusNotifierWatcher on the session bus with a host
// registered, and when an item registers it reads it as a panel does (the item's properties,
// its icon file, its menu through com.canonical.dbusmenu) and prints what it would show as one
// JSON line:
//   {"item":{"service":…,"path":…,"id":…,"title":…,"status":…,"icon_name":…,
//            "icon_theme_path":…,"menu":[{"id":1,"label":"Open Plenfold"},…]}}
// The person's clicks are methods of org.plenfold.PanelTest on /StatusNotifierWatcher:
//   Choose(s label)  — picks the menu entry with that label ("clicked", as a panel sends it);
//   Click(s method)  — calls the item's Activate, SecondaryActivate or ContextMenu at 0,0 and
//                      answers "" or the item's error name;
//   RegisterHost()   — with --host-later, the panel's host registers only now (until then the
//                      watcher says no host is registered), as when the panel itself is slower
//                      to start than its watcher.
// Prints {"ready":true} once it owns the name; runs until SIGTERM or SIGINT.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";

constexpr const char* kInterface = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.plenfold.PanelTest">
    <method name="Choose"><arg type="s" direction="in"/></method>
    <method name="Click"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
    <method name="RegisterHost"/>
  </interface>
</node>)";

struct Item {
  std::string service;  // the item's unique bus name
  std::string path;     // its object path
  std::string menu;     // the object path of its menu
};

GDBusConnection* bus = nullptr;
Item item;
bool host_registered = true;

void print(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

std::string string_of(GVariant* dict, const char* key) {
  GVariant* v = g_variant_lookup_value(dict, key, nullptr);
  if (!v) return {};
  std::string out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(v, nullptr);
  }
  g_variant_unref(v);
  return out;
}

// The item's menu entries, in order: [{"id":…,"label":…}]. Separators and hidden entries are
// left out, as a panel does not show them.
nlohmann::json menu_entries() {
  nlohmann::json out = nlohmann::json::array();
  if (item.menu.empty()) return out;
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, item.service.c_str(), item.menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!reply) {
    print({{"error", std::string("GetLayout: ") + (err ? err->message : "?")}});
    if (err) g_error_free(err);
    return out;
  }
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    g_variant_get_child(child, 1, "@a{sv}", &props);
    const std::string type = string_of(props, "type");
    gboolean visible = TRUE;
    g_variant_lookup(props, "visible", "b", &visible);
    if (type != "separator" && visible) out.push_back({{"id", id}, {"label", string_of(props, "label")}});
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

// Reads a newly registered item as a panel does and prints what it shows.
void read_item() {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, item.service.c_str(), item.path.c_str(),
                                                "org.freedesktop.DBus.Properties", "GetAll",
                                                g_variant_new("(s)", "org.kde.StatusNotifierItem"),
                                                G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!reply) {
    print({{"error", std::string("GetAll: ") + (err ? err->message : "?")}});
    if (err) g_error_free(err);
    return;
  }
  GVariant* props = g_variant_get_child_value(reply, 0);
  item.menu = string_of(props, "Menu");
  nlohmann::json line = {{"service", item.service},
                         {"path", item.path},
                         {"id", string_of(props, "Id")},
                         {"title", string_of(props, "Title")},
                         {"status", string_of(props, "Status")},
                         {"icon_name", string_of(props, "IconName")},
                         {"icon_theme_path", string_of(props, "IconThemePath")}};
  g_variant_unref(props);
  g_variant_unref(reply);
  line["menu"] = menu_entries();
  print({{"item", line}});
}

gboolean read_item_later(gpointer) {
  read_item();
  return G_SOURCE_REMOVE;
}

void choose(const std::string& label, GDBusMethodInvocation* invocation) {
  for (const auto& entry : menu_entries()) {
    if (entry["label"] != label) continue;
    const gint32 id = entry["id"];
    GError* err = nullptr;
    // A panel says the menu is about to be shown, then sends the click.
    GVariant* shown = g_dbus_connection_call_sync(bus, item.service.c_str(), item.menu.c_str(), "com.canonical.dbusmenu",
                                                  "AboutToShow", g_variant_new("(i)", 0), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (shown) g_variant_unref(shown);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, item.service.c_str(), item.menu.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), static_cast<guint32>(g_get_monotonic_time() / 1000)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!reply) {
      g_dbus_method_invocation_return_gerror(invocation, err);
      g_error_free(err);
      return;
    }
    g_variant_unref(reply);
    print({{"chose", label}});
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.plenfold.PanelTest.NoEntry", ("no menu entry " + label).c_str());
}

void click(const std::string& method, GDBusMethodInvocation* invocation) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, item.service.c_str(), item.path.c_str(), "org.kde.StatusNotifierItem",
                                                method.c_str(), g_variant_new("(ii)", 0, 0), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  std::string answer;
  if (reply) {
    g_variant_unref(reply);
  } else {
    gchar* remote = err ? g_dbus_error_get_remote_error(err) : nullptr;
    answer = remote ? remote : (err ? err->message : "?");
    g_free(remote);
    if (err) g_error_free(err);
  }
  print({{"clicked", method}, {"answer", answer}});
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", answer.c_str()));
}

void on_method(GDBusConnection* c, const gchar* sender, const gchar*, const gchar* iface, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const std::string m = method;
  if (std::string(iface) == "org.plenfold.PanelTest" && m == "RegisterHost") {
    host_registered = true;
    g_dbus_connection_emit_signal(c, nullptr, kPath, kName, "StatusNotifierHostRegistered", nullptr, nullptr);
    print({{"host", true}});
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (std::string(iface) == "org.plenfold.PanelTest") {
    const gchar* arg = nullptr;
    g_variant_get(params, "(&s)", &arg);
    if (item.service.empty()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.plenfold.PanelTest.NoItem", "no item registered");
    } else if (m == "Choose") {
      choose(arg, invocation);
    } else {
      click(arg, invocation);
    }
    return;
  }
  if (m == "RegisterStatusNotifierItem") {
    const gchar* what = nullptr;
    g_variant_get(params, "(&s)", &what);
    // Items name either their object path (the sender is the service) or a bus name.
    const std::string w = what;
    item = Item{};
    item.service = w.starts_with("/") ? sender : w;
    item.path = w.starts_with("/") ? w : "/StatusNotifierItem";
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(c, nullptr, kPath, kName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (item.service + item.path).c_str()), nullptr);
    // Read it once this call has been answered: the item may be waiting for the answer.
    g_idle_add(read_item_later, nullptr);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer) {
  const std::string p = property;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(host_registered);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  if (!item.service.empty()) g_variant_builder_add(&b, "s", (item.service + item.path).c_str());
  return g_variant_builder_end(&b);
}

gboolean on_stop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  host_registered = !(argc > 1 && std::string(argv[1]) == "--host-later");
  GError* err = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "panel: no session bus: %s\n", err ? err->message : "?");
    return 2;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
  for (int i = 0; info->interfaces[i] != nullptr; ++i) {
    g_dbus_connection_register_object(bus, kPath, info->interfaces[i], &vtable, nullptr, nullptr, nullptr);
  }
  g_dbus_node_info_unref(info);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE, [](GDBusConnection*, const gchar*, gpointer) { print({{"ready", true}}); },
      [](GDBusConnection*, const gchar*, gpointer l) {
        print({{"ready", false}});
        g_main_loop_quit(static_cast<GMainLoop*>(l));
      },
      loop, nullptr);
  g_unix_signal_add(SIGTERM, on_stop, loop);
  g_unix_signal_add(SIGINT, on_stop, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_object_unref(bus);
  return 0;
}
