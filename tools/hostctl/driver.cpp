/*
 * Turns each JSON input line into one JSON output line by checking the object for a top-level
 * member in a fixed order: call, advance, event, answer, fail, asset, list. A line holding several
 * of these is handled only as the first one found. The Driver owns a HeadlessBackend and a Shell
 * built on it. The constructor copies DriverOptions into the backend's options, start() runs the
 * shell's start-up with a configuration adjuster, and handle() then answers lines. Every answer is
 * {"ok":value} or {"error":text}; the helpers in the unnamed namespace build these and convert
 * menus, headers, HTTP scripts and records to and from JSON.
 */
#include "tools/hostctl/driver.hpp"

#include <new>

#include "core/json.hpp"

namespace plenfold::tools {

namespace {

// Splices already-serialized JSON text into the answer without parsing it, so value_json must be
// valid JSON; for example "3" gives {"ok":3}.
std::string ok_line(const std::string& value_json) { return "{\"ok\":" + value_json + "}"; }
std::string ok_line(const json& v) { return ok_line(to_compact(v)); }
// Built through json rather than by concatenation, so quotes and control characters in the text
// are escaped.
std::string error_line(const std::string& text) { return to_compact(json{{"error", text}}); }

const char* kind_name(fw::PermissionKind k) { return fw::permission_kind_name(k); }

// Linear search that compares s with the framework's name of each listed kind; a kind missing from
// this list can never be parsed, and an unknown name gives nullopt.
std::optional<fw::PermissionKind> parse_permission(const std::string& s) {
  for (auto k : {fw::PermissionKind::kCamera, fw::PermissionKind::kMicrophone, fw::PermissionKind::kCameraAndMicrophone,
                 fw::PermissionKind::kGeolocation, fw::PermissionKind::kNotifications, fw::PermissionKind::kClipboardRead,
                 fw::PermissionKind::kDisplayCapture, fw::PermissionKind::kMidi, fw::PermissionKind::kDeviceInfo,
                 fw::PermissionKind::kOther}) {
    if (s == kind_name(k)) return k;
  }
  return std::nullopt;
}

// Recurses into submenus; only action items carry an id, accelerator and enabled flag, and a
// separator carries just a flag.
json menu_json(const fw::Menu& menu) {
  json out = json::array();
  for (const auto& m : menu) {
    json item;
    switch (m.kind) {
      case fw::MenuItem::Kind::kAction:
        item = {{"id", m.id}, {"label", m.label}, {"accelerator", m.accelerator}, {"enabled", m.enabled}};
        break;
      case fw::MenuItem::Kind::kSeparator:
        item = {{"separator", true}};
        break;
      case fw::MenuItem::Kind::kSubmenu:
        item = {{"label", m.label}, {"items", menu_json(m.items)}};
        break;
    }
    out.push_back(item);
  }
  return out;
}

// A member that is present but not a string is treated like an absent one; for example {"label":5}
// with fallback "_launcher" gives "_launcher".
std::string str(const json& j, const char* key, const std::string& fallback = {}) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// [[name, value], …] → headers; nothing when the shape is wrong.
std::optional<fw::HttpHeaders> headers_of(const json& j) {
  // A single malformed pair rejects the whole list rather than being skipped; an empty array gives
  // empty headers.
  fw::HttpHeaders out;
  if (!j.is_array()) return std::nullopt;
  for (const auto& pair : j) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

// The inverse of headers_of; it keeps order and repeated names because the headers are emitted as
// pairs rather than as an object.
json headers_json(const fw::HttpHeaders& headers) {
  json out = json::array();
  for (const auto& [name, value] : headers) out.push_back(json::array({name, value}));
  return out;
}

// {"answer":"http", …}: one scripted answer of the HTTP client.
Result<fw::HttpScript> http_script(const json& in) {
  // Defaults when members are absent: empty method and url, no error, status 200, no headers,
  // empty body, no delay, no hang.
  fw::HttpScript s;
  s.method = str(in, "method");
  s.url = str(in, "url");
  if (in.contains("error")) {
    // "error" is optional, but when it is present it must be a string; any other type fails
    // instead of being ignored.
    if (!in["error"].is_string()) return fail("error must be a text");
    s.error = in["error"].get<std::string>();
  }
  const json status = in.value("status", json(200));
  // Only an integer is accepted, so 200.5 or "200" fails.
  if (!status.is_number_integer()) return fail("status must be an integer");
  s.response.status = status.get<int>();
  auto headers = headers_of(in.value("headers", json::array()));
  if (!headers) return fail("headers must be [[name, value], …]");
  s.response.headers = std::move(*headers);
  s.response.body = str(in, "body");
  const json delay = in.value("delay_ms", json(0));
  // Checked before delay_ms is assigned, so a negative or fractional delay never reaches the
  // script.
  if (!delay.is_number_integer() || delay.get<std::int64_t>() < 0) return fail("delay_ms must be a whole number");
  s.delay_ms = delay.get<std::int64_t>();
  s.hang = in.value("hang", false);
  return s;
}

// Each optional field becomes null when empty; a request without a body shows body null, which
// differs from an empty string.
json http_records(const std::vector<fw::HttpRecord>& records) {
  json out = json::array();
  for (const auto& r : records) {
    out.push_back({{"method", r.request.method},
                   {"url", r.request.url},
                   {"headers", headers_json(r.request.headers)},
                   {"body", r.request.body ? json(*r.request.body) : json(nullptr)},
                   {"time_limit_ms", r.request.time_limit_ms},
                   {"max_body_bytes", r.request.max_body_bytes},
                   {"sent_ms", r.sent_ms},
                   {"ended_ms", r.ended_ms ? json(*r.ended_ms) : json(nullptr)},
                   {"status", r.status ? json(*r.status) : json(nullptr)},
                   {"error", r.error ? json(*r.error) : json(nullptr)}});
  }
  return out;
}

}  // namespace

// Options that take a value consume the next argument. Repeating --platform, --store, --data-dir
// or --version keeps the last value, while --link accumulates; for example "--link a --link b"
// gives launch_links {a, b}. Fields with no option, such as download_dir, keep their defaults.
Result<DriverOptions> parse_driver_args(const std::vector<std::string>& argv) {
  DriverOptions o;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Captures i by reference and increments it, so the loop does not read the consumed value as
    // an option; a trailing "--platform" fails with "--platform needs a value".
    auto value = [&](const char* name) -> Result<std::string> {
      if (i + 1 >= argv.size()) return fail(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (a == "--platform") {
      auto v = value("--platform");
      if (!v) return fail(v.error());
      auto p = host::parse_platform(*v);
      if (!p) return fail("unknown platform " + *v + " (ios, android, macos, windows, linux)");
      o.platform = p;
    } else if (a == "--store") {
      auto v = value("--store");
      if (!v) return fail(v.error());
      auto s = host::parse_store(*v);
      if (!s) return fail("unknown store " + *v + " (appstore, play, direct)");
      o.store = s;
    } else if (a == "--data-dir") {
      auto v = value("--data-dir");
      if (!v) return fail(v.error());
      o.data_dir = *v;
    } else if (a == "--version") {
      auto v = value("--version");
      if (!v) return fail(v.error());
      o.version = *v;
    } else if (a == "--link") {
      auto v = value("--link");
      if (!v) return fail(v.error());
      o.launch_links.push_back(*v);
    } else if (a == "--background") {
      // Not an option field: it is handed on as a process argument, to the backend through the
      // constructor and to the shell's start options.
      o.args.push_back("--background");
    } else if (a == "--another-instance") {
      o.another_instance = true;
    } else {
      return fail("unknown option " + a);
    }
  }
  return o;
}

// download_dir and program_path replace the headless defaults only when set. The shell is
// constructed on *backend_, so the backend has to exist first.
Driver::Driver(DriverOptions options) : options_(std::move(options)) {
  fw::HeadlessOptions h;
  h.data_dir = options_.data_dir;
  if (options_.download_dir) h.download_dir = *options_.download_dir;
  h.args = options_.args;
  h.launch_links = options_.launch_links;
  h.another_instance_running = options_.another_instance;
  h.shortcut_folders = options_.shortcut_folders;
  if (options_.program_path) h.program_path = *options_.program_path;
  backend_ = std::make_unique<fw::HeadlessBackend>(std::move(h));
  shell_ = std::make_unique<app::Shell>(*backend_);
}

Driver::~Driver() {
  // End the background threads before the shell they use goes away.
  shell_.reset();
  // The backend goes last because the shell was built on it.
  backend_.reset();
}

// Returns the shell's early exit status, or nullopt when the program would keep running.
std::optional<int> Driver::start() {
  app::StartOptions s;
  s.args = options_.args;
  s.self_update_actions = options_.self_update_actions;
  s.development_routing = options_.development_routing;
  s.hibernate_after_ms = options_.hibernate_after_ms;
  // The adjuster captures a copy of the options, so it does not depend on the Driver's members
  // when it runs.
  const auto opts = options_;
  s.adjust = [opts](app::ShellConfig& c) {
    if (opts.platform) c.platform = *opts.platform;
    if (opts.store) c.store = *opts.store;
    if (opts.version) c.version = *opts.version;
    // Unless asked for, the compiled launcher-update configuration and the updater endpoints are
    // dropped. adjust_config runs last, so a test can override any of these.
    if (!opts.launcher_updates) c.launcher_update.reset();
    if (!opts.self_update) c.updater.endpoints.clear();
    if (opts.adjust_config) opts.adjust_config(c);
  };
  auto early = shell_->start(std::move(s));
  // Lets the work queued by start-up settle before the first line is handled.
  backend_->run_until_idle();
  return early;
}

std::string Driver::handle(const std::string& line) {
  // Whatever a line holds, running out of memory while it is handled is an answer too.
  try {
    // Only bad_alloc is turned into an answer; any other exception propagates to the caller.
    return handle_line(line);
  } catch (const std::bad_alloc&) {
    return error_line(kOutOfMemory);
  }
}

std::string Driver::handle_line(const std::string& line) {
  // A call's arguments are capped by the command channel; the rest of a line is small.
  auto parsed = parse_strict(line, {.max_bytes = host::kMaxArgumentBytes + 4096});
  // A parse failure and a valid non-object value, such as an array, get the same error.
  if (!parsed || !parsed->is_object()) return error_line("not a JSON object line");
  const json& in = *parsed;
  auto& b = *backend_;

  if (in.contains("call")) {
    if (!in["call"].is_string()) return error_line("\"call\" must be a string");
    // The caller defaults to the launcher window's label; a non-string "from" also falls back to
    // it.
    const std::string from = str(in, "from", "_launcher");
    // "args_text" hands the arguments over as written (a member given twice, a text that is
    // not JSON); "args" as a value.
    const std::string args = in.contains("args_text") && in["args_text"].is_string() ? in["args_text"].get<std::string>()
                             : in.contains("args")                                    ? to_compact(in["args"])
                                                                                      : "{}";
    const std::string name = in["call"];
    // By default the call goes through the backend's invoke with the command prefix, as a page
    // call would, so the framework's check of the window's command list applies. An empty r means
    // nothing answered.
    if (in.value("channel", true)) {
      auto r = b.invoke(from, std::string(host::kCommandPrefix) + name, args);
      if (!r) return error_line("the command did not answer");
      return r->ok() ? ok_line(r->value()) : error_line(r->error());
    }
    // Past the framework's check of the window's command list; the host still decodes and
    // checks the caller.
    auto r = shell_->host().call_sync_past_window_permissions(from, name, args);
    // The direct path runs the backend until idle before answering; the channel path does not.
    b.run_until_idle();
    return r.ok() ? ok_line(r.value()) : error_line(r.error().text());
  }

  if (in.contains("advance")) {
    // Rejects negative values and values above INT64_MAX / 4. The answer reports both the wall
    // clock and the monotonic clock after the step.
    auto ms = int_in_range(in["advance"], 0, INT64_MAX / 4);
    if (!ms) return error_line("\"advance\" must be a non-negative integer of milliseconds");
    b.advance(*ms);
    return ok_line(json{{"now_ms", b.now_unix_ms()}, {"mono_ms", b.now_mono_ms()}});
  }

  if (in.contains("event")) {
    const std::string ev = str(in, "event");
    // Events address the launcher window unless "label" names another one.
    const std::string label = str(in, "label", "_launcher");
    if (ev == "focus") {
      // "focused" defaults to true, so {"event":"focus"} focuses the window.
      b.set_focus(label, in.value("focused", true));
    } else if (ev == "minimize") {
      b.minimize(label);
    } else if (ev == "close") {
      b.person_closes(label);
    } else if (ev == "destroy") {
      // A failed destroy returns at once, so the backend is not run until idle in that case.
      if (auto st = b.destroy(label); !st) return error_line(st.error());
      b.run_until_idle();
    } else if (ev == "menu") {
      b.menu_event(str(in, "id"));
    } else if (ev == "tray") {
      const std::string button = str(in, "button", "left");
      // Any value other than "right" or "middle", including a typo, is treated as the left button.
      const auto btn = button == "right"    ? fw::Event::Button::kRight
                       : button == "middle" ? fw::Event::Button::kMiddle
                                            : fw::Event::Button::kLeft;
      // Any state other than "released" counts as pressed.
      b.tray_click(btn, str(in, "state", "released") == "released", in.value("double", false));
    } else if (ev == "second-launch") {
      std::vector<std::string> args;
      // Non-string entries are dropped silently; the same holds for deep-link urls.
      for (const auto& a : in.value("args", json::array())) {
        if (a.is_string()) args.push_back(a);
      }
      b.second_launch(args);
    } else if (ev == "deep-link") {
      std::vector<std::string> urls;
      for (const auto& a : in.value("urls", json::array())) {
        if (a.is_string()) urls.push_back(a);
      }
      b.deep_link(urls);
    } else if (ev == "navigate") {
      // navigate, permission, download and scheme answer with a result; the other events answer
      // {"ok":null}.
      return ok_line(json{{"allowed", b.attempt_navigation(label, str(in, "url"))}});
    } else if (ev == "new-window") {
      b.attempt_new_window(label, str(in, "url"));
    } else if (ev == "permission") {
      auto kind = parse_permission(str(in, "kind"));
      if (!kind) return error_line("unknown permission kind");
      auto out = b.request_permission(label, *kind);
      // When the request got no decision, allowed is reported as null.
      return ok_line(json{{"allowed", out->allowed ? json(*out->allowed) : json(nullptr)}});
    } else if (ev == "download") {
      std::optional<std::filesystem::path> proposed;
      // Set whenever the member exists, so a non-string "proposed" becomes an empty path rather
      // than no proposal.
      if (in.contains("proposed")) proposed = str(in, "proposed");
      auto out = b.start_download(label, str(in, "url"), str(in, "name"), proposed);
      return ok_line(json{{"destination", out->destination ? json(out->destination->string()) : json(nullptr)},
                          {"proposed", out->proposed.string()},
                          {"cancelled", out->cancelled}});
    } else if (ev == "web-process") {
      const std::string kind = str(in, "kind", "crashed");
      // Defaults to "crashed"; any text other than "crashed" or "memory" maps to kOther.
      b.fail_web_process(label, kind == "crashed"  ? fw::WebProcessFailure::kCrashed
                                : kind == "memory" ? fw::WebProcessFailure::kExceededMemoryLimit
                                                   : fw::WebProcessFailure::kOther);
    } else if (ev == "scheme") {
      fw::SchemeRequest r;
      r.label = label;
      r.method = str(in, "method", "POST");
      r.url = str(in, "url");
      r.page_url = str(in, "page");  // the window's current page when absent
      r.body = str(in, "body");
      // Headers come as an object here rather than as pairs, and non-string values are skipped.
      if (auto h = in.find("headers"); h != in.end() && h->is_object()) {
        for (auto it = h->begin(); it != h->end(); ++it) {
          if (it->is_string()) r.headers.emplace_back(it.key(), it->get<std::string>());
        }
      }
      auto resp = b.scheme_request(str(in, "scheme", "plenfold-bridge"), r);
      if (!resp) return error_line("no answer from the scheme handler");
      json headers = json::object();
      // Collected into an object, so when a name repeats, the last value wins.
      for (const auto& [k, v] : resp->headers) headers[k] = v;
      return ok_line(json{{"status", resp->status}, {"headers", headers}, {"body", resp->body}});
    } else if (ev == "notification-click") {
      // The id is narrowed to 32 bits.
      b.click_notification(static_cast<std::int32_t>(in.value("id", 0)));
    } else if (ev == "sleep") {
      auto ms = int_in_range(in.value("ms", json(0)), 0, INT64_MAX / 4);
      if (!ms) return error_line("\"ms\" must be a non-negative integer of milliseconds");
      const json wake = in.value("wake", json(true));
      if (!wake.is_boolean()) return error_line("\"wake\" must be a boolean");
      b.sleep_system(*ms, wake.get<bool>());
    } else if (ev == "set-clock") {
      // Unlike the other durations, this one may be negative, within the same symmetric bound.
      auto ms = int_in_range(in.value("by", json(0)), -(INT64_MAX / 4), INT64_MAX / 4);
      if (!ms) return error_line("\"by\" must be an integer of milliseconds");
      b.set_system_clock_by(*ms);
    } else {
      return error_line("unknown event " + ev);
    }
    return ok_line(json(nullptr));
  }

  if (in.contains("answer")) {
    const std::string kind = str(in, "answer");
    if (kind == "script") {
      // A present "error" wins over "ok". "ok" defaults to null and is queued as its compact JSON
      // text.
      if (in.contains("error")) {
        b.queue_script_answer(fail(str(in, "error")));
      } else {
        b.queue_script_answer(Result<std::string>(to_compact(in.value("ok", json(nullptr)))));
      }
    } else if (kind == "dialog") {
      auto button = in.value("button", json(nullptr));
      // Only a non-negative integer selects a button index; anything else queues nullopt.
      b.queue_dialog_answer(button.is_number_unsigned() ? std::optional<std::size_t>(button.get<std::size_t>())
                                                        : std::nullopt);
    } else if (kind == "save") {
      auto p = in.value("path", json(nullptr));
      // A missing or non-string path queues nullopt.
      b.queue_save_answer(p.is_string() ? std::optional<std::filesystem::path>(p.get<std::string>()) : std::nullopt);
    } else if (kind == "http") {
      auto script = http_script(in);
      if (!script) return error_line(script.error());
      b.scripted_http().script(std::move(*script));
    } else {
      return error_line("unknown answer kind " + kind);
    }
    return ok_line(json(nullptr));
  }

  if (in.contains("fail")) {
    const std::string what = str(in, "fail");
    std::optional<std::string> err;
    // Without a string "error", nullopt is passed to the facility's setter.
    if (in.contains("error") && in["error"].is_string()) err = in["error"].get<std::string>();
    if (what == "notify") {
      b.set_notify_error(err);
    } else if (what == "opener") {
      b.set_opener_error(err);
    } else if (what == "autostart") {
      b.set_autostart_error(err);
    } else if (what == "tray") {
      b.set_tray_error(err);
    } else if (what == "window") {
      b.set_window_error(err);
    } else {
      return error_line("unknown facility " + what);
    }
    return ok_line(json(nullptr));
  }

  if (in.contains("asset")) {
    auto a = b.fetch_asset(str(in, "asset"));
    if (!a) return error_line("no such launcher file");
    // Reports only the content type and byte count, never the bytes.
    return ok_line(json{{"type", a->content_type}, {"size", a->bytes.size()}});
  }

  if (in.contains("list")) {
    const std::string what = str(in, "list");
    json out = json::array();
    // Most lists answer with an array; tray and exit answer an object or a value, or null when
    // absent.
    if (what == "windows") {
      for (const auto& label : b.window_labels()) {
        auto w = b.window(label);
        // Skips labels for which the backend returns no window.
        if (!w) continue;
        json item = {{"label", label},         {"url", w->url},         {"title", w->title},
                     {"visible", w->visible},   {"focused", w->focused}, {"minimized", w->minimized},
                     {"fullscreen", w->fullscreen}, {"loads", w->loads},
                     {"width", w->params.size.width}, {"height", w->params.size.height},
                     {"user_agent", w->params.user_agent ? json(*w->params.user_agent) : json(nullptr)},
                     {"init_scripts", w->params.init_scripts.size()},
                     {"commands", w->params.commands.size()}};
        // The menu member appears only when the window has a menu.
        if (w->menu) item["menu"] = menu_json(*w->menu);
        out.push_back(item);
      }
    } else if (what == "scripts") {
      for (const auto& s : b.scripts()) out.push_back({{"label", s.label}, {"script", s.script}});
    } else if (what == "opened") {
      for (const auto& u : b.opened()) out.push_back(u);
    } else if (what == "notifications") {
      for (const auto& n : b.notifications()) {
        out.push_back({{"id", n.id}, {"title", n.title}, {"body", n.body},
                       {"icon", n.icon ? json(n.icon->string()) : json(nullptr)}, {"data", n.data}});
      }
    } else if (what == "journal") {
      for (const auto& e : b.journal()) out.push_back(e);
    } else if (what == "dialogs") {
      for (const auto& d : b.dialogs()) {
        // Every dialog record that is not a message is reported as a save dialog.
        if (d.kind == fw::DialogRecord::Kind::kMessage) {
          out.push_back({{"kind", "message"}, {"title", d.message.title}, {"text", d.message.text},
                         {"buttons", d.message.buttons}});
        } else {
          out.push_back({{"kind", "save"},
                         {"title", d.save.title},
                         {"name", d.save.suggested_name},
                         {"folder", d.save.folder ? json(d.save.folder->string()) : json(nullptr)},
                         {"parent", d.save.parent_label}});
        }
      }
    } else if (what == "cookies") {
      for (const auto& c : b.cookies()) {
        out.push_back({{"name", c.name}, {"value", c.value}, {"domain", c.domain}, {"path", c.path}});
      }
    } else if (what == "tray") {
      auto t = b.tray();
      return ok_line(t ? json{{"id", t->id}, {"tooltip", t->tooltip}, {"menu", menu_json(t->menu)}} : json(nullptr));
    } else if (what == "http") {
      out = http_records(b.scripted_http().requests());
    } else if (what == "exit") {
      auto st = b.exit_status();
      return ok_line(st ? json(*st) : json(nullptr));
    } else {
      return error_line("unknown list " + what);
    }
    return ok_line(out);
  }

  // Reached when the object has none of the recognized members.
  return error_line("unknown line: expected call, advance, event, answer, fail, asset or list");
}

}  // namespace plenfold::tools
