// tool_sign_in, tool_sign_out and tool_session_state.

#include <memory>
#include <optional>
#include <vector>

#include "core/diag.hpp"
#include "core/tool_session.hpp"
#include "tool_sessions/tool_sessions.hpp"

namespace plenfold::host {

namespace {

// Sign-in waits up to 15 seconds for the service, sign-out up to 6.
constexpr std::int64_t kSignInTimeLimitMs = 15000;
constexpr std::int64_t kSignOutTimeLimitMs = 6000;
constexpr std::string_view kToolWindowPrefix = "_tool-";

// substr clamps to the string's length, so a string shorter than `head` never matches.
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// The request both commands send, once every value it carries has been checked; nothing when
// one does not qualify.
std::optional<fw::HttpRequest> endpoint_request(const HostContext& ctx, const json& args, std::string method,
                                                std::string body, std::int64_t time_limit_ms) {
  // Points into `args` itself; nothing when the member is missing or not a string.
  const auto text = [&args](const char* name) -> const std::string* {
    const auto it = args.find(name);
    return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* url = text("url");
  const std::string* authorization = text("authorization");
  const std::string* dpop = text("dpop");
  // The URL must equal the one endpoint built from the service host exactly, so a request can
  // never go anywhere else.
  if (!url || *url != tool_session_endpoint(ctx.config.service_host)) return std::nullopt;
  // Both headers are passed through only after their shape checks pass.
  if (!authorization || !is_dpop_authorization(*authorization) || !dpop || !is_dpop_proof(*dpop)) return std::nullopt;
  fw::HttpRequest request;
  request.method = std::move(method);
  request.url = *url;
  request.headers = {{"authorization", *authorization},
                     {"dpop", *dpop},
                     {"content-type", "application/json"},
                     {"user-agent", host_user_agent(ctx.config)}};
  request.body = std::move(body);
  request.time_limit_ms = time_limit_ms;
  request.max_body_bytes = kToolSessionMaxBody;
  return request;
}

// Every window whose label starts with "_tool-" is reloaded; a failed reload is logged and the
// rest still go.
void reload_tool_windows(HostContext& ctx) {
  for (const std::string& label : ctx.backend.window_labels()) {
    if (!starts_with(label, kToolWindowPrefix)) continue;
    if (auto st = ctx.backend.reload(label); !st) diagnostic(DiagSource::kHost, "a tool window was not reloaded: " + st.error());
  }
}

bool holds_session(const std::vector<fw::Cookie>& cookies) {
  for (const auto& c : cookies) {
    // A session cookie with an empty value does not count as a session.
    if (c.name == kToolSessionCookie && !c.value.empty()) return true;
  }
  return false;
}

// Deletes the session cookies in `doomed` one after the other; `done` hears the first failure.
void delete_each(HostContext& ctx, std::shared_ptr<std::vector<fw::Cookie>> doomed, std::function<void(Status)> done) {
  // With nothing left, or nothing to begin with, the deletion succeeds.
  if (doomed->empty()) {
    done({});
    return;
  }
  // Takes from the back, so cookies are deleted in reverse of listing order; the shared vector
  // outlives each asynchronous step.
  fw::Cookie next = doomed->back();
  doomed->pop_back();
  ctx.backend.delete_cookie(next, [&ctx, doomed, done = std::move(done)](Status st) mutable {
    if (!st) {
      done(st);
      return;
    }
    // The next deletion starts only from the previous one's callback, so deletions never overlap.
    delete_each(ctx, std::move(doomed), std::move(done));
  });
}

void sign_in(HostContext& ctx, const json& args, CommandDone done) {
  std::optional<std::string> replaces;
  if (args.contains("replaces") && args["replaces"].is_string()) replaces = args["replaces"].get<std::string>();
  // `replaces` goes into the body as given; being a session id only decides, below, whether tool
  // windows are reloaded.
  const bool replacing = replaces && is_session_id(*replaces);
  auto request = endpoint_request(ctx, args, "POST", tool_sign_in_body(replaces), kSignInTimeLimitMs);
  if (!request) {
    done(refuse(HostError::not_outside_page()));
    return;
  }
  // The callbacks hold `ctx` by reference, so the context must outlive the request and cookie
  // calls.
  ctx.backend.http().send(std::move(*request), [&ctx, replacing, done](Result<fw::HttpResponse> r) {
    if (!r) {
      done(refuse(HostError(transport_failure_text(r.error()))));
      return;
    }
    // A non-200 status is answered, not refused, so the page can see it, e.g. 401 gives
    // {"status":401}.
    if (r->status != 200) {
      done(answer(json{{"status", r->status}}));
      return;
    }
    auto session = parse_tool_session(r->body, ctx.unix_now());
    if (!session) {
      diagnostic(DiagSource::kHost, "the tool session answer is unusable: " + session.error());
      // A 200 with an unreadable body is answered as status 502, with the reason only in the
      // diagnostics.
      done(answer(json{{"status", 502}}));
      return;
    }
    const auto expiry = cookie_expiry_s(session->expires_at_ms);
    if (!expiry) {
      done(refuse(HostError::message("bad expiry")));
      return;
    }
    const std::string origin = service_origin(ctx.config);
    // The cookies are listed before the new one is added, so `present` tells whether a session
    // cookie was already there.
    ctx.backend.list_cookies(origin + "/", [&ctx, replacing, expiry, session = std::move(*session),
                                            done](Result<std::vector<fw::Cookie>> listed) {
      // A profile that cannot say counts as holding no session: the tool windows are reloaded.
      const bool present = listed && holds_session(*listed);
      // Secure, HTTP-only and lax, for the service host and every path, expiring with the session.
      fw::Cookie cookie;
      cookie.name = session.name;
      cookie.value = session.value;
      cookie.domain = ctx.config.service_host;
      cookie.path = "/";
      cookie.secure = true;
      cookie.http_only = true;
      cookie.same_site = fw::SameSite::kLax;
      cookie.expires_unix_s = *expiry;
      ctx.backend.add_cookie(cookie, [&ctx, replacing, present, session, done](Status stored) {
        if (!stored) {
          diagnostic(DiagSource::kHost, "the tool session cookie was refused: " + stored.error());
          done(refuse(HostError::message("the tools' sign-in could not be stored")));
          return;
        }
        // Tool windows are reloaded unless a valid `replaces` swapped a session that was already
        // present; a first sign-in always reloads them.
        if (!(replacing && present)) reload_tool_windows(ctx);
        done(answer(json{{"status", 200}, {"sessionId", session.session_id}, {"expiresAt", session.expires_at_ms}}));
      });
    });
  });
}

void sign_out(HostContext& ctx, const json& args, CommandDone done) {
  std::optional<fw::HttpRequest> request;
  // The request exists only for a valid sessionId whose url, authorization and dpop pass
  // endpoint_request; otherwise only the cookie is removed.
  if (args.contains("sessionId") && args["sessionId"].is_string() &&
      is_session_id(args["sessionId"].get_ref<const std::string&>())) {
    request = endpoint_request(ctx, args, "DELETE", tool_sign_out_body(args["sessionId"].get<std::string>()),
                               kSignOutTimeLimitMs);
  }
  const std::string origin = service_origin(ctx.config);
  // The cookie goes first: a failure here ends the command before any window or request.
  ctx.backend.list_cookies(origin + "/", [&ctx, request = std::move(request), done](
                                              Result<std::vector<fw::Cookie>> listed) mutable {
    // When the cookies cannot be listed, nothing is deleted, reloaded or sent.
    if (!listed) {
      done(refuse(HostError(listed.error())));
      return;
    }
    auto doomed = std::make_shared<std::vector<fw::Cookie>>();
    for (const auto& c : *listed) {
      // Every cookie with the session name is deleted, empty ones included.
      if (c.name == kToolSessionCookie) doomed->push_back(c);
    }
    delete_each(ctx, doomed, [&ctx, request = std::move(request), done](Status deleted) mutable {
      if (!deleted) {
        done(refuse(HostError(deleted.error())));
        return;
      }
      // Windows reload once the cookies are gone, before the service hears of it.
      reload_tool_windows(ctx);
      if (!request) {
        done(answer_null());
        return;
      }
      // Whatever the service answers, the session is over on this side.
      ctx.backend.http().send(std::move(*request), [done](Result<fw::HttpResponse>) { done(answer_null()); });
    });
  });
}

void session_state(HostContext& ctx, CommandDone done) {
  // Answers whether a non-empty session cookie is set, without contacting the service.
  ctx.backend.list_cookies(service_origin(ctx.config) + "/", [done](Result<std::vector<fw::Cookie>> listed) {
    if (!listed) {
      done(refuse(HostError(listed.error())));
      return;
    }
    done(answer(json{{"present", holds_session(*listed)}}));
  });
}

}  // namespace

std::string transport_failure_text(std::string_view client_error) {
  const auto begins = [client_error](const char* head) { return starts_with(client_error, head); };
  // Maps transport errors to text for the page, e.g. an error starting with kTimeLimitReached
  // becomes "the site did not answer in time".
  if (begins(fw::kTimeLimitReached)) return "the site did not answer in time";
  // Only this error is compared whole; the others match by their beginning.
  if (client_error == fw::kResponseTooLarge) return "the site's answer was too large";
  if (begins(fw::kCouldNotConnect) || begins(fw::kCouldNotResolve)) return "the site could not be reached";
  if (begins(fw::kPartialBody) || begins(fw::kReceiveFailed)) return "the site's answer was cut short";
  // Any other error text is passed on unchanged.
  return std::string(client_error);
}

void register_tool_sessions(HostContext& ctx) {
  const auto text = [](const char* name) { return ArgInfo{name, ArgType::kString}; };
  const auto optional_text = [](const char* name) {
    return ArgInfo{.name = name, .type = ArgType::kString, .optional = true};
  };
  ctx.add_command({.name = "tool_sign_in",
                   .args = {text("url"), text("authorization"), text("dpop"), optional_text("replaces")},
                   .run_async = [&ctx](const json& args, CommandDone done) { sign_in(ctx, args, std::move(done)); }});
  // All arguments are optional so the local cookie can be removed even when the service request
  // cannot be made.
  ctx.add_command({.name = "tool_sign_out",
                   .args = {optional_text("url"), optional_text("authorization"), optional_text("dpop"),
                            optional_text("sessionId")},
                   .run_async = [&ctx](const json& args, CommandDone done) { sign_out(ctx, args, std::move(done)); }});
  ctx.add_command({.name = "tool_session_state",
                   .args = {},
                   .run_async = [&ctx](const json&, CommandDone done) { session_state(ctx, std::move(done)); }});
}

}  // namespace plenfold::host
