// The current account (`app_account`), what app pages see of it, and clearing the device.
#include "accounts/accounts.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/slug.hpp"

namespace plenfold::host {

Accounts::Accounts(HostContext& ctx, Catalog& catalog, OwnApps& own, AppWindows& windows)
    : ctx_(ctx), catalog_(catalog), own_(own), windows_(windows) {
  // The account partition first (while the account is known), so the page's own scripts never
  // see the unpartitioned storage.
  windows.add_document_start([this](const std::string& slug) { return partition_script(slug); });
  // The hook only starts the sign-in: begin_app_sign_in spawns sign_in_task on the runtime, so the
  // window code that calls it never waits on the table or the launcher.
  windows.set_sign_in_hook([this](const std::string& slug, std::uint64_t instance, const Url& address) {
    begin_app_sign_in(slug, instance, address);
  });
  windows.on_app_gone([this](const std::string& slug) { drop_sign_in(slug); });
  register_commands();
}

// Without a data file path nothing is read and the account keeps its value; leftover temporaries
// beside the file are removed before it is read, and at most 4096 bytes are taken.
void Accounts::load() {
  auto path = ctx_.data_file(kAccountFileName);
  if (!path) return;
  remove_leftover_temporaries(*path);
  auto text = read_record(*path, 4096);
  if (!text) {
    diagnostic(DiagSource::kHost, "ignored " + path->string() + ": " + text.error());
    return;
  }
  const CurrentAccount account = account_from_file_text(*text);
  // An empty file reads as not told without a diagnostic; only text that does not parse as an
  // account is reported, and either way the account becomes not told.
  if (account.kind == CurrentAccount::Kind::kNotTold && !text->empty()) {
    diagnostic(DiagSource::kHost, "ignored " + path->string() + ": not an account");
  }
  if (auto g = account_.lock()) **g = account;
}

// Nothing when the lock can't be taken or the launcher hasn't reported; a view without a key when
// signed out; otherwise the key comes from app_account_key over the account id and the slug.
std::optional<AppAccountView> Accounts::app_account_view(const std::string& slug) {
  auto g = account_.lock();
  if (!g) return std::nullopt;
  const CurrentAccount& account = **g;
  switch (account.kind) {
    case CurrentAccount::Kind::kNotTold: return std::nullopt;
    case CurrentAccount::Kind::kSignedOut: return AppAccountView{};
    case CurrentAccount::Kind::kAccount: return AppAccountView{app_account_key(account.id, slug)};
  }
  return std::nullopt;
}

std::optional<std::string> Accounts::partition_script(const std::string& slug) {
  CurrentAccount account;
  {
    auto g = account_.lock();
    if (!g) return std::nullopt;
    account = **g;
  }
  return account_partition_script(account, slug);
}

// Clears the webview profile's browsing data and waits for the answer.
Answer Accounts::clear_browsing_data() {
  fw::Runtime& rt = ctx_.backend.runtime();
  auto signal = rt.make_signal();
  // The callback holds its own shared copies of the outcome and its mutex, so they stay valid if
  // this method has already returned after the deadline.
  auto outcome = std::make_shared<std::optional<Status>>();
  auto mutex = std::make_shared<std::mutex>();
  ctx_.backend.clear_browsing_data([signal, outcome, mutex](Status st) {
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
      // The outcome is checked before each wait, so an answer that came before the first wait is
      // not missed.
      if (*outcome) {
        HOST_TRY(**outcome);
        return answer_null();
      }
    }
    if (!rt.wait(*signal, deadline) && rt.monotonic_clock().now_ms() >= deadline) {
      return refuse(HostError::message("the browsing data was not cleared in time"));
    }
    if (rt.stopping()) return refuse(HostError::message("the browsing data was not cleared: the shell is ending"));
  }
}

Answer Accounts::clear_device() {
  HOST_TRY(own_.clear());
  HOST_TRY(windows_.destroy_windows_but_launcher());
  fw::Runtime& rt = ctx_.backend.runtime();
  rt.sleep_for(kClearBeforeMs);
  HOST_TRY(clear_browsing_data());
  rt.sleep_for(kClearAfterMs);
  return answer_null();
}

}  // namespace plenfold::host
