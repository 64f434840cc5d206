/*
 * Holds an ordered table of interface cases. Each case is a lambda that drives the PageDriver's
 * backend and appends a line to `broken` for every expectation that fails. Hooks installed by
 * prepare and by recorded_window write lines such as "navigation nav <url> main" into the driver's
 * Recorder. The cases read those lines back by prefix with wait_for or first, so what the backend
 * did, and on which thread, is checked as text. Cases share windows by label: "nav" is made in the
 * second case, later cases reuse it, and the last case destroys every remaining window, "_anchor"
 * included. So prepare must run first and the cases must run in table order.
 */
#include "interface_cases.hpp"

#include <chrono>
#include <memory>
#include <set>

namespace plenfold::fw::cases {

namespace {

// Pages served by the asset handler in prepare. recorded_window's hook refuses kRefused only
// because its address contains "refused".
constexpr const char* kPageA = "pf-asset://localhost/a.html";
constexpr const char* kPageB = "pf-asset://localhost/b.html";
constexpr const char* kPageC = "pf-asset://localhost/c.html";
constexpr const char* kRefused = "pf-asset://localhost/refused.html";

// Tags a recorded line with "main" or "off" so a case can assert which thread ran a hook.
std::string thread_of(Backend& b) { return b.on_main_thread() ? "main" : "off"; }
std::string id_text(WindowId id) { return std::to_string(id.value); }

// A window whose hooks record what they see; its navigation hook refuses every address that
// contains "refused".
WindowParams recorded_window(PageDriver& d, const std::string& label, const std::string& url) {
  WindowParams w;
  w.label = label;
  w.url = url;
  w.title = "case " + label;
  w.size = {320, 240};
  // The backend and recorder are captured as raw pointers, so the returned hooks must not outlive
  // the driver.
  Backend* b = &d.backend();
  Recorder* r = &d.recorder();
  // Records the label, the target and the thread before deciding; returning false refuses the
  // navigation. The test is on the address text, so kRefused with "?again" appended is refused
  // too.
  w.on_navigation = [b, r, label](const std::string& to) {
    r->put("navigation " + label + " " + to + " " + thread_of(*b));
    return to.find("refused") == std::string::npos;
  };
  return w;
}

// Records `what` only on failure; the case itself decides whether to go on, since a failed
// expectation does not return.
void expect(std::vector<std::string>& broken, bool ok, const std::string& what) {
  if (!ok) broken.push_back(what);
}

template <class T>
std::string text_of(const Result<T>& r) {
  // Renders a result for failure messages as "ok" or "error " plus the error text.
  if (r) return "ok";
  return "error " + r.error();
}

// run_all does not clear the recorder between cases, so each case waits for prefixes specific
// enough not to match lines left by earlier cases.
const std::vector<InterfaceCase> kCases = {
    {"window instances are never reused and label rules are shared",
     [](PageDriver& d, std::vector<std::string>& broken) {
       Backend& b = d.backend();
       auto first = b.create_window(recorded_window(d, "inst", kPageA));
       expect(broken, static_cast<bool>(first), "first window: " + text_of(first));
       // Later checks compare against *first, so without a first instance the case stops here.
       if (!first) return;
       auto twice = b.create_window(recorded_window(d, "inst", kPageA));
       // Error texts are compared verbatim, so a backend's wording is part of the interface.
       expect(broken, !twice && twice.error() == "a window labelled inst already exists", "same label: " + text_of(twice));
       auto unnamed = b.create_window(recorded_window(d, "", kPageA));
       expect(broken, !unnamed && unnamed.error() == "a window needs a label", "no label: " + text_of(unnamed));
       expect(broken, b.window_id("inst") == std::optional<WindowId>(*first), "window_id");
       expect(broken, static_cast<bool>(b.destroy("inst")), "destroy");
       // Lets the Destroyed event, which is posted to the main thread, run before the wait.
       d.settle();
       expect(broken, d.recorder().wait_for("event destroyed inst " + id_text(*first) + " main"),
              "Destroyed names the instance, on the main thread");
       auto second = b.create_window(recorded_window(d, "inst", kPageA));
       // Instance ids are compared numerically: the new window under the same label must get a
       // larger value than the destroyed one.
       expect(broken, second && second->value > first->value, "a reused label gets a new instance");
       // An answer meant for the closed instance reaches nobody, not the new window.
       const auto stale = b.eval_script(*first, "1");
       expect(broken, !stale && stale.error() == "no window instance " + id_text(*first), "stale: " + text_of(stale));
       expect(broken, !b.has_window(*first) && second && b.has_window(*second), "has_window by instance");
       const auto missing = b.current_url("nowhere");
       expect(broken, !missing && missing.error() == "no window labelled nowhere", "missing: " + text_of(missing));
       (void)b.destroy("inst");
       // Closes the second "inst" so it is not left open as a window for later cases.
       d.settle();
     }},
    {"the first address is judged on the main thread",
     [](PageDriver& d, std::vector<std::string>& broken) {
       // This "nav" window stays open for the later cases that navigate, post and invoke on it.
       auto made = d.backend().create_window(recorded_window(d, "nav", kPageA));
       expect(broken, static_cast<bool>(made), "window: " + text_of(made));
       // The hook must also run for the initial address itself, on the main thread, not only for
       // later navigations.
       expect(broken, d.recorder().wait_for(std::string("navigation nav ") + kPageA + " main"), "first address judged");
       expect(broken, d.shows("nav", kPageA), "first address shown");
     }},
    {"a refused navigation leaves the page as it was",
     [](PageDriver& d, std::vector<std::string>& broken) {
       d.page_navigates("nav", kRefused);
       expect(broken, d.recorder().wait_for(std::string("navigation nav ") + kRefused + " main"), "judged");
       const auto now = d.backend().current_url("nav");
       // value_or("") keeps the message printable when current_url failed.
       expect(broken, now && now.value() == kPageA, "page kept: " + now.value_or(""));
       d.page_navigates("nav", kPageB);
       expect(broken, d.shows("nav", kPageB), "an allowed navigation is shown");
     }},
    {"navigate() from a worker is judged on the main thread",
     [](PageDriver& d, std::vector<std::string>& broken) {
       Backend& b = d.backend();
       // The call is made inside a task handed to the runtime's spawn, yet the hook is still
       // expected to record "main".
       b.runtime().spawn([&b] { (void)b.navigate("nav", kPageC); });
       d.settle();
       expect(broken, d.recorder().wait_for(std::string("navigation nav ") + kPageC + " main"), "judged on main");
       expect(broken, d.shows("nav", kPageC), "shown");
       d.settle();
       // A refused target distinct from kRefused. The prefix wait cannot then be satisfied by the
       // line recorded for kRefused in the previous case.
       const std::string again = std::string(kRefused) + "?again";
       (void)b.navigate("nav", again);
       expect(broken, d.recorder().wait_for("navigation nav " + again + " main"), "navigate() judged");
       d.settle();
       // kPageC is still expected: the refused navigate must leave the page the worker's navigate
       // showed.
       expect(broken, d.backend().current_url("nav").value_or("") == kPageC, "a refused navigate() keeps the page");
     }},
    {"a refused first address is never shown",
     [](PageDriver& d, std::vector<std::string>& broken) {
       // The window is still created on a refused address; only its shown page must differ.
       auto made = d.backend().create_window(recorded_window(d, "blank", kRefused));
       expect(broken, static_cast<bool>(made), "window: " + text_of(made));
       expect(broken, d.recorder().wait_for(std::string("navigation blank ") + kRefused + " main"), "judged");
       d.settle();
       const auto now = d.backend().current_url("blank");
       // Only checks that the refused address is not shown; which page is shown instead is left
       // open.
       expect(broken, now && now.value() != kRefused, "not shown: " + now.value_or(""));
       (void)d.backend().destroy("blank");
       d.settle();
     }},
    {"only the window's own commands reach the handler, on the main thread",
     [](PageDriver& d, std::vector<std::string>& broken) {
       WindowParams w = recorded_window(d, "cmd", kPageA);
       // Only "cases|echo" is listed. Any other command here, or any command on a window with no
       // list such as "nav", must be refused before it reaches prepare's handler.
       w.commands = {"cases|echo"};
       auto made = d.backend().create_window(std::move(w));
       expect(broken, made && d.shows("cmd", kPageA), "window");
       if (!made) return;
       const auto echo = d.page_invokes("cmd", "cases|echo");
       // prepare's handler answers with a quoted "label id" string, for example "\"cmd 7\"" for
       // instance 7.
       expect(broken, echo && echo.value() == "\"cmd " + id_text(*made) + "\"", "answer: " + echo.value_or(echo ? "" : echo.error()));
       expect(broken, d.recorder().wait_for("command cmd " + id_text(*made) + " cases|echo main"), "handler on main");
       const auto other = d.page_invokes("cmd", "cases|other");
       expect(broken, !other && other.error() == "cases|other not allowed on window cmd", "other: " + text_of(other));
       const auto none = d.page_invokes("nav", "cases|echo");
       expect(broken, !none && none.error() == "cases|echo not allowed on window nav", "no list: " + text_of(none));
       // Uses first, not wait_for: this checks that a line is absent, without waiting.
       expect(broken, !d.recorder().first("command nav"), "a refused command never reaches the handler");
     }},
    {"a scheme request names its window instance and the page that sent it",
     [](PageDriver& d, std::vector<std::string>& broken) {
       d.page_posts("nav", "hello");
       const auto id = d.backend().window_id("nav");
       const auto seen = d.recorder().first("scheme nav ");
       const std::string want = "scheme nav " + (id ? id_text(*id) : "?") + " " + kPageC + " main hello";
       expect(broken, seen == std::optional<std::string>(want), "seen: " + seen.value_or("nothing"));
     }},
    {"the framework's and the web's schemes cannot be taken",
     [](PageDriver& d, std::vector<std::string>& broken) {
       // Each name is paired with the exact error register_scheme must give; the handler passed is
       // never expected to run.
       const std::pair<const char*, const char*> refused[] = {
           {"ipc", "the scheme ipc belongs to the framework"},
           {"pf-asset", "the scheme pf-asset belongs to the framework"},
           {"https", "the scheme https belongs to the web"},
           {"blob", "the scheme blob belongs to the web"},
           {"Not a scheme", "\"Not a scheme\" is not a scheme name"},
       };
       for (const auto& [name, error] : refused) {
         const auto st = d.backend().register_scheme(name, [](const SchemeRequest&, SchemeResponder r) { r({}); });
         expect(broken, !st && st.error() == error, std::string(name) + ": " + text_of(st));
       }
     }},
    {"a close request may be refused; events carry the instance",
     [](PageDriver& d, std::vector<std::string>& broken) {
       Backend& b = d.backend();
       auto made = b.create_window(recorded_window(d, "closing", kPageA));
       // expect returns void, so returning its call both records the failure and ends the case.
       if (!made) return expect(broken, false, "window: " + text_of(made));
       const std::string id = id_text(*made);
       (void)b.request_close("closing");
       // prepare's event hook keeps each "closing" instance at its first close request, so the
       // window must survive this one.
       expect(broken, d.recorder().wait_for("event close-requested closing " + id + " main"), "CloseRequested");
       expect(broken, b.has_window(*made), "kept by the hook");
       (void)b.request_close("closing");
       // The second request finds the instance already kept, so this time the close goes through.
       expect(broken, d.recorder().wait_for("event destroyed closing " + id + " main"), "Destroyed");
       expect(broken, !b.has_window("closing"), "gone");
     }},
    {"script answers arrive on the main thread",
     [](PageDriver& d, std::vector<std::string>& broken) {
       Backend* b = &d.backend();
       Recorder* r = &d.recorder();
       // Both callbacks run later, so settle must come before the waits.
       b->eval_script_with_answer("nav", "1 + 1", [b, r](Result<std::string>) { r->put("eval " + thread_of(*b)); });
       // A request for an unknown label must still get its callback, carrying the error, on the
       // main thread.
       b->eval_script_with_answer("nowhere", "1", [b, r](Result<std::string> a) {
         r->put("eval-missing " + thread_of(*b) + " " + (a ? "ok" : a.error()));
       });
       d.settle();
       expect(broken, d.recorder().wait_for("eval main"), "answer on main");
       expect(broken, d.recorder().wait_for("eval-missing main no window labelled nowhere"), "a missing window's answer");
     }},
    {"the last window's going ends the loop with status 0",
     [](PageDriver& d, std::vector<std::string>& broken) {
       Backend& b = d.backend();
       // window_labels() is read once, and each label, "_anchor" included, is destroyed in turn
       // with a settle after each.
       for (const auto& label : b.window_labels()) {
         // Checked before each destroy, so an Exit after any window but the last one is reported.
         expect(broken, !d.recorder().first("event exit"), "the loop ended before " + label + " went");
         (void)b.destroy(label);
         d.settle();
       }
       expect(broken, d.recorder().wait_for("event exit main"), "Exit after the last window");
     }},
};

}  // namespace

// The lock is released before notifying, so woken waiters can take it at once.
void Recorder::put(const std::string& line) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    lines_.push_back(line);
  }
  cv_.notify_all();
}

// Every recorded line is scanned, not only new ones, so a line put before the call satisfies it at
// once. Returns false after `seconds` without a match.
bool Recorder::wait_for(const std::string& prefix, int seconds) {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(seconds), [&] {
    for (const auto& l : lines_) {
      // rfind(prefix, 0) == 0 is a starts-with test.
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  });
}

// Gives the earliest matching line without waiting.
std::optional<std::string> Recorder::first(const std::string& prefix) {
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& l : lines_) {
    if (l.rfind(prefix, 0) == 0) return l;
  }
  return std::nullopt;
}

std::vector<std::string> Recorder::lines() {
  std::lock_guard<std::mutex> lk(mu_);
  // Returns a copy taken under the lock.
  return lines_;
}

void Recorder::clear() {
  std::lock_guard<std::mutex> lk(mu_);
  lines_.clear();
}

// Handlers and the event hook are installed before "_anchor" is created, so the anchor's events
// already reach the hook.
void prepare(PageDriver& d) {
  Backend* b = &d.backend();
  Recorder* r = &d.recorder();
  b->set_assets(
      [](const std::string& path) -> std::optional<Asset> {
        // Only the four case pages are served, each as a minimal page titled with its path; any
        // other path finds no asset.
        if (path == "/a.html" || path == "/b.html" || path == "/c.html" || path == "/refused.html") {
          return Asset{"<!doctype html><meta charset=\"utf-8\"><title>" + path + "</title>", "text/html"};
        }
        return std::nullopt;
      },
      "default-src 'none'; connect-src ipc: cases:");
  b->set_command_handler([b, r](const CommandCall& call, CommandReply reply) {
    // Records the label, instance, command and thread, then answers with the quoted "label id"
    // string that the command case compares.
    r->put("command " + call.label + " " + id_text(call.window) + " " + call.command + " " + thread_of(*b));
    reply("\"" + call.label + " " + id_text(call.window) + "\"");
  });
  (void)b->register_scheme("cases", [b, r](const SchemeRequest& req, SchemeResponder respond) {
    // Requests ending in "/report" are recorded under their own prefix, so they never match the
    // "scheme nav " lookup.
    if (req.url.ends_with("/report")) {
      r->put("report " + req.label + " " + req.body);
    } else {
      r->put("scheme " + req.label + " " + id_text(req.window) + " " + req.page_url + " " + thread_of(*b) + " " + req.body);
    }
    Headers h;
    // Echoes the request's Origin as Access-Control-Allow-Origin; without an Origin header no
    // header is sent.
    if (auto origin = header(req.headers, "Origin")) h.emplace_back("Access-Control-Allow-Origin", *origin);
    respond(SchemeResponse{200, std::move(h), ""});
  });
  // Shared by every call of the hook; remembers which instances have already been kept once.
  auto kept = std::make_shared<std::set<WindowId>>();
  b->set_event_hook([b, r, kept](Event& e) {
    const std::string where = thread_of(*b);
    switch (e.kind) {
      case Event::Kind::kCloseRequested:
        r->put("event close-requested " + e.label + " " + id_text(e.window) + " " + where);
        // "closing" is kept at its first close request.
        if (e.label == "closing" && kept->insert(e.window).second) e.prevent_close = true;
        break;
      case Event::Kind::kDestroyed:
        r->put("event destroyed " + e.label + " " + id_text(e.window) + " " + where);
        break;
      case Event::Kind::kExit:
        r->put("event exit " + where);
        break;
      default:
        break;
    }
  });
  WindowParams anchor;
  anchor.label = "_anchor";
  anchor.url = kPageA;
  anchor.title = "anchor";
  anchor.size = {200, 150};
  (void)b->create_window(std::move(anchor));
}

const std::vector<InterfaceCase>& interface_cases() { return kCases; }

// Each case gets a fresh broken list. A case counts once however many expectations it broke, and
// its line lists them in brackets, for example "case x: FAILED [a] [b]".
int run_all(PageDriver& driver, const std::function<void(const std::string&)>& say) {
  int failed = 0;
  for (const auto& c : kCases) {
    std::vector<std::string> broken;
    c.run(driver, broken);
    if (broken.empty()) {
      say(std::string("case ") + c.name + ": ok");
      continue;
    }
    ++failed;
    std::string line = std::string("case ") + c.name + ": FAILED";
    for (const auto& b : broken) line += " [" + b + "]";
    say(line);
  }
  return failed;
}

}  // namespace plenfold::fw::cases
