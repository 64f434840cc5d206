// Process-level parts of the GTK backend: the main loop and its hand-off, facilities, the
// single-instance guard, deep links, events and the runtime.
#include "gtk_backend.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gtk_window.hpp"
#include "helpers.hpp"
#include "http/curl_http.hpp"

namespace plenfold::fw::gtk {

namespace {

void run_guarded(const Task& task) {
  try {
    if (task) task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gtk: a main-thread task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "gtk: a main-thread task failed\n");
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

void post_to_main(Task task) {
  auto* t = new Task(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_guarded(*static_cast<Task*>(data));
        return G_SOURCE_REMOVE;
      },
      t, [](gpointer data) { delete static_cast<Task*>(data); });
}

GtkBackend::GtkBackend(Options options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      // A worker per core, between two and eight: commands are short and mostly wait on the
      // main thread; long waits go to the blocking pool.
      runtime_(std::make_unique<ThreadRuntime>(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8))),
      http_(std::make_unique<CurlHttpClient>(*runtime_, options_.app.dev_routing)) {}

GtkBackend::~GtkBackend() { shutdown(); }

void GtkBackend::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  {
    std::unique_ptr<InstanceListener> listener;
    {
      std::lock_guard<std::mutex> lk(mu_);
      listener = std::move(instance_);
    }
  }
  // No command is accepted any more (a page's call is refused); those already running finish.
  {
    std::lock_guard<std::mutex> lk(mu_);
    command_handler_ = nullptr;
  }
  // Threads that still wait for main-thread work get it: the loop is pumped while the
  // runtime's threads end, and each ending thread wakes it.
  runtime_->set_thread_exit_hook([] { g_main_context_wakeup(nullptr); });
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const int left = runtime_->shutdown(std::chrono::seconds(3), [] { g_main_context_iteration(nullptr, TRUE); });
  g_source_remove(tick);
  runtime_->set_thread_exit_hook(nullptr);
  if (left > 0) {
    // A thread still runs a task that uses the hooks' owners, the windows and this backend:
    // none of them may be freed under it, and the program is ending, so it ends here.
    int status;
    {
      std::lock_guard<std::mutex> lk(mu_);
      status = exit_status_;
    }
    std::fprintf(stderr, "gtk: ending without clean-up\n");
    std::fflush(nullptr);
    std::_Exit(status);
  }

  // From here on nothing reaches the hooks' owners: windows close silently.
  {
    std::lock_guard<std::mutex> lk(mu_);
    event_hook_ = nullptr;
    command_handler_ = nullptr;
    schemes_.clear();
  }
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  for (const auto& label : labels) {
    auto it = windows_.find(label);
    if (it == windows_.end()) continue;
    std::unique_ptr<Win> w = std::move(it->second);
    windows_.erase(it);
    detach_window(*w);
    if (!w->gone) gtk_widget_destroy(w->window);
  }
  for (NotifyNotification* n : notifications_) {
    g_signal_handlers_disconnect_by_data(n, this);
    g_object_unref(n);
  }
  notifications_.clear();
  if (status_icon_) g_object_unref(status_icon_);
  status_icon_ = nullptr;
  if (indicator_) g_object_unref(indicator_);
  indicator_ = nullptr;
  if (tray_menu_) gtk_widget_destroy(tray_menu_);
  tray_menu_ = nullptr;
  if (context_) g_object_unref(context_);
  context_ = nullptr;
}

void GtkBackend::trace(const std::string& line) const {
  if (options_.trace) std::fprintf(stderr, "%s\n", line.c_str());
}

// --- process ----------------------------------------------------------------------------------

Status GtkBackend::enable_facility(Facility facility) {
  switch (facility) {
    case Facility::Notifications:
      return on_main_answer<Status>([this]() -> Status {
        if (notify_ready_ || notify_is_initted()) {
          notify_ready_ = true;
          return {};
        }
        if (!notify_init(options_.app.name.c_str())) return fail("the notification library could not start");
        notify_ready_ = true;
        return {};
      });
    case Facility::Autostart:
      if (!options_.config_home) return fail("start at login is not available: no home directory");
      return {};
    case Facility::SingleInstance:
    case Facility::DeepLinks:
    case Facility::Opener:
    case Facility::Updater:
    case Facility::Dialogs:
      return {};
  }
  return {};
}

bool GtkBackend::acquire_single_instance(std::function<void(std::vector<std::string>)> on_second_launch) {
  if (!options_.instance_socket) {
    std::fprintf(stderr, "single instance: no place for the instance socket; running without the guard\n");
    return true;
  }
  auto cb = [this, on_second_launch = std::move(on_second_launch)](std::vector<std::string> args) {
    trace("second launch: " + joined(args));
    post_to_main([on_second_launch, args = std::move(args)] {
      if (on_second_launch) on_second_launch(args);
    });
  };
  auto outcome = acquire_instance(*options_.instance_socket, options_.app.args, std::move(cb));
  if (!outcome) {
    // Another process may be running on the same data directory: this one ends.
    std::fprintf(stderr, "single instance: %s; not starting\n", outcome.error().c_str());
    return false;
  }
  if (outcome->handed_over()) {
    trace("handed over to the running instance");
    return false;
  }
  std::lock_guard<std::mutex> lk(mu_);
  instance_ = std::move(outcome->listener);
  return true;
}

std::vector<std::string> GtkBackend::deep_links_at_launch() {
  return links_in_args(options_.app.args, options_.app.link_scheme);
}

void GtkBackend::on_deep_link(std::function<void(std::vector<std::string>)> handler) {
  std::lock_guard<std::mutex> lk(mu_);
  deep_link_handler_ = std::move(handler);
}

void GtkBackend::announce_deep_links(std::vector<std::string> urls) {
  trace("deep links: " + joined(urls));
  post_to_main([this, urls = std::move(urls)] {
    std::function<void(std::vector<std::string>)> h;
    {
      std::lock_guard<std::mutex> lk(mu_);
      h = deep_link_handler_;
    }
    if (h) h(urls);
  });
}

std::optional<std::filesystem::path> GtkBackend::data_dir() { return options_.data_dir; }

void GtkBackend::set_event_hook(EventHook hook) {
  std::lock_guard<std::mutex> lk(mu_);
  event_hook_ = std::move(hook);
}

void GtkBackend::set_command_handler(CommandHandler handler) {
  std::lock_guard<std::mutex> lk(mu_);
  command_handler_ = std::move(handler);
}

void GtkBackend::register_scheme(const std::string& scheme, SchemeHandler handler) {
  if (scheme == "ipc" || scheme == "pf-asset") {
    std::fprintf(stderr, "gtk: the scheme %s belongs to the framework\n", scheme.c_str());
    return;
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    schemes_[scheme] = std::move(handler);
  }
  // A scheme named after the web context exists is handed to WebKit at once.
  run_on_main([this, scheme] {
    if (context_) register_with_webkit(scheme);
  });
}

void GtkBackend::set_assets(AssetProvider provider, std::string content_security_policy) {
  std::lock_guard<std::mutex> lk(mu_);
  assets_ = std::move(provider);
  csp_ = std::move(content_security_policy);
}

std::string GtkBackend::asset_origin() const { return "pf-asset://localhost"; }

void GtkBackend::emit(Event& event) {
  EventHook hook;
  {
    std::lock_guard<std::mutex> lk(mu_);
    hook = event_hook_;
  }
  if (!hook) return;
  try {
    hook(event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gtk: the event hook failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "gtk: the event hook failed\n");
  }
}

// --- the loop ------------------------------------------------------------------------------------

int GtkBackend::run() {
  if (!on_main()) {
    std::fprintf(stderr, "gtk: run() must be called on the thread that made the backend\n");
    return 1;
  }
  if (auto st = ensure_toolkit(); !st) {
    std::fprintf(stderr, "gtk: %s\n", st.error().c_str());
    return 1;
  }
  bool already = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    already = quit_requested_;
  }
  if (already) {
    // quit() came before the loop: deliver what it queued (the Exit event) and end.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  } else {
    gtk_main();
  }
  std::lock_guard<std::mutex> lk(mu_);
  return exit_status_;
}

void GtkBackend::quit(int status) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (quit_requested_) return;
    quit_requested_ = true;
    exit_status_ = status;
  }
  runtime_->request_stop();
  post_to_main([this] {
    Event e{Event::Kind::Exit};
    emit(e);
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkBackend::run_on_main(Task task) { post_to_main(std::move(task)); }

void GtkBackend::run_on_main_sync(const Task& task) {
  if (on_main()) {
    run_guarded(task);
    return;
  }
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  post_to_main([wait, &task] {
    run_guarded(task);
    {
      std::lock_guard<std::mutex> lk(wait->mu);
      wait->done = true;
    }
    wait->cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(wait->mu);
  wait->cv.wait(lk, [&] { return wait->done; });
}

Runtime& GtkBackend::runtime() { return *runtime_; }
HttpClient& GtkBackend::http() { return *http_; }

// --- windows: the parts that only pass work to the main thread --------------------------------------

Status GtkBackend::window_op(const std::string& label, const std::function<Status(Win&)>& op) {
  return on_main_answer<Status>([&]() -> Status {
    Win* w = find(label);
    if (!w) return fail("no window labelled " + label);
    return op(*w);
  });
}

Status GtkBackend::create_window(WindowParams params) {
  return on_main_answer<Status>([&]() -> Status { return create_window_main(std::move(params)); });
}

bool GtkBackend::has_window(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

std::vector<std::string> GtkBackend::window_labels() {
  std::lock_guard<std::mutex> lk(mu_);
  return labels_;
}

Status GtkBackend::request_close(const std::string& label) {
  return on_main_answer<Status>([&]() -> Status {
    if (!find(label)) return fail("no window labelled " + label);
    close_requested(label);
    return {};
  });
}

Status GtkBackend::destroy(const std::string& label) {
  return on_main_answer<Status>([&]() -> Status {
    if (!find(label)) return fail("no window labelled " + label);
    destroy_window(label);
    return {};
  });
}

void GtkBackend::close_requested(const std::string& label) {
  Event e{Event::Kind::CloseRequested};
  e.label = label;
  emit(e);
  if (!e.prevent_close) destroy_window(label);
}

void GtkBackend::destroy_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::unique_ptr<Win> w = std::move(it->second);
  windows_.erase(it);
  bool last = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    labels_.erase(std::remove(labels_.begin(), labels_.end(), label), labels_.end());
    last = labels_.empty();
  }
  detach_window(*w);
  if (!w->gone) gtk_widget_destroy(w->window);
  w.reset();
  trace("window " + label + " destroyed");
  Event e{Event::Kind::Destroyed};
  e.label = label;
  emit(e);
  // As with any toolkit application, the loop ends with its last window.
  if (last && windows_.empty()) quit(0);
}

GtkBackend::Win* GtkBackend::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkBackend::Win* GtkBackend::find_view(WebKitWebView* view) {
  if (!view) return nullptr;
  for (auto& [label, w] : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

}  // namespace plenfold::fw::gtk
