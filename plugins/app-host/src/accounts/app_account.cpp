// The current account (`app_account`), what app pages see of it, and clearing the device.
#include <memory>
#include <vector>

#include "accounts/accounts.hpp"
#include "core/account.hpp"
#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/slug.hpp"
#include "desktop/desktop.hpp"
#include "lib/host.hpp"

namespace plenfold::host {

namespace {

HostError lock_broken() { return HostError::message(kLockError); }

// Closes every app window after a change of account, holding the window-opening lock so that
// no app window opens meanwhile: each is asked to close, and whatever is still open after
// the wait is destroyed. Runs on the blocking pool.
Answer close_app_windows(Host& host) {
  HostState& state = host.state();
  fw::Backend& b = host.backend();
  auto opening = state.window_opening.lock();
  if (!opening) return refuse(lock_broken());
  std::vector<std::string> apps;
  // Only labels that pass as app slugs are closed; the launcher and other windows stay.
  for (auto& label : b.window_labels()) {
    if (is_app_slug(label)) apps.push_back(std::move(label));
  }
  if (apps.empty()) return answer_null();
  // The close requests' results are ignored: the second pass checks which windows are still there.
  for (const auto& slug : apps) (void)b.request_close(slug);
  b.runtime().sleep_for(kAccountCloseWaitMs);
  for (const auto& slug : apps) {
    if (!b.has_window(slug)) continue;
    // A window that fails to be destroyed is logged and its app is not forgotten; one that closed
    // on request is skipped as well, so only windows destroyed here reach forget_app.
    if (auto st = b.destroy(slug); !st) {
      diagnostic(DiagSource::Host, slug + " not closed after the account changed: " + st.error());
      continue;
    }
    forget_app(state, slug, std::nullopt);
  }
  return answer_null();
}

// Destroys every window but the launcher, app windows first (forgetting each app).
Answer destroy_windows_but_launcher(Host& host) {
  HostState& state = host.state();
  fw::Backend& b = host.backend();
  auto opening = state.window_opening.lock();
  if (!opening) return refuse(lock_broken());
  std::vector<std::string> open;
  {
    // The slugs are copied so the open_apps lock is released before any window is destroyed or
    // forgotten.
    auto apps = state.open_apps.lock();
    if (!apps) return refuse(lock_broken());
    for (const auto& entry : (*apps)->apps) open.push_back(entry.first);
  }
  for (const auto& slug : open) {
    if (b.has_window(slug)) {
      // The first failed destroy ends the method with its error; later apps and windows are left
      // as they are.
      if (auto st = b.destroy(slug); !st) return refuse(HostError::message(st.error()));
    }
    forget_app(state, slug, std::nullopt);
  }
  // This pass takes whatever remains, windows that are not apps included, sparing only the
  // launcher's label.
  for (const auto& label : b.window_labels()) {
    if (label == kLauncherLabel) continue;
    if (auto st = b.destroy(label); !st) return refuse(HostError::message(st.error()));
  }
  return answer_null();
}

// Clears the webview profile's browsing data and waits for the answer.
Answer clear_browsing_data(Host& host) {
  fw::Runtime& rt = host.backend().runtime();
  auto signal = rt.make_signal();
  auto outcome = std::make_shared<std::optional<Status>>();
  auto mutex = std::make_shared<std::mutex>();
  host.backend().clear_browsing_data([signal, outcome, mutex](Status st) {
    {
      std::lock_guard<std::mutex> lk(*mutex);
      *outcome = std::move(st);
    }
    signal->notify();
  });
  constexpr std::int64_t kClearLimitMs = 60000;
  const std::int64_t deadline = rt.monotonic_clock().now_ms() + kClearLimitMs;
  while (true) {
    {
      std::lock_guard<std::mutex> lk(*mutex);
      if (*outcome) {
        if (!**outcome) return refuse(HostError::message((*outcome)->error()));
        return answer_null();
      }
    }
    // The deadline is 60 seconds on the monotonic clock; a wake before it with no outcome loops
    // back to the check.
    if (!rt.wait(*signal, deadline) && rt.monotonic_clock().now_ms() >= deadline) {
      return refuse(HostError::message("the browsing data was not cleared in time"));
    }
    if (rt.stopping()) return refuse(HostError::message("the browsing data was not cleared: the shell is ending"));
  }
}

Answer clear_device(Host& host) {
  {
    auto own = host.state().user_apps.lock();
    if (!own) return refuse(lock_broken());
    (*own)->clear();
  }
  // Any refusal from a step is returned unchanged and the steps after it don't run.
  if (auto destroyed = destroy_windows_but_launcher(host); !destroyed.ok()) return destroyed;
  fw::Runtime& rt = host.backend().runtime();
  rt.sleep_for(kClearBeforeMs);
  if (auto cleared = clear_browsing_data(host); !cleared.ok()) return cleared;
  rt.sleep_for(kClearAfterMs);
  return answer_null();
}

}  // namespace

void load_current_account(Host& host) {
  HostState& state = host.state();
  // Without a data directory, or when the file can't be read (at most 4096 bytes), the account
  // keeps its value; any text that is read replaces it with what account_from_file_text makes of
  // it.
  if (!state.data_dir) return;
  auto text = read_file(*state.data_dir / std::string(kAccountFileName), 4096);
  if (!text) return;
  if (auto g = state.account.lock()) **g = account_from_file_text(*text);
}

std::optional<AppAccountView> app_account_view(Host& host, const std::string& slug) {
  auto g = host.state().account.lock();
  if (!g) return std::nullopt;
  const CurrentAccount& account = **g;
  switch (account.kind) {
    case CurrentAccount::Kind::NotTold: return std::nullopt;
    case CurrentAccount::Kind::SignedOut: return AppAccountView{};
    case CurrentAccount::Kind::Account: return AppAccountView{app_account_key(account.id, slug)};
  }
  return std::nullopt;
}

std::optional<std::string> account_partition_for(Host& host, const std::string& slug) {
  CurrentAccount account;
  {
    auto g = host.state().account.lock();
    if (!g) return std::nullopt;
    account = **g;
  }
  return account_partition_script(account, slug);
}

void register_sign_in_commands(Host& host);

void register_account_commands(Host& host) {
  host.add_command(
      {.name = "app_account",
       .args = {{.name = "user", .type = ArgType::String, .nullable = true}},
       .run_async = [&host](const json& a, CommandDone done) {
         // A user that is not a string (null) means signed out; a string that is not an account id
         // is refused and nothing changes.
         CurrentAccount told = CurrentAccount::signed_out();
         if (a["user"].is_string()) {
           std::string user = a["user"].get<std::string>();
           if (!is_account_id(user)) return done(refuse(HostError::not_outside_page()));
           told = CurrentAccount::account(std::move(user));
         }
         HostState& state = host.state();
         {
           auto g = state.account.lock();
           if (!g) return done(refuse(lock_broken()));
           // A report equal to the current account answers at once: no file is written and no
           // window closes.
           if (**g == told) return done(answer_null());
           **g = told;
         }
         // The account in memory is already set here; with a data directory the private directory
         // is made if needed and the file replaced whole, and without one only memory changes.
         if (state.data_dir) {
           if (auto st = ensure_private_dir(*state.data_dir); !st) return done(refuse(HostError::message(st.error())));
           const auto path = *state.data_dir / std::string(kAccountFileName);
           if (auto st = write_atomically(path, account_file_text(told)); !st) {
             return done(refuse(HostError::message(st.error())));
           }
         }
         // Closing runs on the blocking pool because it sleeps kAccountCloseWaitMs; the command's
         // answer is whatever close_app_windows returns. Host is captured by reference and must
         // outlive the task.
         host.backend().runtime().spawn_blocking([&host, done = std::move(done)] { done(close_app_windows(host)); });
       }});
  host.add_command({.name = "clear_device",
                    .run_async = [&host](const json&, CommandDone done) {
                      // Clearing sleeps and waits up to a minute for the browsing data, so it runs
                      // on the blocking pool too.
                      host.backend().runtime().spawn_blocking(
                          [&host, done = std::move(done)] { done(clear_device(host)); });
                    }});
  register_sign_in_commands(host);
}

}  // namespace plenfold::host
