/*
 * Answers bridge requests that app pages send over the scheme handler, one at a time per app, and
 * keeps one bridge session per app window. The constructor hooks into AppWindows: each document
 * start gets the shell-info and channel scripts, each new app window gets a fresh session, a gone
 * app loses its session, and page permission requests are judged against that session and the
 * grant store. handle_request checks the label, origin and method, then queues the request under
 * its slug and starts a worker only if none is running. run_next takes the messages in order, and
 * check_and_answer reads the body and checks it with the sessions lock held, then the grants lock.
 * An accepted call may first need the person's confirmation in a dialog before carry_out answers
 * it. Both places that take the two locks take the sessions lock first.
 */
#include "bridge/bridge.hpp"

#include <exception>
#include <utility>
#include <variant>

#include "core/allowlist.hpp"
#include "core/capabilities.hpp"
#include "core/diag.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"

namespace plenfold::host {

namespace {

// Every answer to a checked request echoes the single origin allowed for the slug, never a
// wildcard. Vary: Origin stops caches from reusing that answer for a different origin.
fw::Headers cors_headers(const std::string& origin) {
  return {{"Access-Control-Allow-Origin", origin},
          {"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", "content-type"},
          {"Vary", "Origin"},
          {"Cache-Control", "no-store"},
          {"X-Content-Type-Options", "nosniff"}};
}

// The 403 carries no CORS headers, so script on the sending page cannot read it.
fw::SchemeResponse refused() { return fw::SchemeResponse{403, {{"Cache-Control", "no-store"}}, {}}; }

fw::SchemeResponse with_cors(int status, const std::string& origin) { return {status, cors_headers(origin), {}}; }

fw::SchemeResponse reply_200(const std::string& origin, std::string text) {
  fw::SchemeResponse r{200, cors_headers(origin), std::move(text)};
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

// Only tab and the printable ASCII range 0x20 to 0x7e pass. Any other byte in the Origin header
// gets the request refused.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

Bridge::Bridge(HostContext& ctx, Catalog& catalog, Accounts& accounts, Grants& grants, Reminders& reminders,
               AppWindows& windows)
    : ctx_(ctx), catalog_(catalog), accounts_(accounts), grants_(grants), reminders_(reminders) {
  // This start time is the base of the elapsed milliseconds that check_and_answer passes to
  // check_bridge_message.
  if (auto g = sessions_.lock()) (*g)->started_mono_ms = ctx_.mono_now();
  windows.add_document_start([this](const std::string& slug) -> std::optional<std::string> {
    auto scripts = page_scripts(slug);
    // An empty script string is turned into nullopt, meaning nothing is injected.
    if (scripts.empty()) return std::nullopt;
    return scripts;
  });
  windows.on_window_made([this](const MadeWindow& made) {
    // Only app windows get a session. insert_or_assign in create_session_for_window replaces any
    // earlier session for the slug, so a reopened window starts fresh.
    if (made.kind == WindowKind::kApp) create_session_for_window(made.slug, made.id);
  });
  // The one-argument overload erases the slug's session whichever window it belonged to.
  windows.on_app_gone([this](const std::string& slug) { forget_session(slug); });
  windows.set_app_permission_hook([this](const std::string& slug, std::shared_ptr<fw::PermissionRequest> request) {
    permission_answer(slug, std::move(request));
  });
}

void Bridge::permission_answer(const std::string& slug, std::shared_ptr<fw::PermissionRequest> request) {
  // The decision is worked out first, then grants_.settle answers the request with it.
  grants_.settle(slug, app_permission_decision(slug, request->url(), request->kind()), request);
}

// After the checks, without any lock: the confirmation when the pair needs one, then
// notify.ask or the dispatcher.
void Bridge::carry_out(const std::string& origin, BridgeAccepted accepted, fw::SchemeResponder respond) {
  const RawRequest& req = accepted.request;
  // notify.ask goes straight to reminders and is answered with the state word it returns; it never
  // reaches dispatch.
  if (req.cap == "notify.ask") {
    const std::string word = reminders_.notify_ask(req.method, req.args);
    respond(reply_200(origin, ok_reply(req.v, req.id, json{{"state", word}})));
    return;
  }
  respond(reply_200(origin, dispatch(accepted)));
}

void Bridge::create_session_for_window(const std::string& slug, fw::WindowId window) {
  const HostConfig& c = ctx_.config;
  std::vector<std::string> declared;
  // A slug missing from the catalog gets a session with no declared capabilities.
  if (auto rec = catalog_.find_app(slug)) declared = rec->declared;
  BridgeSession session = create_bridge_session(c.apps_domain, c.service_host, slug, c.platform, c.version, declared);
  if (auto g = sessions_.lock()) {
    (*g)->by_slug.insert_or_assign(slug, AppBridgeSession{std::move(session), window.value});
  }
}

void Bridge::forget_session(const std::string& slug, fw::WindowId window) {
  if (auto g = sessions_.lock()) {
    auto it = (*g)->by_slug.find(slug);
    // The window id must match, so a late notice from an old window cannot remove the session of a
    // newer window with the same slug.
    if (it != (*g)->by_slug.end() && it->second.window == window.value) (*g)->by_slug.erase(it);
  }
}

void Bridge::forget_session(const std::string& slug) {
  if (auto g = sessions_.lock()) (*g)->by_slug.erase(slug);
}

std::string Bridge::page_scripts(const std::string& slug) {
  const HostConfig& c = ctx_.config;
  std::vector<std::string> declared;
  if (auto rec = catalog_.find_app(slug)) declared = rec->declared;
  // The app's account key, null when signed out; left out while the launcher has not told the
  // account or it cannot be read.
  ShellInfoAccount account;
  // Without a view, account keeps its default value, which leaves the account out of the shell
  // info.
  if (auto view = accounts_.app_account_view(slug)) {
    account.kind = view->key ? ShellInfoAccount::Kind::kKey : ShellInfoAccount::Kind::kSignedOut;
    account.key = view->key.value_or("");
  }
  const std::string info = build_shell_info(c.version, c.platform, store_name(c.store), declared, account);
  return shell_info_script(info) + "\n" + bridge_channel_script(bridge_endpoint(c.platform));
}

void Bridge::handle_request(const fw::SchemeRequest& request, fw::SchemeResponder respond) {
  const std::string& slug = request.label;
  // The label of the window that sent the request names the app. Labels that are not app slugs are
  // refused before any header is read.
  if (!is_app_slug(slug)) return respond(refused());
  std::string origin = "https://" + slug + "." + ctx_.config.apps_domain;
  const auto sent_origin = fw::header(request.headers, "Origin");
  if (!sent_origin || !visible_ascii(*sent_origin) || *sent_origin != origin) return respond(refused());
  // A preflight is answered 204 with the CORS headers; beyond that, only POST is served.
  if (request.method == "OPTIONS") return respond(with_cors(204, origin));
  if (request.method != "POST") return respond(with_cors(405, origin));

  const std::string key = slug;
  bool start = false;
  {
    auto queues = queues_.lock();
    if (!queues) return respond(with_cors(500, origin));
    AppQueue& queue = (*queues)->by_slug[key];
    queue.waiting.push_back(Waiting{std::move(origin), request, std::move(respond)});
    // exchange marks the queue as running and reports whether it already was. Only a request that
    // finds the queue idle spawns a worker, so a slug never has two run_next chains at once.
    start = !std::exchange(queue.running, true);
  }
  if (start) ctx_.backend.runtime().spawn([this, key] { run_next(key); });
}

void Bridge::run_next(const std::string& slug) {
  std::optional<Waiting> message;
  {
    auto queues = queues_.lock();
    if (!queues) return;
    auto it = (*queues)->by_slug.find(slug);
    if (it == (*queues)->by_slug.end()) return;
    if (it->second.waiting.empty()) {
      (*queues)->by_slug.erase(it);
      return;
    }
    message.emplace(std::move(it->second.waiting.front()));
    it->second.waiting.pop_front();
  }
  // A throwing message is logged and the chain goes on, so the queue is never left marked running
  // with no worker.
  try {
    check_and_answer(std::move(*message));
  } catch (const std::exception& e) {
    // The app's later messages still get their turn.
    diagnostic(DiagSource::kHost, std::string("a bridge message failed: ") + e.what());
  }
  {
    auto queues = queues_.lock();
    if (!queues) return;
    auto it = (*queues)->by_slug.find(slug);
    if (it == (*queues)->by_slug.end()) return;
    // The queue is checked again under the lock handle_request pushes under. A message that
    // arrived meanwhile keeps the entry alive and gets a freshly spawned run_next.
    if (it->second.waiting.empty()) {
      (*queues)->by_slug.erase(it);
      return;
    }
  }
  ctx_.backend.runtime().spawn([this, slug] { run_next(slug); });
}

void Bridge::check_and_answer(Waiting message) {
  const std::string& slug = message.request.label;
  const std::string& origin = message.origin;
  const fw::SchemeRequest& request = message.request;
  fw::SchemeResponder respond = std::move(message.respond);
  // A body that is not valid UTF-8 is answered 400 before any other check.
  if (!is_valid_utf8(request.body)) return respond(with_cors(400, origin));
  // The page and size checks first, then the one reading of the body, outside every lock.
  std::optional<BridgeBody> body;
  // When this check fails, body stays empty and check stays BridgeDrop, which is answered 204
  // after the locked part.
  if (bridge_body_readable(ctx_.config.apps_domain, slug, request.page_url, request.body.size())) {
    body = read_bridge_body(request.body);
  }

  BridgeCheck check = BridgeDrop{};
  {
    auto sessions = sessions_.lock();
    if (!sessions) return respond(with_cors(500, origin));
    auto it = (*sessions)->by_slug.find(slug);
    // The grant store's lock is taken (after the sessions') even for an app without a session,
    // so a broken store answers 500 whatever the message.
    bool has_session = it != (*sessions)->by_slug.end();
    auto checked = grants_.read([&](const GrantStore& store) {
      if (!has_session || !body) return;  // no session, or dropped unread
      BridgeSession& session = it->second.session;
      const CapabilityStatusMap status = capability_status_map(session);
      const GrantStoreView view(store);
      const std::int64_t elapsed = ctx_.mono_now() - (*sessions)->started_mono_ms;
      // Elapsed time is clamped at zero, so a clock reading earlier than the start time never
      // wraps around in the unsigned value.
      check = check_bridge_message(session, std::move(*body), request.page_url,
                                   static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed), status, view);
    });
    // A failed grant-store read answers 500. It is tested before has_session, so a broken store
    // gives 500 even for an app without a session.
    if (!checked) return respond(with_cors(500, origin));
    if (!has_session) return respond(with_cors(204, origin));
  }

  if (std::holds_alternative<BridgeDrop>(check)) return respond(with_cors(204, origin));
  if (auto* reply = std::get_if<BridgeReply>(&check)) return respond(reply_200(origin, std::move(reply->text)));
  BridgeAccepted accepted = std::move(std::get<BridgeAccepted>(check));
  const RawRequest& req = accepted.request;
  // nfc never gets a dialog here, even when it is activation gated. Other calls get one only when
  // confirmation_text returns text; otherwise they go straight to carry_out.
  if (accepted.activation_gated && req.cap != "nfc") {
    auto text = confirmation_text(catalog_.app_name(slug), req.cap, req.method, req.args);
    if (text) {
      fw::MessageDialog dialog;
      dialog.title = text->title;
      dialog.text = text->message;
      dialog.buttons = {text->confirm, text->cancel};
      dialog.parent_label = slug;
      ctx_.backend.message_dialog(
          dialog, [this, origin, accepted = std::move(accepted),
                   respond = std::move(respond)](std::optional<std::size_t> button) mutable {
            if (!button || *button != 0) {
              const RawRequest& r = accepted.request;
              respond(reply_200(origin, error_reply(r.v, r.id, BridgeErrorCode::kCancelled, bridge_text::kPersonSaidNo)));
              return;
            }
            carry_out(origin, std::move(accepted), std::move(respond));
          });
      return;
    }
  }
  carry_out(origin, std::move(accepted), std::move(respond));
}

PermissionOutcome Bridge::app_permission_decision(const std::string& slug, const std::string& address,
                                                  fw::PermissionKind kind) {
  // Every refusal here returns the default PermissionOutcome: an empty address, a page belonging
  // to another slug, a missing session or a broken lock.
  if (address.empty()) return {};
  auto page = app_slug_of_url(ctx_.config.apps_domain, address);
  if (!page || *page != slug) return {};
  // Sessions before grants, as the bridge checks take them; both released on return, before
  // any prompt.
  auto sessions = sessions_.lock();
  if (!sessions) return {};
  auto it = (*sessions)->by_slug.find(slug);
  if (it == (*sessions)->by_slug.end()) return {};
  // Camera and microphone asked together are judged one by one, then answered as one.
  std::vector<std::pair<std::string, PermissionAnswer>> answers;
  // Each capability must be readable in the grant store, known, declared by the session and
  // web-available on this platform. If any one fails, the whole request is refused.
  for (const auto cap : permission_capabilities(kind)) {
    // A broken grant store refuses whatever was asked.
    const auto stored = grants_.decision(slug, cap);
    if (!stored) return {};
    const CapabilityEntry* entry = lookup_capability(cap);
    if (!entry || !it->second.session.declared.contains(cap)) return {};
    if (entry->on(ctx_.config.platform).value != Availability::kWeb) return {};
    answers.emplace_back(std::string(cap),
                         entry->permissions.empty() ? PermissionAnswer::kAllow : permission_answer_of(*stored));
  }
  return combine_permission_answers(answers);
}

}  // namespace plenfold::host
