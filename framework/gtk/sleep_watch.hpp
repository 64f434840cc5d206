#pragma once
// Waking from sleep. Where logind runs, it announces sleep and wake on the system bus
// (PrepareForSleep); elsewhere no report comes and waits that span a sleep end late. The
// connection to the bus is made without blocking the loop; a missing bus is only traced.
//
// Main thread only.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <utility>

namespace plenfold::fw::gtk {

class SleepWatch {
 public:
  // `trace` takes single trace lines and `woke` runs when the computer has just woken. While
  // `stopping` answers true, a system bus connection that arrives is let go unused.
  SleepWatch(std::function<void(const std::string&)> trace, std::function<void()> woke, std::function<bool()> stopping)
      : trace_(std::move(trace)), woke_(std::move(woke)), stopping_(std::move(stopping)) {}
  ~SleepWatch() { close(); }
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  // Starts listening for wake reports; only the first call does anything.
  void start();
  // Cancels a connection still being made and stops listening (at shutdown).
  void close();

 private:
  static void on_system_bus(GObject*, GAsyncResult* result, gpointer data);
  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* params, gpointer self);
  void bus_ready(GDBusConnection* bus);

  std::function<void(const std::string&)> trace_;
  std::function<void()> woke_;
  std::function<bool()> stopping_;
  bool asked_ = false;
  GCancellable* cancel_ = nullptr;  // closing cancels a connection still being made
  GDBusConnection* bus_ = nullptr;  // logind's wake reports come over it
  guint subscription_ = 0;
};

}  // namespace plenfold::fw::gtk
