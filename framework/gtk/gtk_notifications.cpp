#include "gtk_notifications.hpp"

#include <algorithm>
#include <string>

#include "gtk_backend.hpp"

namespace plenfold::fw::gtk {

namespace {

struct ClickTarget {
  GtkBackend* backend;
  std::int32_t id;
};

}  // namespace

void GtkNotifications::on_action(NotifyNotification*, char*, gpointer data) {
  const auto* t = static_cast<ClickTarget*>(data);
  t->backend->notification_activated(t->id);
}

void GtkNotifications::on_closed(NotifyNotification* n, gpointer self) { static_cast<GtkNotifications*>(self)->closed(n); }

Status GtkNotifications::start() {
  if (ready_ || notify_is_initted()) {
    ready_ = true;
    return {};
  }
  if (!notify_init(backend_.app().name.c_str())) return fail("the notification library could not start");
  ready_ = true;
  return {};
}

Status GtkNotifications::show(const Notification& n) {
  if (auto st = start(); !st) return st;
  const std::string icon = n.icon ? n.icon->string() : std::string();
  NotifyNotification* nn = notify_notification_new(n.title.c_str(), n.body.c_str(), icon.empty() ? nullptr : icon.c_str());
  if (!icon.empty()) notify_notification_set_hint_string(nn, "image-path", icon.c_str());
  for (const auto& [name, value] : n.data) {
    notify_notification_set_hint_string(nn, ("x-plenfold-" + name).c_str(), value.c_str());
  }
  notify_notification_add_action(nn, "default", n.action_label.c_str(), on_action, new ClickTarget{&backend_, n.id},
                                 [](gpointer p) { delete static_cast<ClickTarget*>(p); });
  g_signal_connect(nn, "closed", G_CALLBACK(on_closed), this);
  // With no notification service this fails at once (the bus answers that nobody owns the name).
  GError* err = nullptr;
  if (!notify_notification_show(nn, &err)) {
    std::string text = err ? err->message : "the notification was not shown";
    g_clear_error(&err);
    g_signal_handlers_disconnect_by_data(nn, this);
    g_object_unref(nn);
    return fail(text);
  }
  // Kept until the service reports the notification closed, so that a click still reaches
  // the handler; the oldest are let go when many stay open.
  shown_.push_back(nn);
  constexpr std::size_t kKept = 64;
  while (shown_.size() > kKept) {
    NotifyNotification* old = shown_.front();
    shown_.erase(shown_.begin());
    g_signal_handlers_disconnect_by_data(old, this);
    g_object_unref(old);
  }
  return {};
}

void GtkNotifications::closed(NotifyNotification* n) {
  auto it = std::find(shown_.begin(), shown_.end(), n);
  if (it == shown_.end()) return;
  shown_.erase(it);
  g_signal_handlers_disconnect_by_data(n, this);
  // Let go after the signal has been delivered.
  post_to_main([n] { g_object_unref(n); });
}

void GtkNotifications::close() {
  for (NotifyNotification* n : shown_) {
    g_signal_handlers_disconnect_by_data(n, this);
    g_object_unref(n);
  }
  shown_.clear();
}

}  // namespace plenfold::fw::gtk
