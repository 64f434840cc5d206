#pragma once
// A stand-in notification service on the session bus, for the smoke program: it takes the
// name org.freedesktop.Notifications on a connection and a thread of its own, answers Notify,
// and "clicks" each notification that offers the default action (ActionInvoked, then
// NotificationClosed), as a person would.

#include <memory>
#include <string>
#include <vector>

class FakeNotifications {
 public:
  // Starts the service; nothing when the bus or the name cannot be had.
  static std::unique_ptr<FakeNotifications> start(std::string* error);
  ~FakeNotifications();
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  // "summary|body|app icon" of each notification received so far.
  std::vector<std::string> received() const;

  struct State;

 private:
  FakeNotifications() = default;
  std::shared_ptr<State> state_;
};
