// A small program on the GTK backend alone, driven by the end-to-end tests.
//
//   gtk_smoke                 runs the backend checks below in real windows and exits with
//                             status 0 when all of them hold ("check <name>: ok" lines, then
//                             "smoke: passed" or "smoke: failed <n>").
//   gtk_smoke --serve [args]  takes the single-instance guard and keeps a launcher-like window
//                             open until it is closed or the process is told to end; a second
//                             "--serve" launch hands its arguments over ("smoke: second launch
//                             …" in the first process, "smoke: handed over" in the second).
//
// The pages live on the asset origin; the launcher page talks to the program through the
// command client, the second window (without command permissions) through a host scheme.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "fake_notifications.hpp"
#include "plenfold/framework/gtk.hpp"

namespace pf = plenfold::fw;
using plenfold::fail;

namespace {

// The two iframes, a mailto: address and a same-origin page, let the checks show that subframe
// navigations never reach the navigation hook and that frames get no command client.
constexpr const char* kLauncherPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Smoke</title><script src="/launcher.js"></script></head>
<body><iframe src="mailto:frame@example.invalid"></iframe><iframe src="/frame.html"></iframe></body></html>
)";

// Runs in the launcher window, which has command permissions, and sends each outcome back through
// smoke|report as a key and string value. smoke|forbidden lies outside the window's list and must
// be refused, and overwriting the client must not stick. The theme listener reports only when the
// dark-scheme match changes.
constexpr const char* kLauncherScript = R"JS(
const ipc = window.__PLENFOLD_IPC__;
const report = (key, value) => ipc.invoke('smoke|report', { key: key, value: String(value) });
ipc.invoke('smoke|shell_info', { from: 'launcher' })
  .then(a => { document.title = 'ready'; return report('launcher', JSON.stringify(a)); })
  .catch(e => report('launcher', 'error ' + e));
ipc.invoke('smoke|forbidden', {}).then(() => report('refused', 'answered'), e => report('refused', e));
try { window.__PLENFOLD_IPC__ = null; } catch (e) {}
report('client-kept', typeof window.__PLENFOLD_IPC__.invoke);
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', e => report('theme-dark', e.matches));
)JS";

constexpr const char* kFramePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/frame.js"></script></head><body>frame</body></html>
)";

// The frame reaches the client through its same-origin parent and reports whether it has one of
// its own; the checks expect "undefined".
constexpr const char* kFrameScript = R"JS(
window.parent.__PLENFOLD_IPC__.invoke('smoke|report', { key: 'frame-client', value: typeof window.__PLENFOLD_IPC__ });
)JS";

constexpr const char* kOtherPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Other</title><script src="/other.js"></script></head><body>other</body></html>
)";

// The other window has no command client, so it reports through a POST to the smoke-bridge scheme.
// It also calls the ipc channel directly and reports the HTTP status and body it gets back.
constexpr const char* kOtherScript = R"JS(
const bridge = (key, value) => fetch('smoke-bridge://localhost/report',
  { method: 'POST', body: JSON.stringify({ key: key, value: String(value) }) });
bridge('other-client', typeof window.__PLENFOLD_IPC__);
fetch('ipc://localhost/' + encodeURIComponent('smoke|shell_info'), { method: 'POST', body: '{}' })
  .then(r => r.text().then(t => bridge('other-ipc', r.status + ' ' + t)))
  .catch(e => bridge('other-ipc', 'error ' + e));
)JS";

// connect-src must list ipc: and smoke-bridge: for the fetches in the page scripts, and frame-src
// lets both launcher iframes be requested.
constexpr const char* kCsp =
    "default-src 'none'; script-src 'self'; connect-src 'self' ipc: smoke-bridge:; frame-src 'self' mailto:";

// Maps request paths on the asset origin to the pages above; an unknown path gives nullopt.
std::optional<pf::Asset> asset(const std::string& path) {
  if (path == "/index.html") return pf::Asset{kLauncherPage, "text/html"};
  if (path == "/launcher.js") return pf::Asset{kLauncherScript, "text/javascript"};
  if (path == "/frame.html") return pf::Asset{kFramePage, "text/html"};
  if (path == "/frame.js") return pf::Asset{kFrameScript, "text/javascript"};
  if (path == "/other.html") return pf::Asset{kOtherPage, "text/html"};
  if (path == "/other.js") return pf::Asset{kOtherScript, "text/javascript"};
  if (path == "/refused.html") return pf::Asset{"<!doctype html><title>refused</title>", "text/html"};
  return std::nullopt;
}

void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Joins with single spaces: {"a", "b"} gives "a b", and an empty vector gives an empty string.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Pulls "key" and "value" out of the small JSON objects the pages send; enough for this program.
std::string member(const std::string& json, const std::string& name) {
  // Matches only the exact form "name":" with no spaces, then copies up to the next unescaped
  // quote, keeping the character after each backslash. For {"key":"a\"b"}, member(json, "key")
  // gives a"b. A missing member or a non-string value gives an empty string.
  const std::string tag = "\"" + name + "\":\"";
  auto at = json.find(tag);
  if (at == std::string::npos) return {};
  at += tag.size();
  std::string out;
  for (std::size_t i = at; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) ++i;
    out.push_back(json[i]);
  }
  return out;
}

// What the pages and hooks reported, waited for with a deadline.
class Log {
 public:
  // values_ keeps only the latest value per key, for wait and wait_for; all_ keeps every report in
  // arrival order as "key value", for any_starting and the failure details.
  void put(const std::string& key, const std::string& value) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      values_[key] = value;
      all_.push_back(key + " " + value);
    }
    cv_.notify_all();
  }
  // Returns as soon as the key exists, with whatever value it holds then, so a key already
  // reported returns at once; a value that changes later needs wait_for. Gives nullopt after the
  // timeout.
  std::optional<std::string> wait(const std::string& key, int seconds = 15) {
    std::unique_lock<std::mutex> lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(seconds), [&] { return values_.count(key) != 0; })) return std::nullopt;
    return values_[key];
  }
  // Until `key` has been reported as `value` (a key reported again replaces its value).
  bool wait_for(const std::string& key, const std::string& value, int seconds = 15) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(seconds), [&] {
      const auto it = values_.find(key);
      return it != values_.end() && it->second == value;
    });
  }
  // Searches the full history rather than values_, so a prefix such as "navigation mailto:frame"
  // matches whatever address followed it.
  bool any_starting(const std::string& prefix) {
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto& e : all_) {
      if (e.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lk(mu_);
    return all_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> all_;
};

class Checks {
 public:
  // Prints one "check <name>: ok" or "FAILED" line, with the detail in parentheses when given, and
  // counts failures for the final verdict.
  void expect(const std::string& name, bool ok, const std::string& detail) {
    say("check " + name + ": " + (ok ? "ok" : "FAILED") + (detail.empty() ? "" : " (" + detail + ")"));
    if (!ok) ++failures;
  }
  int failures = 0;
};

// Starts an operation that answers through a callback and waits for the answer (15 s at most).
template <class T>
std::optional<T> await(const std::function<void(std::function<void(T)>)>& start) {
  // State is shared with the callback, so an answer arriving after the 15 s wait still writes into
  // live memory; by then the caller has already received nullopt.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> out;
  };
  auto st = std::make_shared<State>();
  start([st](T v) {
    std::lock_guard<std::mutex> lk(st->mu);
    // A second answer replaces the first; the waiter returns on whichever it sees first.
    st->out.emplace(std::move(v));
    st->cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(st->mu);
  st->cv.wait_for(lk, std::chrono::seconds(15), [&] { return st->out.has_value(); });
  return st->out;
}

// Flattens a result for comparisons and details: a value 2 gives "ok 2", and an error "boom" gives
// "error boom".
std::string text(const plenfold::Result<std::string>& r) { return r ? "ok " + r.value() : "error " + r.error(); }

// Builds the launcher window. Only smoke|shell_info and smoke|report are permitted, so any other
// command from its page is refused. The menu ids come back as menu events, which the event hook in
// main logs.
pf::WindowParams launcher_params(Log& log, bool visible) {
  pf::WindowParams w;
  w.label = "_launcher";
  w.url = "pf-asset://localhost/index.html";
  w.title = "Smoke";
  w.size = {640, 480};
  w.min_size = pf::Size{320, 240};
  w.visible = visible;
  w.commands = {"smoke|shell_info", "smoke|report"};
  w.menu = pf::Menu{pf::MenuItem::submenu(
      "_Go", {pf::MenuItem::action("pf|_launcher|launcher|search", "Find an app…", "CmdOrCtrl+K"),
              pf::MenuItem::separator(), pf::MenuItem::action("pf|_launcher|quit|", "_Quit", "CmdOrCtrl+Q")})};
  // Logs every navigation the hook sees as "navigation <url>" and refuses addresses that contain
  // "refused" or start with mailto:, which the refusal checks rely on.
  w.on_navigation = [&log](const std::string& url) {
    log.put("navigation " + url, "seen");
    return url.find("refused") == std::string::npos && url.rfind("mailto:", 0) != 0;
  };
  w.on_new_window = [&log](const std::string& url) { log.put("new-window", url); };
  // Every permission request is logged with its kind name and page address and then denied, so the
  // page's Notification.requestPermission resolves to "denied".
  w.on_permission = [&log](std::shared_ptr<pf::PermissionRequest> p) {
    log.put("permission-request", std::string(pf::permission_kind_name(p->kind())) + " " + p->url());
    p->deny();
  };
  w.on_download = [&log](std::shared_ptr<pf::Download> d) {
    log.put("download", d->url() + " " + d->suggested_name());
    // Without SMOKE_DOWNLOAD_DIR the download is cancelled; with it, the file goes to saved.txt in
    // that folder and the result is logged when it finishes.
    const char* dir = std::getenv("SMOKE_DOWNLOAD_DIR");
    if (!dir) {
      d->cancel();
      return;
    }
    d->on_finished([&log](plenfold::Status st) { log.put("download-finished", st ? "ok" : "error " + st.error()); });
    d->save_to(std::filesystem::path(dir) / "saved.txt");
  };
  return w;
}

// The second window sets no commands, so its page gets no client and the ipc channel answers 403.
// It uses the launcher's navigation rule and reports web-process failures by kind.
pf::WindowParams other_params(Log& log) {
  pf::WindowParams w;
  w.label = "other";
  w.url = "pf-asset://localhost/other.html";
  w.title = "Other";
  w.size = {400, 300};
  w.on_navigation = [&log](const std::string& url) {
    log.put("navigation " + url, "seen");
    return url.find("refused") == std::string::npos && url.rfind("mailto:", 0) != 0;
  };
  w.on_web_process_failed = [&log](pf::WebProcessFailure f) {
    log.put("web-process other", f == pf::WebProcessFailure::kCrashed               ? "crashed"
                                 : f == pf::WebProcessFailure::kExceededMemoryLimit ? "memory"
                                                                                    : "other");
  };
  return w;
}

// Stays -1 until run_checks finishes, so a loop that ends before then makes a check run exit with
// status 1.
std::atomic<int> g_failures{-1};

// Main thread: the visible toplevel with this title.
GtkWindow* toplevel_titled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    // If several visible windows share the title, the last in the toplevel list wins; hidden
    // windows are skipped, so a hidden window is not found.
    if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
  }
  g_list_free(all);
  return found;
}

// Runs on its own thread while the main loop runs, so every GTK access goes through
// run_on_main_sync. The order matters: the other window is made before the navigation and
// web-process checks that use it and is closed near the end, and destroying the launcher last ends
// the loop.
void run_checks(pf::Backend& b, Log& log) {
  Checks c;
  auto& rt = b.runtime();

  const auto launcher = log.wait("launcher");
  c.expect("launcher-command-answered", launcher && launcher->find("\"from\":\"launcher\"") != std::string::npos,
           launcher.value_or("no answer"));
  // The expected text is the backend's refusal, not the handler's "unknown command", so the check
  // also shows that the permission test comes before the handler.
  const auto refused = log.wait("refused");
  c.expect("command-outside-permissions-refused",
           refused == std::optional<std::string>("smoke|forbidden not allowed on window _launcher"),
           refused.value_or("no answer"));
  c.expect("client-not-replaceable", log.wait("client-kept") == std::optional<std::string>("function"), "");
  const auto frame = log.wait("frame-client");
  c.expect("client-only-in-top-frame", frame == std::optional<std::string>("undefined"), frame.value_or("no report"));
  // The iframes load on the launcher page, yet no navigation entry may exist for them, while the
  // main frame's, checked below, must.
  c.expect("iframes-not-judged",
           !log.any_starting("navigation pf-asset://localhost/frame.html") && !log.any_starting("navigation mailto:frame"),
           joined(log.all()));
  c.expect("main-frame-judged", log.any_starting("navigation pf-asset://localhost/index.html"), "");

  // A second window without command permissions.
  c.expect("other-window-created", static_cast<bool>(b.create_window(other_params(log))), "");
  const auto other_client = log.wait("other-client");
  c.expect("no-client-without-permissions", other_client == std::optional<std::string>("undefined"),
           other_client.value_or("no report"));
  const auto other_ipc = log.wait("other-ipc");
  c.expect("channel-refuses-window-without-permission",
           other_ipc == std::optional<std::string>("403 smoke|shell_info not allowed on window other"),
           other_ipc.value_or("no report"));

  // Main-frame navigations the hook refuses: at the response, and one that never gets one.
  (void)b.eval_script("other", "location.href = '/refused.html';");
  // Both refused navigations must reach the hook, one at its response and one that never gets a
  // response; afterwards the page must still be other.html.
  c.expect("refused-at-response", log.wait("navigation pf-asset://localhost/refused.html").has_value(), "");
  (void)b.eval_script("other", "location.href = 'mailto:main@example.invalid';");
  c.expect("refused-without-response", log.wait("navigation mailto:main@example.invalid").has_value(), "");
  const auto still = b.current_url("other");
  c.expect("refused-page-kept", still && still.value() == "pf-asset://localhost/other.html", text(still));

  // Scripts with answers.
  auto eval = [&](const std::string& label, const std::string& script) {
    auto r = await<plenfold::Result<std::string>>(
        [&](auto done) { b.eval_script_with_answer(label, script, [done](plenfold::Result<std::string> r) { done(r); }); });
    return r ? *r : plenfold::Result<std::string>(fail("no answer"));
  };
  // The script is evaluated a second time to produce the failure detail.
  c.expect("eval-number", text(eval("_launcher", "1 + 1")) == "ok 2", text(eval("_launcher", "1 + 1")));
  const auto obj = eval("_launcher", "({b: [1, 'x', null]})");
  c.expect("eval-object", text(obj) == "ok {\"b\":[1,\"x\",null]}", text(obj));
  // undefined has no JSON form and comes back as null.
  c.expect("eval-undefined", text(eval("_launcher", "undefined")) == "ok null", "");
  const auto thrown = eval("_launcher", "throw new Error('boom')");
  c.expect("eval-error", !thrown && thrown.error().find("boom") != std::string::npos, text(thrown));
  // An unknown label fails with the backend's message rather than leaving the wait to time out.
  c.expect("eval-no-window", text(eval("nope", "1")) == "error no window labelled nope", "");

  // New-window requests go to the hook; no window is made.
  (void)b.eval_script("_launcher", "window.open('https://example.invalid/popup');");
  const auto popup = log.wait("new-window");
  c.expect("new-window-hook", popup == std::optional<std::string>("https://example.invalid/popup"), popup.value_or(""));
  // window.open must not add a window: the labels stay exactly the launcher and other.
  c.expect("no-popup-window", b.window_labels() == (std::vector<std::string>{"_launcher", "other"}),
           joined(b.window_labels()));

  // Permission requests reach the hook with the page's address; the page sees the answer.
  (void)b.eval_script("_launcher",
                      "Notification.requestPermission().then(p => window.__PLENFOLD_IPC__.invoke('smoke|report', "
                      "{key: 'permission-answer', value: p}));");
  const auto perm = log.wait("permission-request");
  c.expect("permission-hook", perm == std::optional<std::string>("notifications pf-asset://localhost/index.html"),
           perm.value_or("no request"));
  // The hook's deny reaches the page as the resolved permission "denied".
  c.expect("permission-denied", log.wait("permission-answer") == std::optional<std::string>("denied"), "");

  // The theme is app-wide and the page follows it.
  c.expect("theme-set", static_cast<bool>(b.set_theme(pf::Theme::kDark)), "");
  // theme-dark comes from the launcher's matchMedia change listener.
  c.expect("theme-reaches-page", log.wait("theme-dark") == std::optional<std::string>("true"), "");
  // Asking for what is already set changes nothing; going back to the system's (light here)
  // reaches the page.
  c.expect("theme-set-again", static_cast<bool>(b.set_theme(pf::Theme::kDark)), "");
  c.expect("theme-back-to-system", static_cast<bool>(b.set_theme(pf::Theme::kSystem)), "");
  // wait would return the earlier "true" at once, so wait_for holds out until the same key is
  // reported as "false".
  c.expect("theme-system-reaches-page", log.wait_for("theme-dark", "false"), "");

  // Downloads reach the hook and end with on_finished. (WebKit downloads nothing from a custom
  // scheme, so the page offers a blob.)
  if (std::getenv("SMOKE_DOWNLOAD_DIR")) {
    (void)b.eval_script("_launcher",
                        "const a = document.createElement('a');"
                        "a.href = URL.createObjectURL(new Blob(['hello download'], {type: 'text/plain'}));"
                        "a.download = 'file.txt'; document.body.appendChild(a); a.click();");
    // The reported URL must be a blob on the asset origin, and the suggested name must be the
    // page's download attribute.
    const auto dl = log.wait("download");
    c.expect("download-hook", dl && dl->rfind("blob:pf-asset://localhost/", 0) == 0 && dl->ends_with(" file.txt"),
             dl.value_or(""));
    const auto done = log.wait("download-finished");
    // The saved file is read back and must hold the blob's exact text.
    std::ifstream in(std::filesystem::path(std::getenv("SMOKE_DOWNLOAD_DIR")) / "saved.txt");
    std::stringstream got;
    got << in.rdbuf();
    c.expect("download-saved", done == std::optional<std::string>("ok") && got.str() == "hello download",
             done.value_or("not finished") + " / " + got.str());
  }

  // Cookies.
  pf::Cookie cookie;
  cookie.name = "smoke";
  cookie.value = "1";
  cookie.domain = "example.test";
  cookie.secure = false;
  // await gives nullopt when no answer comes within 15 s, so each check tests both that an answer
  // came and its status.
  auto added = await<plenfold::Status>([&](auto done) { b.add_cookie(cookie, [done](plenfold::Status s) { done(s); }); });
  c.expect("cookie-added", added && static_cast<bool>(*added), added && !*added ? added->error() : "");
  auto listed = await<plenfold::Result<std::vector<pf::Cookie>>>([&](auto done) {
    b.list_cookies("http://example.test/", [done](plenfold::Result<std::vector<pf::Cookie>> r) { done(r); });
  });
  // With secure false the cookie is listed for a plain http address of its domain, and exactly one
  // must come back.
  c.expect("cookie-listed", listed && *listed && listed->value().size() == 1 && listed->value()[0].name == "smoke", "");
  auto deleted = await<plenfold::Status>(
      [&](auto done) { b.delete_cookies("http://example.test", [done](plenfold::Status s) { done(s); }); });
  c.expect("cookie-deleted", deleted && static_cast<bool>(*deleted), "");
  listed = await<plenfold::Result<std::vector<pf::Cookie>>>([&](auto done) {
    b.list_cookies("http://example.test/", [done](plenfold::Result<std::vector<pf::Cookie>> r) { done(r); });
  });
  c.expect("cookie-gone", listed && *listed && listed->value().empty(), "");
  // A session cookie as the tool sign-in stores it, read back from the web engine's own store:
  // secure, HTTP-only, same-site Lax, expiring at the latest date a cookie holds.
  pf::Cookie session;
  session.name = "__Secure-plenfold.session_token";
  session.value = "tok3n";
  session.domain = "plenfold.example";
  session.secure = true;
  session.http_only = true;
  session.same_site = pf::SameSite::kLax;
  session.expires_unix_s = 253402300799;  // 9999-12-31T23:59:59Z
  pf::Cookie neighbour = session;
  neighbour.name = "theme";
  neighbour.http_only = false;
  neighbour.same_site = pf::SameSite::kStrict;
  for (const pf::Cookie* one : {&session, &neighbour}) {
    auto stored = await<plenfold::Status>([&](auto done) { b.add_cookie(*one, [done](plenfold::Status s) { done(s); }); });
    c.expect("cookie-attributes-stored " + one->name, stored && static_cast<bool>(*stored),
             stored && !*stored ? stored->error() : "");
  }
  listed = await<plenfold::Result<std::vector<pf::Cookie>>>([&](auto done) {
    b.list_cookies("https://plenfold.example/", [done](plenfold::Result<std::vector<pf::Cookie>> r) { done(r); });
  });
  std::optional<pf::Cookie> read_back;
  if (listed && *listed) {
    for (const auto& one : listed->value()) {
      if (one.name == session.name) read_back = one;
    }
  }
  // Comparing with the whole cookie as stored means every attribute, including the expiry in
  // seconds, must survive the round trip through the engine; the detail prints them when they
  // differ.
  c.expect("cookie-attributes-read-back", read_back == std::optional<pf::Cookie>(session),
           read_back ? read_back->domain + " secure=" + std::to_string(read_back->secure) +
                           " http_only=" + std::to_string(read_back->http_only) +
                           " same_site=" + std::to_string(static_cast<int>(read_back->same_site)) +
                           " expires=" + std::to_string(read_back->expires_unix_s.value_or(-1))
                     : "not listed");
  auto one_deleted =
      await<plenfold::Status>([&](auto done) { b.delete_cookie(session, [done](plenfold::Status s) { done(s); }); });
  listed = await<plenfold::Result<std::vector<pf::Cookie>>>([&](auto done) {
    b.list_cookies("https://plenfold.example/", [done](plenfold::Result<std::vector<pf::Cookie>> r) { done(r); });
  });
  // Deleting one cookie must leave its neighbour on the same domain, so only "theme" remains.
  c.expect("cookie-deleted-alone", one_deleted && static_cast<bool>(*one_deleted) && listed && *listed &&
                                       listed->value().size() == 1 && listed->value()[0].name == "theme",
           "");
  auto cleared = await<plenfold::Status>([&](auto done) { b.clear_browsing_data([done](plenfold::Status s) { done(s); }); });
  c.expect("browsing-data-cleared", cleared && static_cast<bool>(*cleared), "");

  // Start at login.
  c.expect("autostart-on", static_cast<bool>(b.set_autostart(true)), "");
  // value_or(false) here and value_or(true) below turn a read error into a failed check.
  c.expect("autostart-reads-on", b.autostart_enabled().value_or(false), "");
  c.expect("autostart-off", static_cast<bool>(b.set_autostart(false)), "");
  c.expect("autostart-reads-off", !b.autostart_enabled().value_or(true), "");

  // A notification: shown, or with no notification service an error — never a hang.
  pf::Notification n;
  n.id = 7;
  n.title = "Smoke";
  n.body = "A reminder";
  const auto shown = b.notify(n);
  // Passes whenever notify returns, since the point is that it returns at all; the detail records
  // which way it went.
  c.expect("notify-answers", true, shown ? "shown" : "error " + shown.error());
  // With a notification service: shown with its icon, and a click reaches the handler.
  std::string fake_error;
  // The service lives for this block only and stops when fake goes out of scope; without a session
  // bus or the name, the check below fails with the reason.
  if (auto fake = FakeNotifications::start(&fake_error)) {
    n.id = 42;
    n.icon = std::filesystem::path("/tmp/reminder-icon.png");
    const auto st = b.notify(n);
    c.expect("notify-shown", static_cast<bool>(st), st ? "" : st.error());
    // The service clicks any notification that offers the default action, and that click must
    // reach on_notification_click with the same id, 42.
    c.expect("notification-click", log.wait("notification-click") == std::optional<std::string>("42"), "");
    const auto got = fake->received();
    // The service records summary, body and icon, so the icon path must reach it unchanged.
    c.expect("notification-content", !got.empty() && got.back() == "Smoke|A reminder|/tmp/reminder-icon.png",
             got.empty() ? "" : got.back());
  } else {
    c.expect("fake-notification-service", false, fake_error);
  }

  // Menus: the launcher's accelerator (CmdOrCtrl+K) activates its entry, which reports its id.
  b.run_on_main_sync([] {
    // Accelerators are activated on the main thread against the window titled "Smoke"; Ctrl+K must
    // produce the search entry's menu event.
    GtkWindow* win = toplevel_titled("Smoke");
    if (win) gtk_accel_groups_activate(G_OBJECT(win), GDK_KEY_k, GDK_CONTROL_MASK);
  });
  c.expect("menu-accelerator", log.wait("menu pf|_launcher|launcher|search").has_value(), "");
  c.expect("menu-replaced", static_cast<bool>(b.set_menu("_launcher", pf::Menu{pf::MenuItem::submenu(
                                                  "_File", {pf::MenuItem::action("pf|_launcher|quit|", "_Quit",
                                                                                 "CmdOrCtrl+Shift+Q")})})),
           "");
  // After set_menu, the new Ctrl+Shift+Q accelerator must produce the quit entry's id, which the
  // event hook only logs.
  b.run_on_main_sync([] {
    GtkWindow* win = toplevel_titled("Smoke");
    if (win) gtk_accel_groups_activate(G_OBJECT(win), GDK_KEY_q, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  });
  c.expect("menu-new-accelerator", log.wait("menu pf|_launcher|quit|").has_value(), "");

  // Message dialogs answer the index of the button pressed, or nothing when closed.
  auto dialog_answer = [&](const std::string& title, const std::function<void(GtkDialog*)>& act) {
    // Each dialog gets its own Log, so the answers of the two dialogs cannot mix. The dialog
    // appears later on the main thread, so the loop below polls up to 200 main-thread round trips
    // and acts once the dialog is found.
    auto got = std::make_shared<Log>();
    pf::MessageDialog d;
    d.title = title;
    d.text = "Keep the app's permission?";
    d.buttons = {"Deny", "Allow", "Ask later"};
    d.parent_label = "_launcher";
    b.message_dialog(d, [got](std::optional<std::size_t> button) {
      got->put("answer", button ? std::to_string(*button) : "none");
    });
    // The dialog is made on the main thread; act on it once it is there.
    for (int i = 0; i < 200; ++i) {
      bool done = false;
      b.run_on_main_sync([&] {
        if (GtkWindow* w = toplevel_titled(title)) {
          act(GTK_DIALOG(w));
          done = true;
        }
      });
      if (done) break;
    }
    return got->wait("answer").value_or("no answer");
  };
  // Response 1 is the second button, and the answer is its index; a delete event gives no answer.
  c.expect("dialog-button", dialog_answer("Smoke question", [](GtkDialog* d) { gtk_dialog_response(d, 1); }) == "1", "");
  c.expect("dialog-closed",
           dialog_answer("Smoke question 2", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_DELETE_EVENT); }) ==
               "none",
           "");

  // The save dialog answers the chosen path, or nothing when cancelled.
  if (const char* dir = std::getenv("SMOKE_DOWNLOAD_DIR")) {
    // Sets the folder and name, then polls up to 2000 main-thread round trips until the chooser
    // reports a filename ending in notes.txt before accepting; a cancel is pressed as soon as the
    // dialog exists.
    auto save_answer = [&](const std::string& title, int response) {
      auto got = std::make_shared<Log>();
      b.save_dialog(pf::SaveDialog{title, "notes.txt", "_launcher"}, [got](std::optional<std::filesystem::path> p) {
        got->put("answer", p ? p->string() : "none");
      });
      // Point the chooser at the folder and name, then press the button once the name is in.
      b.run_on_main_sync([&] {
        if (GtkWindow* w = toplevel_titled(title)) {
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(w), dir);
          gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(w), "notes.txt");
        }
      });
      for (int i = 0; i < 2000; ++i) {
        bool done = false;
        b.run_on_main_sync([&] {
          GtkWindow* w = toplevel_titled(title);
          if (!w) return;
          gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
          const bool ready = response != GTK_RESPONSE_ACCEPT || (name && std::string(name).ends_with("notes.txt"));
          g_free(name);
          if (!ready) return;
          say(std::string("pressing after ") + std::to_string(i));
          gtk_dialog_response(GTK_DIALOG(w), response);
          done = true;
        });
        if (done) break;
      }
      return got->wait("answer").value_or("no answer");
    };
    const auto saved = save_answer("Save file", GTK_RESPONSE_ACCEPT);
    // The accepted answer must be exactly the folder joined with notes.txt.
    c.expect("save-dialog-path", saved == (std::filesystem::path(dir) / "notes.txt").string(), saved);
    const auto cancelled = save_answer("Save file again", GTK_RESPONSE_CANCEL);
    c.expect("save-dialog-cancelled", cancelled == "none", cancelled);
  }

  // The web process ending reaches the window's hook (ended by the program here, so "other").
  b.run_on_main_sync([] {
    // The web view sits somewhere inside the window's widgets, so it is searched for recursively.
    // Ending its process from the program must be reported as "other", neither as a crash nor as
    // the memory limit.
    if (GtkWindow* w = toplevel_titled("Other")) {
      std::function<WebKitWebView*(GtkWidget*)> view_in = [&](GtkWidget* wd) -> WebKitWebView* {
        if (WEBKIT_IS_WEB_VIEW(wd)) return WEBKIT_WEB_VIEW(wd);
        if (!GTK_IS_CONTAINER(wd)) return nullptr;
        WebKitWebView* found = nullptr;
        GList* kids = gtk_container_get_children(GTK_CONTAINER(wd));
        for (GList* k = kids; k && !found; k = k->next) found = view_in(GTK_WIDGET(k->data));
        g_list_free(kids);
        return found;
      };
      if (WebKitWebView* v = view_in(GTK_WIDGET(w))) webkit_web_view_terminate_web_process(v);
    }
  });
  c.expect("web-process-hook", log.wait("web-process other") == std::optional<std::string>("other"), "");

  // Visibility and closing.
  c.expect("hide", b.hide("other") && !b.is_visible("other").value_or(true), "");
  c.expect("show", b.show("other") && b.is_visible("other").value_or(false), "");
  (void)b.request_close("other");
  // The event hook prevents the first close request of other but still logs it; the second request
  // goes through and must destroy the window.
  c.expect("close-prevented", b.has_window("other") && log.wait("close-requested other").has_value(), "");
  (void)b.request_close("other");
  c.expect("closed", log.wait("destroyed other").has_value() && !b.has_window("other"), "");

  // Runtime: a timer fires on a worker, a signal wakes a waiter.
  auto sig = rt.make_signal();
  rt.set_timer(10, [sig] { sig->notify(); });
  c.expect("timer-fires", rt.wait(*sig, rt.monotonic_clock().now_ms() + 10000), "");

  say(c.failures == 0 ? "smoke: passed" : "smoke: failed " + std::to_string(c.failures));
  // Stored before the launcher is destroyed, so main sees it once the loop ends.
  g_failures = c.failures;
  // The last window going ends the loop.
  (void)b.destroy("_launcher");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // "--serve" counts only as the first argument, and the full argument list, with it, becomes the
  // app's launch arguments.
  const bool serve = !args.empty() && args[0] == "--serve";
  pf::AppParams params;
  params.identifier = "smoke.plenfold.test";
  params.name = "Plenfold Smoke";
  params.link_scheme = "plenfold";
  params.args = args;
  auto backend = pf::make_gtk_backend(params);
  pf::Backend& b = *backend;
  // Never destroyed: page reports may still arrive while the program ends.
  Log& log = *new Log;

  if (serve) {
    // The callback runs in the first instance with the second launch's arguments and brings the
    // launcher forward; the second instance gets false and exits with 0.
    const bool first = b.acquire_single_instance([&b](std::vector<std::string> second) {
      say("smoke: second launch " + joined(second));
      (void)b.unminimize("_launcher");
      (void)b.show("_launcher");
      (void)b.focus("_launcher");
    });
    if (!first) {
      say("smoke: handed over");
      return 0;
    }
    for (const auto& link : b.deep_links_at_launch()) say("smoke: link at launch " + link);
  }

  b.set_assets(asset, kCsp);
  // smoke|report stores one key and value in the log and answers JSON null. smoke|shell_info
  // echoes the window label and the caller's "from" member, which the launcher check looks for.
  b.set_command_handler([&log](const pf::CommandCall& call, pf::CommandReply reply) {
    if (call.command == "smoke|report") {
      log.put(member(call.args, "key"), member(call.args, "value"));
      reply(std::string("null"));
    } else if (call.command == "smoke|shell_info") {
      reply("{\"platform\":\"linux\",\"label\":\"" + call.label + "\",\"from\":\"" + member(call.args, "from") + "\"}");
    } else {
      reply(fail("unknown command " + call.command));
    }
  });
  (void)b.register_scheme("smoke-bridge", [&log](const pf::SchemeRequest& req, pf::SchemeResponder respond) {
    // Accepts only POSTs whose Origin is the asset origin, answering others with 403, and echoes
    // that origin in Access-Control-Allow-Origin so the page's cross-origin fetch succeeds.
    const auto origin = pf::header(req.headers, "Origin");
    if (req.method != "POST" || origin != std::optional<std::string>("pf-asset://localhost")) {
      respond(pf::SchemeResponse{403, {}, ""});
      return;
    }
    log.put(member(req.body, "key"), member(req.body, "value"));
    respond(pf::SchemeResponse{200, {{"Access-Control-Allow-Origin", *origin}}, ""});
  });
  b.on_notification_click([&log](std::int32_t id) { log.put("notification-click", std::to_string(id)); });
  bool prevented = false;
  // Logs close, destroy and menu events for the checks. Only the first close request of other is
  // held back, through prevented, a local of main that outlives the loop.
  b.set_event_hook([&log, &prevented](pf::Event& e) {
    switch (e.kind) {
      case pf::Event::Kind::kCloseRequested:
        log.put("close-requested " + e.label, "");
        if (e.label == "other" && !prevented) {
          prevented = true;
          e.prevent_close = true;
        }
        break;
      case pf::Event::Kind::kDestroyed:
        log.put("destroyed " + e.label, "");
        break;
      case pf::Event::Kind::kMenu:
        log.put("menu " + e.id, "");
        break;
      case pf::Event::Kind::kExit:
        say("smoke: exit");
        break;
      default:
        break;
    }
  });

  bool background = false;
  // --background anywhere in the arguments opens the launcher hidden.
  for (const auto& a : args) background = background || a == "--background";
  if (auto st = b.create_window(launcher_params(log, !background)); !st) {
    say("smoke: no window: " + st.error());
    return 1;
  }
  if (serve) {
    b.on_deep_link([](std::vector<std::string> urls) { say("smoke: deep link " + joined(urls)); });
    if (auto st = b.create_tray(pf::TrayParams{"smoke", "Plenfold Smoke", std::nullopt, pf::Menu{}}); !st) {
      say("smoke: no tray: " + st.error());
    }
    (void)b.runtime().spawn_thread("smoke-ready", [&log] {
      // Prints "smoke: ready" once the launcher page has reported, waiting 30 s at most.
      if (log.wait("launcher", 30)) say("smoke: ready");
    });
  } else {
    if (auto st = b.runtime().spawn_thread("smoke-checks", [&b, &log] { run_checks(b, log); }); !st) {
      say("smoke: no checks thread: " + st.error());
      return 1;
    }
  }
  const int status = b.run();
  say("smoke: loop ended with " + std::to_string(status));
  // A check run passes only if every check held and the loop ended with status 0; a serve run
  // exits with the loop's status.
  if (!serve) return g_failures == 0 && status == 0 ? 0 : 1;
  return status;
}
