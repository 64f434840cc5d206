// The app sign-in broker in the host: an app window's authorize request waits in the sign-in
// table until the launcher takes it and reports the result, or until its deadline; the result
// goes back to the same window instance, and only while it shows its own app's pages.
#include <atomic>

#include "accounts/accounts.hpp"
#include "core/allowlist.hpp"
#include "core/broker.hpp"
#include "core/diag.hpp"
#include "core/slug.hpp"
#include "desktop/desktop.hpp"
#include "lib/host.hpp"

namespace plenfold::host {

namespace {

constexpr const char* kSignInEvent = "window.dispatchEvent(new Event('plenfold:app-sign-in'))";

// Set while a sign-in failure dialog is on screen; a second failure shows none.
std::atomic<bool> failure_dialog_open{false};

HostError lock_broken() { return HostError::message(kLockError); }

std::optional<OpenApp> open_record(HostState& state, const std::string& slug) {
  auto open = state.open_apps.lock();
  if (!open) return std::nullopt;
  auto it = (*open)->apps.find(slug);
  if (it == (*open)->apps.end()) return std::nullopt;
  return it->second;
}

// The app's window while it is the same instance and shows a page of its own app.
std::optional<fw::WindowId> own_window(Host& host, const std::string& slug, std::uint64_t instance) {
  auto record = open_record(host.state(), slug);
  if (!record || record->instance != instance) return std::nullopt;
  const fw::WindowId id{record->window};
  auto url = host.backend().current_url(id);
  if (!url) return std::nullopt;
  auto owner = app_slug_of_url(host.config().apps_domain, *url);
  if (!owner || *owner != slug) return std::nullopt;
  return id;
}

void run_in_app_window(Host& host, const std::string& slug, std::uint64_t instance, std::string_view script) {
  if (auto id = own_window(host, slug, instance)) (void)host.backend().eval_script(*id, std::string(script));
}

// Removes the slug's entry and its place in the queue; with a sequence number, only the entry
// that carries it.
std::optional<PendingSignIn> take_entry(SignInTable& table, const std::string& slug,
                                        std::optional<std::uint64_t> sequence) {
  auto it = table.pending.find(slug);
  if (it == table.pending.end() || (sequence && it->second.sequence != *sequence)) return std::nullopt;
  PendingSignIn entry = std::move(it->second);
  table.pending.erase(it);
  std::erase(table.queue, slug);
  return entry;
}

std::optional<PendingSignIn> take_entry(Host& host, const std::string& slug, std::uint64_t sequence) {
  auto table = host.state().app_sign_ins.lock();
  if (!table) return std::nullopt;
  return take_entry(**table, slug, sequence);
}

void show_failure_dialog(Host& host, const std::string& slug, const std::string& message) {
  if (failure_dialog_open.exchange(true)) return;
  std::string name = slug;
  if (auto record = host.find_app(slug); record && !record->name.empty()) name = record->name;
  fw::MessageDialog dialog;
  dialog.title = "Couldn\u2019t sign in to " + name;
  dialog.text = message;
  dialog.buttons = {"Open Plenfold", "Close"};
  host.backend().message_dialog(dialog, [&host](std::optional<std::size_t> button) {
    failure_dialog_open = false;
    if (button && *button == 0) host.show_launcher();
  });
}

// Sends the window that asked to the result address: only the same window instance, and only
// while it shows its own app's pages.
void deliver(Host& host, const std::string& slug, std::uint64_t instance, const Url& address) {
  auto record = open_record(host.state(), slug);
  if (!record || record->instance != instance) return;
  auto id = own_window(host, slug, instance);
  if (!id) {
    diagnostic(DiagSource::Host, slug + " left its own pages; its sign-in was dropped");
    return;
  }
  const std::string href = address.href();
  std::string literal;
  try {
    literal = json(href).dump();
  } catch (const std::exception&) {
    literal.clear();
  }
  if (literal.empty() || !host.backend().eval_script(*id, "location.replace(" + literal + ")")) {
    (void)host.backend().navigate(*id, href);
  }
}

void fail_sign_in(Host& host, const std::string& slug, const PendingSignIn& entry, const std::string& message) {
  const bool no_answer = message == kSignInNoAnswerText;
  diagnostic(DiagSource::Host, slug + " not signed in (" + (no_answer ? "no answer" : "refused") + ")");
  if (!entry.silent) {
    run_in_app_window(host, slug, entry.instance, sign_in_overlay_removal_script());
    show_failure_dialog(host, slug, message);
    return;
  }
  const auto& c = host.config();
  if (auto address = login_required_address(c.apps_domain, slug, entry.request.state)) {
    deliver(host, slug, entry.instance, *address);
  }
}

void sign_in_task(Host& host, const std::string& slug, std::uint64_t instance, const Url& address) {
  const HostConfig& c = host.config();
  const bool silent = is_silent_request(address);
  auto checked = check_authorize_request(address, c.service_host, c.apps_domain, slug);
  if (!checked) {
    diagnostic(DiagSource::Host, "refused an authorize request from " + slug + ": " + debug_form(checked.error()));
    if (!silent) show_failure_dialog(host, slug, kSignInRefusedText);
    return;
  }
  // The window that asked must still be the app's window.
  auto record = open_record(host.state(), slug);
  if (!record || record->instance != instance) return;

  std::uint64_t sequence = 0;
  {
    auto table = host.state().app_sign_ins.lock();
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
    auto entry = take_entry(host, slug, sequence);
    if (!entry) return;
    if (entry->silent) {
      fail_sign_in(host, slug, *entry, kSignInRefusedText);
    } else {
      open_outside(host, entry->address);
    }
    return;
  }

  if (!silent) run_in_app_window(host, slug, instance, sign_in_overlay_script());
  fw::Backend& b = host.backend();
  const std::string launcher(kLauncherLabel);
  if (!b.has_window(launcher) || !b.eval_script(launcher, kSignInEvent)) {
    if (auto entry = take_entry(host, slug, sequence)) fail_sign_in(host, slug, *entry, kSignInNoAnswerText);
    return;
  }
  // The deadline: whatever still carries this request's number then has gone unanswered,
  // taken or not. A newer request of the app carries another number and is left alone.
  b.runtime().set_timer(kSignInDeadlineMs, [&host, slug, sequence] {
    if (auto entry = take_entry(host, slug, sequence)) fail_sign_in(host, slug, *entry, kSignInNoAnswerText);
  });
}

Answer take_app_sign_in(Host& host) {
  auto table = host.state().app_sign_ins.lock();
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

Answer finish_with_callback(Host& host, const std::string& slug, const std::string& callback) {
  const auto& c = host.config();
  auto result = read_sign_in_callback(callback, c.apps_domain, slug);
  if (!result) return refuse(HostError::not_outside_page());
  PendingSignIn entry;
  std::optional<Url> address;
  {
    auto table = host.state().app_sign_ins.lock();
    if (!table) return refuse(lock_broken());
    auto it = (*table)->pending.find(slug);
    if (it == (*table)->pending.end() || !it->second.taken || it->second.request.state != result->state) {
      return answer_null();
    }
    auto built = sign_in_result_address(it->second.request, c.apps_domain, slug, result->code);
    if (!built) return refuse(HostError::not_outside_page());
    address = std::move(built.value());
    entry = *take_entry(**table, slug, std::nullopt);
  }
  diagnostic(DiagSource::Host, slug + " signed in");
  deliver(host, slug, entry.instance, *address);
  return answer_null();
}

Answer finish_without_callback(Host& host, const std::string& slug) {
  std::optional<PendingSignIn> entry;
  {
    auto table = host.state().app_sign_ins.lock();
    if (!table) return refuse(lock_broken());
    auto it = (*table)->pending.find(slug);
    if (it != (*table)->pending.end() && it->second.taken) entry = take_entry(**table, slug, std::nullopt);
  }
  if (entry) fail_sign_in(host, slug, *entry, kSignInRefusedText);
  return answer_null();
}

}  // namespace

void begin_app_sign_in(Host& host, const std::string& slug, std::uint64_t instance, const Url& address) {
  host.backend().runtime().spawn([&host, slug, instance, address] { sign_in_task(host, slug, instance, address); });
}

void register_sign_in_commands(Host& host) {
  host.add_command({.name = "take_app_sign_in", .run = [&host](const json&) { return take_app_sign_in(host); }});
  host.add_command({.name = "finish_app_sign_in",
                    .args = {{.name = "slug", .type = ArgType::String},
                             {.name = "callback", .type = ArgType::String, .nullable = true}},
                    .run = [&host](const json& a) -> Answer {
                      const std::string slug = a["slug"].get<std::string>();
                      if (!is_app_slug(slug)) return refuse(HostError::not_slug());
                      if (a["callback"].is_string()) return finish_with_callback(host, slug, a["callback"].get<std::string>());
                      return finish_without_callback(host, slug);
                    }});
}

}  // namespace plenfold::host
