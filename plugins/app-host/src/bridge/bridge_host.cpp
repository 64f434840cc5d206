/*
 * Answers the pages of app windows on the bridge scheme and keeps one bridge session per app slug
 * in the host's shared state. Each new app window gets a session that replaces any earlier one for
 * its slug. A window's close removes the session only while that window still owns it.
 * handle_bridge_request first checks the slug, the exact Origin, the HTTP method and the UTF-8
 * body. It then holds the sessions and grants locks around check_bridge_message and acts on the
 * outcome with no lock held. register_bridge stamps the instant the bridge's elapsed time counts
 * from, so it belongs before the first request.
 */
#include "bridge/bridge_host.hpp"

#include <utility>
#include <variant>

#include "accounts/accounts.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"
#include "grants/grants.hpp"
#include "lib/host.hpp"
#include "lib/modules.hpp"

namespace plenfold::host {

namespace {

// Copies the configured version's three parts into the ShellVersion that sessions and the shell
// info take.
plenfold::ShellVersion shell_version(const HostConfig& c) { return {c.version.major, c.version.minor, c.version.patch}; }

// Milliseconds on the runtime's monotonic clock; the bridge's elapsed time and notify.ask's
// asked-at stamp both come from here, so wall-clock changes do not shift them.
std::int64_t mono_now(Host& host) { return host.backend().runtime().monotonic_clock().now_ms(); }

// Echoes back only the app's own origin, allows only POST and a content-type header, and uses
// Vary: Origin so a cached answer for one origin is not reused for another.
fw::Headers cors_headers(const std::string& origin) {
  return {{"Access-Control-Allow-Origin", origin},
          {"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", "content-type"},
          {"Vary", "Origin"},
          {"Cache-Control", "no-store"},
          {"X-Content-Type-Options", "nosniff"}};
}

// A refusal carries no CORS headers, so the page's script cannot read it; it is used when the slug
// or the Origin fails.
fw::SchemeResponse refused() { return fw::SchemeResponse{403, {{"Cache-Control", "no-store"}}, {}}; }

fw::SchemeResponse with_cors(int status, const std::string& origin) { return {status, cors_headers(origin), {}}; }

fw::SchemeResponse reply_200(const std::string& origin, std::string text) {
  fw::SchemeResponse r{200, cors_headers(origin), std::move(text)};
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

// True when every byte is a tab or lies in 0x20..0x7e; an empty string passes, so an empty Origin
// fails later only through the comparison.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// Falls back to the slug only when no record is found; a record with an empty name gives the empty
// string.
std::string app_name(Host& host, const std::string& slug) {
  auto rec = host.find_app(slug);
  return rec ? rec->name : slug;
}

// After the checks, without any lock: the confirmation when the pair needs one, then
// notify.ask or the dispatcher.
void carry_out(Host& host, const std::string& origin, BridgeAccepted accepted,
               fw::SchemeResponder respond) {
  // notify.ask is answered from the host's reminder state as an ok reply carrying the state word;
  // any other accepted request goes to dispatch, and its text is sent as it comes.
  const RawRequest& req = accepted.request;
  if (req.cap == "notify.ask") {
    const std::string word = notify_ask(host, req.method, req.args);
    respond(reply_200(origin, ok_reply(req.v, req.id, json{{"state", word}})));
    return;
  }
  respond(reply_200(origin, dispatch(accepted)));
}

}  // namespace

void register_bridge(Host& host) {
  // A lock failure leaves started_mono_ms at 0, so elapsed times then count from the monotonic
  // clock's own zero.
  if (auto g = host.state().bridge_sessions.lock()) (*g)->started_mono_ms = mono_now(host);
}

// An unknown slug gets an empty declared list; insert_or_assign replaces a session that an earlier
// window of the app left.
void create_session_for_window(Host& host, const std::string& slug, fw::WindowId window) {
  const HostConfig& c = host.config();
  std::vector<std::string> declared;
  if (auto rec = host.find_app(slug)) declared = rec->declared;
  BridgeSession session =
      create_bridge_session(c.apps_domain, c.service_host, slug, c.platform, shell_version(c), declared);
  if (auto g = host.state().bridge_sessions.lock()) {
    (*g)->by_slug.insert_or_assign(slug, AppBridgeSession{std::move(session), window.value});
  }
}

void forget_session(Host& host, const std::string& slug, fw::WindowId window) {
  if (auto g = host.state().bridge_sessions.lock()) {
    auto it = (*g)->by_slug.find(slug);
    // Example: the app opens window 7, then window 9 replaces its session; when window 7 then
    // closes it finds 9 in the entry and leaves it alone.
    if (it != (*g)->by_slug.end() && it->second.window == window.value) (*g)->by_slug.erase(it);
  }
}

// Erasing by key does nothing when the slug has no session.
void forget_session(Host& host, const std::string& slug) {
  if (auto g = host.state().bridge_sessions.lock()) (*g)->by_slug.erase(slug);
}

std::string bridge_page_scripts(Host& host, const std::string& slug) {
  const HostConfig& c = host.config();
  std::vector<std::string> declared;
  if (auto rec = host.find_app(slug)) declared = rec->declared;
  // The app's account key, null when signed out; left out while the launcher has not told the
  // account or it cannot be read.
  ShellInfoAccount account;
  // With no account view the kind keeps its default, which leaves the account out of the shell
  // info.
  if (auto view = app_account_view(host, slug)) {
    account.kind = view->key ? ShellInfoAccount::Kind::kKey : ShellInfoAccount::Kind::kSignedOut;
    // A signed-out app gets an empty key string beside the kSignedOut kind.
    account.key = view->key.value_or("");
  }
  const std::string info = build_shell_info(shell_version(c), c.platform, store_name(c.store), declared, account);
  return shell_info_script(info) + "\n" + bridge_channel_script(bridge_endpoint(c.platform));
}

// Returns "unavailable" when the arguments do not parse, when there is no reminders host, or when
// their lock fails.
std::string notify_ask(Host& host, std::string_view method, const json& args) {
  auto user = notify_ask_args(method, args);
  RemindersHost* reminders = host.reminders();
  if (!user || !reminders) return "unavailable";
  // Each call takes and drops the reminders lock inside the lambda, so the relock on the lines
  // below never nests with it.
  auto word = [&]() -> std::string {
    auto g = reminders->state().lock();
    if (!g) return "unavailable";
    return std::string(notify_ask_state(**g, *user, mono_now(host)));
  };
  if (method == "ask") {
    // Stamps the asked time before telling the launcher, so the word read at the end already
    // reflects the ask.
    if (notify_ask_should_ask(word())) {
      if (auto g = reminders->state().lock()) (*g)->asked_at_mono_ms = mono_now(host);
      host.tell_launcher("window.dispatchEvent(new Event('plenfold:notify-ask'))");
    }
  } else if (method == "changed") {
    // "changed" only flags a refresh; the state word is still read fresh.
    if (auto g = reminders->state().lock()) (*g)->wants_refresh = true;
  }
  return word();
}

void handle_bridge_request(Host& host, const fw::SchemeRequest& request, fw::SchemeResponder respond) {
  const std::string& slug = request.label;
  if (!is_app_slug(slug)) return respond(refused());
  const std::string origin = "https://" + slug + "." + host.config().apps_domain;
  const auto sent_origin = fw::header(request.headers, "Origin");
  if (!sent_origin || !visible_ascii(*sent_origin) || *sent_origin != origin) return respond(refused());
  // A preflight gets 204 with the CORS headers and no body.
  if (request.method == "OPTIONS") return respond(with_cors(204, origin));
  if (request.method != "POST") return respond(with_cors(405, origin));
  if (!is_valid_utf8(request.body)) return respond(with_cors(400, origin));

  BridgeCheck check = BridgeDrop{};
  {
    // The sessions lock is taken before the grants lock, and both stay held through the check so
    // the session and grants cannot change underneath it.
    auto sessions = host.state().bridge_sessions.lock();
    if (!sessions) return respond(with_cors(500, origin));
    auto grants = host.state().grants.lock();
    if (!grants) return respond(with_cors(500, origin));
    auto it = (*sessions)->by_slug.find(slug);
    // An app with no session gets the same silent 204 as a dropped message.
    if (it == (*sessions)->by_slug.end()) return respond(with_cors(204, origin));
    BridgeSession& session = it->second.session;
    const CapabilityStatusMap status = capability_status_map(session);
    const GrantStoreView view(**grants);
    // A negative difference is clamped to 0 before the cast, so the unsigned elapsed time never
    // wraps.
    const std::int64_t elapsed = mono_now(host) - (*sessions)->started_mono_ms;
    check = check_bridge_message(session, request.body, request.page_url,
                                 static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed), status, view);
  }

  // A drop answers 204 with no body; a BridgeReply sends its text as given.
  if (std::holds_alternative<BridgeDrop>(check)) return respond(with_cors(204, origin));
  if (auto* reply = std::get_if<BridgeReply>(&check)) return respond(reply_200(origin, std::move(reply->text)));
  BridgeAccepted accepted = std::move(std::get<BridgeAccepted>(check));
  const RawRequest& req = accepted.request;
  // nfc messages and gated messages without confirmation text skip the dialog and go straight to
  // carry_out.
  if (accepted.activation_gated && req.cap != "nfc") {
    auto text = confirmation_text(app_name(host, slug), req.cap, req.method, req.args);
    if (text) {
      fw::MessageDialog dialog;
      dialog.title = text->title;
      dialog.text = text->message;
      dialog.buttons = {text->confirm, text->cancel};
      dialog.parent_label = slug;
      // The callback owns the moved request and responder and keeps only a reference to the host,
      // so the host must outlive the dialog; either branch calls respond once.
      host.backend().message_dialog(
          dialog, [&host, origin, accepted = std::move(accepted),
                   respond = std::move(respond)](std::optional<std::size_t> button) mutable {
            // A dismissed dialog or any button but the first (the confirm button, index 0) gets a
            // cancelled error reply.
            if (!button || *button != 0) {
              const RawRequest& r = accepted.request;
              respond(reply_200(origin, error_reply(r.v, r.id, BridgeErrorCode::kCancelled, bridge_text::kPersonSaidNo)));
              return;
            }
            carry_out(host, origin, std::move(accepted), std::move(respond));
          });
      return;
    }
  }
  carry_out(host, origin, std::move(accepted), std::move(respond));
}

}  // namespace plenfold::host
