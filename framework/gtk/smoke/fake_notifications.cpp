/*
 * Serves a small desktop-notification interface over D-Bus from a dedicated thread with its own
 * GLib context and loop, on a private connection to the session bus. start spawns that thread and
 * blocks until the bus name is acquired or lost, or until 10 s pass. Meanwhile the thread
 * registers the object, whose calls land in on_method, and runs the loop until the destructor
 * quits it. Both sides share State, whose mutex guards the name outcome, the id counter and the
 * received list.
 */
#include "fake_notifications.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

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
</node>)";

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kName = "org.freedesktop.Notifications";

}  // namespace

struct FakeNotifications::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> owned;  // the name was acquired (true) or lost (false)
  std::vector<std::string> received;
  // Ids handed out by Notify start at 1 and grow by one per call; the replaces argument is
  // ignored, so every Notify gets a new id.
  guint next_id = 1;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  std::thread thread;
};

namespace {

// Runs on the service thread, because its context was the thread default when the object was
// registered, and answers each method of the interface; any other name gets UnknownMethod.
void on_method(GDBusConnection* c, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* st = static_cast<FakeNotifications::State*>(data);
  const std::string m = method;
  if (m == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "plenfold", "1", "1.2"));
  } else if (m == "CloseNotification") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint replaces = 0;
    gint timeout = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    // The &s strings point into params and need no freeing; the @ values are new references,
    // dropped below.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    bool clickable = false;
    gsize n = 0;
    const gchar** list = g_variant_get_strv(actions, &n);
    // Actions come as identifier and label pairs, so only even indexes are tested: for ["default",
    // "Open", "later", "Later"] indexes 0 and 2 are checked, and the first makes the notification
    // clickable.
    for (gsize i = 0; i < n; i += 2) clickable = clickable || std::string(list[i]) == "default";
    g_free(list);
    g_variant_unref(actions);
    g_variant_unref(hints);
    guint id;
    {
      std::lock_guard<std::mutex> lk(st->mu);
      id = st->next_id++;
      st->received.push_back(std::string(summary) + "|" + body + "|" + icon);
    }
    // The reply goes out before the signals, so the caller learns the id before ActionInvoked for
    // it arrives on the same connection.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    if (clickable) {
      g_dbus_connection_emit_signal(c, nullptr, kPath, kName, "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
      g_dbus_connection_emit_signal(c, nullptr, kPath, kName, "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
    }
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

void set_owned(FakeNotifications::State* st, bool owned) {
  {
    std::lock_guard<std::mutex> lk(st->mu);
    // Only the first outcome is kept, so a name lost after being acquired does not change what
    // start already saw.
    if (!st->owned) st->owned = owned;
  }
  st->cv.notify_all();
}

}  // namespace

std::unique_ptr<FakeNotifications> FakeNotifications::start(std::string* error) {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    if (error) *error = "no session bus";
    return nullptr;
  }
  std::unique_ptr<FakeNotifications> out(new FakeNotifications);
  out->state_ = std::make_shared<State>();
  auto st = out->state_;
  st->context = g_main_context_new();
  st->loop = g_main_loop_new(st->context, FALSE);
  std::string addr = address;
  // The lambda holds its own shared_ptr to State, so the state stays valid for the thread however
  // start returns.
  st->thread = std::thread([st, addr] {
    // Making the private context the thread default ties the connection's callbacks, method calls
    // and name ownership alike, to the loop run below.
    g_main_context_push_thread_default(st->context);
    GError* err = nullptr;
    // Authenticates as a client and joins the bus as a message-bus connection, so a name can be
    // owned on it; on failure start is released at once with a false outcome.
    st->connection = g_dbus_connection_new_for_address_sync(
        addr.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!st->connection) {
      g_clear_error(&err);
      set_owned(st.get(), false);
      g_main_context_pop_thread_default(st->context);
      return;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    g_dbus_connection_register_object(st->connection, kPath, info->interfaces[0], &vtable, st.get(), nullptr, nullptr);
    g_dbus_node_info_unref(info);
    g_bus_own_name_on_connection(
        st->connection, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer d) { set_owned(static_cast<State*>(d), true); },
        [](GDBusConnection*, const gchar*, gpointer d) { set_owned(static_cast<State*>(d), false); }, st.get(), nullptr);
    // Blocks until the destructor calls g_main_loop_quit; afterwards the connection is dropped and
    // the context popped on this same thread.
    g_main_loop_run(st->loop);
    g_object_unref(st->connection);
    g_main_context_pop_thread_default(st->context);
  });
  std::unique_lock<std::mutex> lk(st->mu);
  // With no outcome after 10 s, owned stays empty and start fails just as for a lost name.
  st->cv.wait_for(lk, std::chrono::seconds(10), [&] { return st->owned.has_value(); });
  if (st->owned != std::optional<bool>(true)) {
    if (error) *error = "the notification name could not be had";
    lk.unlock();
    return nullptr;
  }
  return out;
}

FakeNotifications::~FakeNotifications() {
  if (!state_) return;
  // Quits the loop first so the join can return; the loop and context are unreferenced only once
  // the thread no longer uses them.
  g_main_loop_quit(state_->loop);
  if (state_->thread.joinable()) state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

std::vector<std::string> FakeNotifications::received() const {
  std::lock_guard<std::mutex> lk(state_->mu);
  return state_->received;
}
