#pragma once
// Desktop notifications of the GTK backend, through libnotify. A click on a notification
// reaches the backend as long as the notification stays open.
//
// Main thread only.

#include <libnotify/notify.h>

#include <vector>

#include "plenfold/framework/backend.hpp"

namespace plenfold::fw::gtk {

class GtkBackend;

class GtkNotifications {
 public:
  // Clicks go to `backend`, which must outlive the notifications.
  explicit GtkNotifications(GtkBackend& backend) : backend_(backend) {}
  ~GtkNotifications() { close(); }
  GtkNotifications(const GtkNotifications&) = delete;
  GtkNotifications& operator=(const GtkNotifications&) = delete;

  // Starts the notification library under the program's name, once.
  Status start();
  // Shows a notification; an error when there is no notification service.
  Status show(const Notification& n);
  // Lets go of the notifications still open; their clicks reach nobody (at shutdown).
  void close();

 private:
  static void on_action(NotifyNotification*, char*, gpointer data);
  static void on_closed(NotifyNotification* n, gpointer self);
  void closed(NotifyNotification* n);

  GtkBackend& backend_;
  bool ready_ = false;
  std::vector<NotifyNotification*> shown_;  // with a reference each
};

}  // namespace plenfold::fw::gtk
