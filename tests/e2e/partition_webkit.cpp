// The account partition script in WebKitGTK, with the engine's own localStorage, IndexedDB and
// Cache Storage: a page of a local server is given storage as one account left it, then loaded
// with the script of another account, then looked at again without the script. Prints one
// line per check ("partition: <what>: ok" or "…: FAILED <answer>") and "partition: passed" or
// "partition: failed <n>"; exits 0 when every check held.
#include <httplib.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/account.hpp"
#include "plenfold/framework/gtk.hpp"

namespace pf = plenfold::fw;
using namespace std::chrono_literals;

namespace {

// The completion value of `script` in the window, as JSON text ("error: …" when it failed).
std::string eval(pf::Backend& b, const std::string& label, const std::string& script) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto answer = promise->get_future();
  b.eval_script_with_answer(label, script, [promise](plenfold::Result<std::string> r) {
    promise->set_value(r ? r.value() : "error: " + r.error());
  });
  if (answer.wait_for(10s) != std::future_status::ready) return "error: no answer";
  return answer.get();
}

// Asks the page for `expression` until it answers `want`, for 15 s at most; the last answer.
std::string until(pf::Backend& b, const std::string& label, const std::string& expression, const std::string& want) {
  std::string last;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    last = eval(b, label, expression);
    if (last == want) break;
    std::this_thread::sleep_for(20ms);
  }
  return last;
}

pf::WindowParams window(const std::string& label, const std::string& url, std::vector<std::string> scripts) {
  pf::WindowParams w;
  w.label = label;
  w.url = url;
  w.title = label;
  w.init_scripts = std::move(scripts);
  return w;
}

// Setting up storage as account A left it: A keeps the plain names.
constexpr const char* kSetUp = R"JS(
window.__r = undefined;
(async () => {
  localStorage.clear();
  localStorage.setItem('plenfold:account:first', A16);
  localStorage.setItem('plenfold:account', A16);
  localStorage.setItem('x', 'from A');
  localStorage.setItem('plenfold@out:y', 'signed out');
  await new Promise((ok, no) => {
    const r = indexedDB.open('plenfold-reminders:notes', 1);
    r.onupgradeneeded = () => r.result.createObjectStore('r');
    r.onsuccess = () => { r.result.close(); ok(); };
    r.onerror = () => no(r.error);
  });
  await caches.open('plenfold-share-inbox');
  const dbs = await indexedDB.databases();
  const stored = dbs.some((d) => d.name === 'plenfold-reminders:notes') && (await caches.has('plenfold-share-inbox'));
  window.__r = stored ? 'ready' : 'not stored';
})().catch((e) => { window.__r = 'setup failed: ' + e; });
'started'
)JS";

// What account B's page sees, through the script; each failed check is named.
constexpr const char* kProbe = R"JS(
(() => {
  const bad = [];
  const check = (what, ok) => { if (!ok) bad.push(what); };
  const ls = window.localStorage;
  check('getItem of A\'s key', ls.getItem('x') === null);
  check('property read of A\'s key', ls.x === undefined);
  check('in for A\'s key', !('x' in ls));
  check('length before writes', ls.length === 0);
  ls.setItem('x', 'from B');
  ls.colour = 'blue';
  check('getItem', ls.getItem('x') === 'from B');
  check('property read', ls.colour === 'blue');
  check('in', 'colour' in ls);
  check('length', ls.length === 2);
  check('key(i)', ls.key(0) !== null && ls.key(2) === null && ['x', 'colour'].includes(ls.key(1)));
  check('enumeration', JSON.stringify(Object.keys(ls).sort()) === '["colour","x"]');
  check('descriptor', Object.getOwnPropertyDescriptor(ls, 'x').value === 'from B');
  check('shared first', ls.getItem('plenfold:account:first') === A16);
  check('shared account', ls['plenfold:account'] === B16);
  check('prototype', ls instanceof Storage && typeof ls.getItem === 'function');
  delete ls.colour;
  check('delete', ls.getItem('colour') === null && ls.length === 1);
  ls.setItem('gone', '1');
  ls.clear();
  check('clear', ls.length === 0);
  ls.setItem('x', 'from B');
  return bad.length ? bad.join(', ') : 'ok';
})()
)JS";

// The real storage afterwards, without the script.
constexpr const char* kReal = R"JS(
(() => {
  const bad = [];
  const check = (what, ok) => { if (!ok) bad.push(what); };
  check('A\'s value untouched', localStorage.getItem('x') === 'from A');
  check('B\'s value under its prefix', localStorage.getItem('plenfold@' + B16 + ':x') === 'from B');
  check('the signed-out key kept', localStorage.getItem('plenfold@out:y') === 'signed out');
  check('the account seen', localStorage.getItem('plenfold:account') === B16);
  check('nothing else of B', localStorage.length === 5);
  return bad.length ? bad.join(', ') : 'ok';
})()
)JS";

// Starts one look at the databases and caches when none is running; the last answer as JSON
// text. Asked again until it holds: the deletions run in the background and may land later than
// the page's load on a busy machine.
constexpr const char* kDeleted = R"JS(
(() => {
  if (!window.__looking) {
    window.__looking = true;
    Promise.all([indexedDB.databases(), caches.keys()]).then(([dbs, keys]) => {
      window.__d = JSON.stringify([dbs.map((d) => d.name).includes('plenfold-reminders:notes'), keys.includes('plenfold-share-inbox')]);
    }, (e) => { window.__d = 'error: ' + e; }).finally(() => { window.__looking = false; });
  }
  return window.__d;
})()
)JS";

std::string with_keys(const std::string& script, const std::string& a16, const std::string& b16) {
  return "const A16 = '" + a16 + "', B16 = '" + b16 + "';\n" + script;
}

}  // namespace

int main() {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>partition</title><p>partition</p>", "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

  // A profile of its own, removed at the end.
  char dir[] = "/tmp/pf-partition-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  ::setenv("PLENFOLD_DATA_DIR", dir, 1);

  pf::AppParams params;
  params.identifier = "partition.plenfold.test";
  params.name = "Plenfold Partition";
  params.link_scheme = "plenfold";
  auto backend = pf::make_gtk_backend(params);
  pf::Backend& b = *backend;

  const std::string slug = "notes";
  const std::string a16 = plenfold::app_account_key("alice", slug).substr(0, 16);
  const std::string b16 = plenfold::app_account_key("bob", slug).substr(0, 16);
  const auto script_b = plenfold::account_partition_script(plenfold::CurrentAccount::account("bob"), slug);

  int failed = 0;
  auto report = [&failed](const std::string& what, const std::string& answer, const std::string& want) {
    const bool ok = answer == want;
    failed += ok ? 0 : 1;
    std::fprintf(stderr, "partition: %s: %s%s\n", what.c_str(), ok ? "ok" : "FAILED ", ok ? "" : answer.c_str());
    std::fflush(stderr);
  };
  auto checks = [&] {
    const std::string loaded = "\"" + url + " complete\"";
    const std::string state = "location.href + ' ' + document.readyState";
    // A window that stays open throughout: the last window's going would end the loop.
    (void)b.create_window(window("keeper", "about:blank", {}));
    if (auto w = b.create_window(window("setup", url, {})); !w) return report("setup window", w.error(), "");
    report("setup page", until(b, "setup", state, loaded), loaded);
    (void)eval(b, "setup", with_keys(kSetUp, a16, b16));
    report("setup", until(b, "setup", "window.__r", "\"ready\""), "\"ready\"");
    (void)b.destroy("setup");

    if (auto w = b.create_window(window("bob", url, {script_b.value_or("")})); !w) return report("bob window", w.error(), "");
    report("bob page", until(b, "bob", state, loaded), loaded);
    report("bob's view", eval(b, "bob", with_keys(kProbe, a16, b16)), "\"ok\"");
    report("share cache and reminders database deleted", until(b, "bob", kDeleted, "\"[false,false]\""),
           "\"[false,false]\"");
    (void)b.destroy("bob");

    if (auto w = b.create_window(window("real", url, {})); !w) return report("real window", w.error(), "");
    report("real page", until(b, "real", state, loaded), loaded);
    report("real storage", eval(b, "real", with_keys(kReal, a16, b16)), "\"ok\"");
  };
  auto st = b.runtime().spawn_thread("partition", [&] {
    checks();
    std::fprintf(stderr, "%s\n", failed == 0 ? "partition: passed" : ("partition: failed " + std::to_string(failed)).c_str());
    b.quit(0);
  });
  if (!st) {
    std::fprintf(stderr, "partition: no thread: %s\n", st.error().c_str());
    return 1;
  }
  const int status = b.run();
  b.shutdown();
  server.stop();
  serving.join();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return failed == 0 && status == 0 ? 0 : 1;
}
