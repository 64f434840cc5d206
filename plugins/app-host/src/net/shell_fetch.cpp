// shell_fetch: one request on the launcher's behalf, to the service's own origins only.

#include "core/json_escape.hpp"
#include "net/shell_fetch.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace plenfold::host {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Whether one of the "&"-separated segments of `body` is exactly `segment`.
bool has_form_segment(std::string_view body, std::string_view segment) {
  for (;;) {
    const auto amp = body.find('&');
    if (body.substr(0, amp) == segment) return true;
    if (amp == std::string_view::npos) return false;
    body.remove_prefix(amp + 1);
  }
}

// The origin as configured, normalised the way an address's origin is serialised; a
// configured value that is not an address gives an origin nothing matches.
std::string configured_origin(std::string_view text) {
  auto url = parse_url(text);
  return url ? url->origin() : std::string("null");
}

// A header pair of the request: a two-element array of strings.
Status check_header_pair(const json& pair) {
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
    return fail("expected a name and a value");
  }
  return {};
}

Status check_request_members(const json& req) {
  for (const char* member : {"url", "method"}) {
    if (!req.contains(member)) return fail(std::string("missing member ") + member);
    if (!req[member].is_string()) return fail(std::string(member) + " must be a string");
  }
  if (!req.contains("headers")) return fail("missing member headers");
  const json& headers = req["headers"];
  if (!headers.is_array()) return fail("headers must be an array");
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (auto st = check_header_pair(headers[i]); !st) return fail("headers[" + std::to_string(i) + "]: " + st.error());
  }
  if (req.contains("body") && !req["body"].is_null() && !req["body"].is_string()) {
    return fail("body must be a string or null");
  }
  return {};
}

Status check_request(const json& req) {
  if (auto st = check_request_members(req); !st) return fail("req: " + st.error());
  return {};
}

// Whether the text is UTF-8: runs of ASCII are passed over eight bytes at a time, and only
// what follows the first other byte is decoded.
bool utf8_text(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i == s.size() || is_valid_utf8(s.substr(i));
}

// Appends UTF-8 text as a JSON string, escaped exactly as the compact writer escapes it.
void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* run = s.data();
  const char* const end = s.data() + s.size();
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    append_json_escape(out, c);
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
}

// The answer to the launcher: status, the headers it may see, the body as text. The body goes
// from the exchange's buffer into the answer's text in one escaping pass, with no tree between.
Answer fetch_answer(fw::HttpResponse response) {
  if (response.body.size() > kFetchMaxBody) return refuse(HostError::message(fw::kResponseTooLarge));
  auto& headers = response.headers;
  headers.erase(std::remove_if(headers.begin(), headers.end(), [](const auto& h) { return !is_plain_header_value(h.second); }),
                headers.end());
  ordered_json header_list = ordered_json::array();
  for (auto& [name, value] : headers) header_list.push_back(ordered_json::array({std::move(name), std::move(value)}));
  // Valid UTF-8 goes through as it is; otherwise invalid sequences become U+FFFD.
  std::string repaired;
  if (!utf8_text(response.body)) repaired = utf8_encode(utf8_decode(response.body));
  const std::string_view body = repaired.empty() ? std::string_view(response.body) : std::string_view(repaired);
  const std::string header_text = to_compact(header_list);
  std::string text;
  text.reserve(body.size() + body.size() / 8 + header_text.size() + 48);
  text += "{\"status\":";
  text += std::to_string(response.status);
  text += ",\"headers\":";
  text += header_text;
  text += ",\"body\":";
  append_json_string(text, body);
  text += '}';
  return Answer(std::move(text));
}

}  // namespace

std::vector<std::string> service_origins(const HostConfig& config) {
  return {configured_origin(service_origin(config)), configured_origin(config.api_origin),
          configured_origin(config.dev_web_origin), configured_origin(config.dev_api_origin)};
}

bool is_method_token(std::string_view method) {
  return !method.empty() && std::all_of(method.begin(), method.end(), is_token_char);
}

std::int64_t fetch_time_limit_ms(std::string_view url, const std::string* body) {
  auto parsed = parse_url(url);
  const std::string path = parsed ? parsed->pathname() : std::string();
  if (ends_with(path, "/oauth2/token") && body && has_form_segment(*body, "grant_type=refresh_token")) return 12000;
  if (path == "/api/shell/delete-account") return 120000;
  return 30000;
}

bool is_dropped_request_header(std::string_view name) {
  const std::string n = lower_ascii(name);
  return n == "host" || n == "origin" || n == "cookie" || n == "referer" || n == "content-length";
}

bool is_plain_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

void register_shell_fetch(HostContext& ctx) {
  ctx.add_command(
      {.name = "shell_fetch",
       .args = {{.name = "req", .type = ArgType::kObject, .check = check_request}},
       .run_async = [&ctx](const json& args, CommandDone done) {
         const json& req = args["req"];
         // Parsed once: the serialised address is what goes out, so the HTTP client reaches the
         // host that was checked whatever the page wrote (a backslash, a tab, escapes, case).
         const auto checked = checked_service_address(req["url"].get_ref<const std::string&>(),
                                                      service_origins(ctx.config));
         const std::string method = req["method"];
         if (!checked || !is_method_token(method)) {
           done(refuse(HostError::not_outside_page()));
           return;
         }
         const std::string& url = *checked;
         fw::HttpRequest request;
         request.method = method;
         request.url = url;
         bool named_agent = false;
         for (const auto& pair : req["headers"]) {
           const std::string name = pair[0];
           if (is_dropped_request_header(name)) continue;
           named_agent = named_agent || lower_ascii(name) == "user-agent";
           request.headers.emplace_back(name, pair[1].get<std::string>());
         }
         // The host's own user agent, unless the page names one.
         if (!named_agent) request.headers.insert(request.headers.begin(), {"user-agent", host_user_agent(ctx.config)});
         if (req.contains("body") && req["body"].is_string()) request.body = req["body"].get<std::string>();
         request.time_limit_ms = fetch_time_limit_ms(url, request.body ? &*request.body : nullptr);
         request.max_body_bytes = kFetchMaxBody;
         // The exchange runs off this worker; the answer comes back as a worker task.
         ctx.backend.http().send(std::move(request), [done](Result<fw::HttpResponse> r) {
           if (!r) {
             done(refuse(HostError(r.error())));
             return;
           }
           done(fetch_answer(std::move(*r)));
         });
       }});
}

}  // namespace plenfold::host
