// Process-level parts of the GTK backend: the main loop and its hand-off, facilities, the
// single-instance guard, deep links, events and the runtime.
#include "core/deep_links.hpp"
#include "core/diag.hpp"
#include "gtk_backend.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gtk_window.hpp"
#include "http/curl_http.hpp"
#include "scheme_addresses.hpp"

namespace plenfold::fw::gtk {

namespace {

void run_guarded(const Task& task) {
  try {
    if (task) task();
  } catch (const std::exception& e) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: a main-thread task failed: %s", e.what());
  } catch (...) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: a main-thread task failed");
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
  stop_commands();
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
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: ending without clean-up");
    std::fflush(nullptr);
    std::_Exit(status);
  }

  // From here on nothing reaches the hooks' owners: windows close silently.
  drop_hooks();
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [id, w] : windows) {
    detach_window(*w);
    if (!w->gone) gtk_widget_destroy(w->window);
  }
  notifications_.close();
  sleep_watch_.close();
  tray_.close();
  if (context_) g_object_unref(context_);
  context_ = nullptr;
}

void GtkBackend::trace(const std::string& line) const {
  if (options_.trace) plenfold::diagnostic(plenfold::DiagSource::kPlain, line);
}

// --- process ----------------------------------------------------------------------------------

Status GtkBackend::enable_facility(Facility facility) {
  switch (facility) {
    case Facility::kNotifications:
      return on_main_answer<Status>([this]() -> Status { return notifications_.start(); });
    case Facility::kAutostart:
      if (!options_.config_home) return fail("start at login is not available: no home directory");
      return {};
    case Facility::kSingleInstance:
    case Facility::kDeepLinks:
    case Facility::kOpener:
    case Facility::kUpdater:
    case Facility::kDialogs:
      return {};
  }
  return {};
}

bool GtkBackend::acquire_single_instance(std::function<void(std::vector<std::string>)> on_second_launch) {
  if (!options_.instance_socket) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "single instance: no place for the instance socket; running without the guard");
    return true;
  }
  auto cb = [this, on_second_launch = std::move(on_second_launch)](std::vector<std::string> args) {
    trace("second launch: " + joined(args));
    // On the main thread, in this order: the links among the arguments go to the deep-link
    // handler, as at the first launch, then the program hears of the launch (and brings its
    // launcher forward before any window that a link opens).
    post_to_main([this, on_second_launch, args = std::move(args)] {
      if (auto links = links_in_launch_args(args, options_.app.link_scheme); !links.empty()) {
        announce_deep_links(std::move(links));
      }
      if (on_second_launch) on_second_launch(args);
    });
  };
  auto outcome = acquire_instance(*options_.instance_socket, options_.app.args, std::move(cb));
  if (!outcome) {
    // Another process may be running on the same data directory: this one ends.
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "single instance: %s; not starting", outcome.error().c_str());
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
  return links_in_launch_args(options_.app.args, options_.app.link_scheme);
}

// --- the loop ------------------------------------------------------------------------------------

int GtkBackend::run() {
  if (!on_main()) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: run() must be called on the thread that made the backend");
    return 1;
  }
  if (auto st = ensure_toolkit(); !st) {
    plenfold::diagnosticf(plenfold::DiagSource::kPlain, "gtk: %s", st.error().c_str());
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
    Event e{Event::Kind::kExit};
    emit(e);
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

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

HttpClient& GtkBackend::http() { return *http_; }

// --- windows ----------------------------------------------------------------------------------------

void GtkBackend::widget_destroyed(WindowId id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  std::unique_ptr<Win> w = std::move(it->second);
  windows_.erase(it);
  detach_window(*w);
  w.reset();
  window_gone(id);
}

void GtkBackend::destroy_impl(const WindowEntry& window) {
  auto it = windows_.find(window.id);
  if (it == windows_.end()) return;
  std::unique_ptr<Win> w = std::move(it->second);
  windows_.erase(it);
  detach_window(*w);
  if (!w->gone) gtk_widget_destroy(w->window);
}

GtkBackend::Win* GtkBackend::find(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkBackend::Win* GtkBackend::find_label(const std::string& label) {
  if (label.empty()) return nullptr;
  auto w = window_entry(label);
  return w ? find(w->id) : nullptr;
}

GtkBackend::Win* GtkBackend::find_view(WebKitWebView* view) {
  if (!view) return nullptr;
  for (auto& [id, w] : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

}  // namespace plenfold::fw::gtk
