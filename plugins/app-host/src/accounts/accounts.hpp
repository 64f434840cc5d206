#pragma once
// Accounts in the host: the current account the launcher reports (`app_account`, kept in
// "app-account"), what app pages see of it (the partition script and the account key of the
// shell info), clearing the device (`clear_device`), and the broker that signs apps in through
// the launcher (`take_app_sign_in`, `finish_app_sign_in`).

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "app_windows/app_windows.hpp"
#include "catalog/catalog.hpp"
#include "core/account.hpp"
#include "core/broker.hpp"
#include "core/guarded.hpp"
#include "core/url.hpp"
#include "lib/context.hpp"
#include "own_apps/own_apps.hpp"

namespace plenfold::host {

// How long the launcher has to answer an app's sign-in request.
inline constexpr std::int64_t kSignInDeadlineMs = 8000;
// How long app windows get to close on an account change before they are destroyed.
inline constexpr std::int64_t kAccountCloseWaitMs = 2500;
// The pauses around clearing the browsing data.
inline constexpr std::int64_t kClearBeforeMs = 300;
inline constexpr std::int64_t kClearAfterMs = 1200;

inline constexpr const char* kSignInRefusedText =
    "Your Plenfold account couldn\u2019t sign this app in. Check you\u2019re signed in to Plenfold, then try again.";
inline constexpr const char* kSignInNoAnswerText =
    "Plenfold didn\u2019t answer in time. Check your connection, then try again.";

// One waiting app sign-in, at most one per slug.
struct PendingSignIn {
  AuthorizeRequest request;
  Url address;                 // the authorize address as the page asked for it
  std::uint64_t sequence = 0;  // from the table's counter
  std::uint64_t instance = 0;  // window instance number of the window that asked
  bool silent = false;         // the address asked for prompt=none
  bool taken = false;          // the launcher has taken it
};

// Waiting app sign-ins: slugs oldest first (each at most once) and their requests.
struct SignInTable {
  std::deque<std::string> queue;
  std::map<std::string, PendingSignIn> pending;
  std::uint64_t sequence = 0;  // incremented before each use: the first request gets 1
};

// The app's view of the current account: nothing while not told (or unreadable), then the
// app account key, or a null key when signed out.
struct AppAccountView {
  std::optional<std::string> key;  // nothing: signed out
};

class Accounts {
 public:
  // New app windows get the account partition script first; their sign-in hand-overs come
  // here, and an app that is gone drops its waiting sign-in.
  Accounts(HostContext& ctx, Catalog& catalog, OwnApps& own, AppWindows& windows);

  // Reads "app-account" from the data directory into the current account (set-up).
  void load();

  std::optional<AppAccountView> app_account_view(const std::string& slug);
  // The account partition script for a new window of the app; nothing while not told.
  std::optional<std::string> partition_script(const std::string& slug);

  // An app window's page went to the service's authorize address: the request is checked and
  // handed to the launcher on a task of its own; the caller does not wait.
  void begin_app_sign_in(const std::string& slug, std::uint64_t instance, const Url& address);
  // Drops the app's waiting sign-in, and its place in the queue.
  void drop_sign_in(const std::string& slug);

  Guarded<CurrentAccount>& account() { return account_; }

 private:
  void register_commands();
  Answer clear_device();
  Answer clear_browsing_data();
  // Removes the slug's entry and its place in the queue; with a sequence number, only the
  // entry that carries it.
  std::optional<PendingSignIn> take_entry(const std::string& slug, std::uint64_t sequence);
  void run_in_app_window(const std::string& slug, std::uint64_t instance, std::string_view script);
  void show_failure_dialog(const std::string& slug, const std::string& message);
  void deliver(const std::string& slug, std::uint64_t instance, const Url& address);
  void fail_sign_in(const std::string& slug, const PendingSignIn& entry, const std::string& message);
  void sign_in_task(const std::string& slug, std::uint64_t instance, const Url& address);
  Answer take_app_sign_in();
  Answer finish_with_callback(const std::string& slug, const std::string& callback);
  Answer finish_without_callback(const std::string& slug);

  HostContext& ctx_;
  Catalog& catalog_;
  OwnApps& own_;
  AppWindows& windows_;
  Guarded<CurrentAccount> account_;  // "app-account"
  Guarded<SignInTable> sign_ins_;
  // Set while a sign-in failure dialog is on screen; a second failure shows none.
  std::atomic<bool> failure_dialog_open_{false};
};

}  // namespace plenfold::host
