#pragma once
// Accounts in the host: the current account the launcher reports (`app_account`), what app
// pages see of it (the partition script and the account key of the shell info), clearing the
// device (`clear_device`), and the broker that signs apps in through the launcher
// (`take_app_sign_in`, `finish_app_sign_in`).

#include <cstdint>
#include <optional>
#include <string>

#include "core/url.hpp"

namespace plenfold::host {

class Host;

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

// Reads "app-account" from the data directory into the current account (set-up).
void load_current_account(Host& host);

// The app's view of the current account: nothing while not told (or unreadable), then the
// app account key, or a null key when signed out.
struct AppAccountView {
  std::optional<std::string> key;  // nothing: signed out
};
std::optional<AppAccountView> app_account_view(Host& host, const std::string& slug);

// The account partition script for a new window of the app; nothing while not told.
std::optional<std::string> account_partition_for(Host& host, const std::string& slug);

// An app window's page went to the service's authorize address: the request is checked and
// handed to the launcher on a task of its own; the caller does not wait.
void begin_app_sign_in(Host& host, const std::string& slug, std::uint64_t instance, const Url& address);

void register_account_commands(Host& host);

}  // namespace plenfold::host
