// The app sign-in broker in the host: an app window's authorize request waits in the sign-in
// table until the launcher takes it and reports the result, or until its deadline; the result
// goes back to the same window instance, and only while it shows its own app's pages.
#include "accounts/accounts.hpp"
#include "core/allowlist.hpp"
#include "core/broker.hpp"
#include "core/diag.hpp"
#include "core/slug.hpp"
#include "core/user_apps.hpp"

namespace plenfold::host {

namespace {

constexpr const char* kSignInEvent = "window.dispatchEvent(new Event('plenfold:app-sign-in'))";

}  // namespace

void Accounts::run_in_app_window(const std::string& slug, std::uint64_t instance, std::string_view script) {
  if (auto id = windows_.own_window(slug, instance)) (void)ctx_.backend.eval_script(*id, std::string(script));
}

namespace {

// Removes the slug's entry and its place in the queue; with a sequence number, only the entry
// that carries it.
std::optional<PendingSignIn> take_from(SignInTable& table, const std::string& slug,
                                       std::optional<std::uint64_t> sequence) {
  auto it = table.pending.find(slug);
  if (it == table.pending.end() || (sequence && it->second.sequence != *sequence)) return std::nullopt;
  PendingSignIn entry = std::move(it->second);
  table.pending.erase(it);
  std::erase(table.queue, slug);
  return entry;
}

}  // namespace

std::optional<PendingSignIn> Accounts::take_entry(const std::string& slug, std::uint64_t sequence) {
  auto table = sign_ins_.lock();
  if (!table) return std::nullopt;
  return take_from(**table, slug, sequence);
}

void Accounts::drop_sign_in(const std::string& slug) {
  if (auto table = sign_ins_.lock()) (void)take_from(**table, slug, std::nullopt);
}

void Accounts::show_failure_dialog(const std::string& slug, const std::string& message) {
  if (failure_dialog_open_.exchange(true)) return;
  fw::MessageDialog dialog;
  dialog.title = "Couldn\u2019t sign in to " + catalog_.app_name(slug);
  dialog.text = message;
  dialog.buttons = {"Open Plenfold", "Close"};
  ctx_.backend.message_dialog(dialog, [this](std::optional<std::size_t> button) {
    failure_dialog_open_ = false;
    if (button && *button == 0) ctx_.show_launcher();
  });
}

// Sends the window that asked to the result address: only the same window instance, and only
// while it shows its own app's pages.
void Accounts::deliver(const std::string& slug, std::uint64_t instance, const Url& address) {
  auto record = windows_.open_record(slug);
  if (!record || record->instance != instance) return;
  auto id = windows_.own_window(slug, instance);
  if (!id) {
    diagnostic(DiagSource::kHost, slug + " left its own pages; its sign-in was dropped");
    return;
  }
  const std::string href = address.href();
  std::string literal;
  try {
    literal = json(href).dump();
  } catch (const std::exception&) {
    literal.clear();
  }
  if (literal.empty() || !ctx_.backend.eval_script(*id, "location.replace(" + literal + ")")) {
    (void)ctx_.backend.navigate(*id, href);
  }
}

void Accounts::fail_sign_in(const std::string& slug, const PendingSignIn& entry, const std::string& message) {
  const bool no_answer = message == kSignInNoAnswerText;
  diagnostic(DiagSource::kHost, slug + " not signed in (" + (no_answer ? "no answer" : "refused") + ")");
  if (!entry.silent) {
    run_in_app_window(slug, entry.instance, sign_in_overlay_removal_script());
    show_failure_dialog(slug, message);
    return;
  }
  const auto& c = ctx_.config;
  if (auto address = login_required_address(c.apps_domain, slug, entry.request.state)) {
    deliver(slug, entry.instance, *address);
  }
}

void Accounts::sign_in_task(const std::string& slug, std::uint64_t instance, const Url& address) {
  const HostConfig& c = ctx_.config;
  const bool silent = is_silent_request(address);
  auto checked = check_authorize_request(address, c.service_host, c.apps_domain, slug);
  if (!checked) {
    diagnostic(DiagSource::kHost, "refused an authorize request from " + slug + ": " + debug_form(checked.error()));
    if (!silent) show_failure_dialog(slug, kSignInRefusedText);
    return;
  }
  // The window that asked must still be the app's window.
  auto record = windows_.open_record(slug);
  if (!record || record->instance != instance) return;

  std::uint64_t sequence = 0;
  {
    auto table = sign_ins_.lock();
    if (!table) return;
    auto it = (*table)->pending.find(slug);
    if (it != (*table)->pending.end() && it->second.instance == instance && it->second.request == *checked) return;
    sequence = ++(*table)->sequence;
    std::erase((*table)->queue, slug);
    (*table)->queue.push_back(slug);
    (*table)->pending.insert_or_assign(slug, PendingSignIn{std::move(*checked), address, sequence, instance, silent, false});
  }

  // The person's own apps are never signed in through the launcher.
  if (is_user_app_slug_form(slug)) {
    auto entry = take_entry(slug, sequence);
    if (!entry) return;
    if (entry->silent) {
      fail_sign_in(slug, *entry, kSignInRefusedText);
    } else {
      ctx_.open_outside(entry->address);
    }
    return;
  }

  if (!silent) run_in_app_window(slug, instance, sign_in_overlay_script());
  fw::Backend& b = ctx_.backend;
  const std::string launcher(kLauncherLabel);
  if (!b.has_window(launcher) || !b.eval_script(launcher, kSignInEvent)) {
    if (auto entry = take_entry(slug, sequence)) fail_sign_in(slug, *entry, kSignInNoAnswerText);
    return;
  }
  // The deadline: whatever still carries this request's number then has gone unanswered,
  // taken or not. A newer request of the app carries another number and is left alone.
  b.runtime().set_timer(kSignInDeadlineMs, [this, slug, sequence] {
    if (auto entry = take_entry(slug, sequence)) fail_sign_in(slug, *entry, kSignInNoAnswerText);
  });
}

Answer Accounts::take_app_sign_in() {
  auto table = sign_ins_.lock();
  if (!table) return refuse(lock_broken());
  auto& queue = (*table)->queue;
  while (!queue.empty()) {
    const std::string slug = queue.front();
    queue.pop_front();
    auto it = (*table)->pending.find(slug);
    if (it == (*table)->pending.end()) continue;
    it->second.taken = true;
    return answer(json{{"slug", slug}, {"url", it->second.address.href()}});
  }
  return answer_null();
}

Answer Accounts::finish_with_callback(const std::string& slug, const std::string& callback) {
  const auto& c = ctx_.config;
  auto result = read_sign_in_callback(callback, c.apps_domain, slug);
  if (!result) return refuse(HostError::not_outside_page());
  PendingSignIn entry;
  std::optional<Url> address;
  {
    auto table = sign_ins_.lock();
    if (!table) return refuse(lock_broken());
    auto it = (*table)->pending.find(slug);
    if (it == (*table)->pending.end() || !it->second.taken || it->second.request.state != result->state) {
      return answer_null();
    }
    auto built = sign_in_result_address(it->second.request, c.apps_domain, slug, result->code);
    if (!built) return refuse(HostError::not_outside_page());
    address = std::move(built.value());
    entry = *take_from(**table, slug, std::nullopt);
  }
  diagnostic(DiagSource::kHost, slug + " signed in");
  deliver(slug, entry.instance, *address);
  return answer_null();
}

Answer Accounts::finish_without_callback(const std::string& slug) {
  std::optional<PendingSignIn> entry;
  {
    auto table = sign_ins_.lock();
    if (!table) return refuse(lock_broken());
    auto it = (*table)->pending.find(slug);
    if (it != (*table)->pending.end() && it->second.taken) entry = take_from(**table, slug, std::nullopt);
  }
  if (entry) fail_sign_in(slug, *entry, kSignInRefusedText);
  return answer_null();
}

void Accounts::begin_app_sign_in(const std::string& slug, std::uint64_t instance, const Url& address) {
  ctx_.backend.runtime().spawn([this, slug, instance, address] { sign_in_task(slug, instance, address); });
}

}  // namespace plenfold::host
