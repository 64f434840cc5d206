/*
 * Connects to the system bus without blocking and subscribes to logind's PrepareForSleep signal,
 * calling woke_ when its flag reports a wake. start() requests the bus once; on_system_bus gets
 * the result together with a BusWait holding the watch and a reference of its own to the
 * cancellable, so that object outlives close() dropping the watch's reference. bus_ready
 * subscribes unless stopping_ answers true, and close() cancels a pending request and
 * unsubscribes.
 */
#include "sleep_watch.hpp"

#include <memory>

namespace plenfold::fw::gtk {

namespace {

struct BusWait {
  SleepWatch* watch;
  GCancellable* cancel;
};

}  // namespace

// logind's PrepareForSleep(false): the computer has just woken.
void SleepWatch::on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant* params, gpointer self) {
  // A signal with any other parameters is ignored.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
  gboolean going = TRUE;
  g_variant_get(params, "(b)", &going);
  auto* w = static_cast<SleepWatch*>(self);
  w->trace_(going ? "going to sleep" : "woke from sleep");
  if (!going) w->woke_();
}

void SleepWatch::on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
  // Owning the BusWait here frees it on every return.
  std::unique_ptr<BusWait> wait(static_cast<BusWait*>(data));
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &err);
  // Read before the reference is dropped; a cancelled request never touches wait->watch, since
  // close() runs from the destructor.
  const bool cancelled = g_cancellable_is_cancelled(wait->cancel);
  g_object_unref(wait->cancel);
  if (!bus) {
    if (!cancelled) wait->watch->trace_(std::string("no system bus, so no wake reports: ") + (err ? err->message : "?"));
    g_clear_error(&err);
    return;
  }
  if (cancelled) {
    g_object_unref(bus);
    return;
  }
  wait->watch->bus_ready(bus);
}

void SleepWatch::start() {
  if (asked_) return;
  asked_ = true;
  cancel_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SYSTEM, cancel_, on_system_bus, new BusWait{this, G_CANCELLABLE(g_object_ref(cancel_))});
}

void SleepWatch::bus_ready(GDBusConnection* bus) {
  if (stopping_()) {
    g_object_unref(bus);
    return;
  }
  bus_ = bus;
  subscription_ = g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                                     "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, this, nullptr);
  trace_("listening for wake reports");
}

void SleepWatch::close() {
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    cancel_ = nullptr;
  }
  if (bus_) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  // Cleared so that a second close, as the destructor makes, does nothing.
  bus_ = nullptr;
  subscription_ = 0;
}

}  // namespace plenfold::fw::gtk
