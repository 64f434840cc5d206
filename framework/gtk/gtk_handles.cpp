// The handles through which hooks answer the webview later: permission requests and
// downloads. Each holds its WebKit object until it is answered or ended.
#include <mutex>

#include "core/diag.hpp"
#include "gobject_ref.hpp"
#include "gtk_web_common.hpp"
#include "gtk_window.hpp"

namespace plenfold::fw::gtk {

namespace {

// Checks user-media requests first. A display-capture request wins over its audio and video flags,
// and a media request with neither flag falls to kOther.
PermissionKind kind_of(WebKitPermissionRequest* r) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) {
    auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
    if (webkit_user_media_permission_is_for_display_device(m)) return PermissionKind::kDisplayCapture;
    const bool audio = webkit_user_media_permission_is_for_audio_device(m);
    const bool video = webkit_user_media_permission_is_for_video_device(m);
    if (audio && video) return PermissionKind::kCameraAndMicrophone;
    if (video) return PermissionKind::kCamera;
    if (audio) return PermissionKind::kMicrophone;
    return PermissionKind::kOther;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(r)) return PermissionKind::kGeolocation;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r)) return PermissionKind::kNotifications;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(r)) return PermissionKind::kClipboardRead;
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(r)) return PermissionKind::kDeviceInfo;
  return PermissionKind::kOther;
}

// Answered once from any thread; dropping the last reference unanswered denies.
class GtkPermission final : public PermissionRequest {
 public:
  // The request is held for the lifetime of this handle, and its kind is worked out once here.
  GtkPermission(WebKitPermissionRequest* r, std::string url, std::string trace_line)
      : request_(GRef<WebKitPermissionRequest>::hold(r)),
        kind_(kind_of(r)),
        url_(std::move(url)),
        trace_line_(std::move(trace_line)) {}
  ~GtkPermission() override {
    // A handle dropped without an answer still answers WebKit, with a deny. exchange makes sure
    // only the first of allow, deny or the destructor settles.
    if (!answered_.exchange(true)) settle(false);
  }
  PermissionKind kind() const override { return kind_; }
  const std::string& url() const override { return url_; }
  void allow() override {
    if (!answered_.exchange(true)) settle(true);
  }
  void deny() override {
    if (!answered_.exchange(true)) settle(false);
  }

 private:
  // The WebKit call runs on the main thread. The lambda captures its own GRef rather than this,
  // because settle can run from the destructor.
  void settle(bool allow) {
    if (!trace_line_.empty()) {
      plenfold::diagnostic(plenfold::DiagSource::kPlain,
                           trace_line_ + " " + permission_kind_name(kind_) + (allow ? " allowed" : " denied"));
    }
    post_to_main([r = request_, allow] {
      if (allow) {
        webkit_permission_request_allow(r.get());
      } else {
        webkit_permission_request_deny(r.get());
      }
    });
  }

  GRef<WebKitPermissionRequest> request_;
  PermissionKind kind_;
  std::string url_;
  std::string trace_line_;  // empty: the answer is not traced
  // This flag is what lets allow and deny be called from any thread and still answer only once.
  std::atomic<bool> answered_{false};
};

std::filesystem::path person_download_folder() {
  // When GLib knows no download directory, the folder falls back to "Downloads" under the home
  // directory.
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return d;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace

std::shared_ptr<PermissionRequest> permission_handle(WebKitPermissionRequest* request, std::string page_url,
                                                     std::string trace_line) {
  return std::make_shared<GtkPermission>(request, std::move(page_url), std::move(trace_line));
}

class GtkDownload final : public Download, public std::enable_shared_from_this<GtkDownload> {
 public:
  // The address is read from the download's request once, at construction.
  GtkDownload(WebKitDownload* d, WindowId window)
      : download_(GRef<WebKitDownload>::hold(d)),
        window_(window),
        url_(text_of(webkit_uri_request_get_uri(webkit_download_get_request(d)))) {}
  ~GtkDownload() override {
    // The last reference may go on any thread; the object is let go on the main one.
    post_to_main([d = std::move(download_)] {});
  }
  const std::string& url() const override { return url_; }
  const std::string& suggested_name() const override { return suggested_; }
  const std::filesystem::path& proposed_destination() const override { return proposed_; }
  void save_to(const std::filesystem::path& destination) override {
    // shared_from_this keeps the download alive until the task runs. A download already over by
    // then is left alone. Overwrite is allowed before the destination is set, so an existing file
    // at the destination does not stop the save.
    post_to_main([self = shared_from_this(), destination] {
      if (self->over_) return;
      webkit_download_set_allow_overwrite(self->download_.get(), TRUE);
      webkit_download_set_destination(self->download_.get(), destination.c_str());
    });
  }
  void cancel() override {
    post_to_main([self = shared_from_this()] {
      if (!self->over_) webkit_download_cancel(self->download_.get());
    });
  }
  // Before the end, only the last callback given is kept, and end() will call it. After the end,
  // the stored result is posted to the main thread, and this happens outside the lock.
  void on_finished(std::function<void(Status)> done) override {
    std::optional<Status> result;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (!result_) {
        done_ = std::move(done);
        return;
      }
      result = *result_;
    }
    post_to_main([done = std::move(done), result = std::move(*result)] {
      if (done) done(result);
    });
  }
  void on_progress(Progress progress) override {
    std::lock_guard<std::mutex> lk(mu_);
    // A progress callback given after the end is dropped.
    if (!result_) progress_ = std::move(progress);
  }

  // Main thread.
  WindowId window() const { return window_; }
  bool ended() const { return over_; }
  void name(const char* suggested) {
    suggested_ = text_of(suggested);
    // Only the last component of the suggested name is kept. For example, "a/b.txt" gives
    // <download folder>/b.txt.
    proposed_ = person_download_folder() / std::filesystem::path(suggested_).filename();
  }
  // Data arrived: the bytes so far, and the size the response announced (0: not told).
  void received(std::uint64_t so_far, std::uint64_t announced) {
    Progress progress;
    {
      std::lock_guard<std::mutex> lk(mu_);
      // The callback is copied under the lock and called outside it, so the callback may call back
      // into this object.
      if (result_) return;
      progress = progress_;
    }
    if (!progress) return;
    std::optional<std::uint64_t> total;
    // An announced size of 0 becomes "no total".
    if (announced > 0) total = announced;
    progress(so_far, total);
  }
  // Only the first result counts. The progress callback is cleared so no more progress is
  // reported, and done runs on the calling main thread after the lock is released.
  void end(Status result) {
    std::function<void(Status)> done;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (result_) return;
      result_ = result;
      done = std::move(done_);
      progress_ = nullptr;
    }
    over_ = true;
    if (done) done(std::move(result));
  }

 private:
  GRef<WebKitDownload> download_;
  WindowId window_;
  std::string url_;
  std::string suggested_;
  std::filesystem::path proposed_;
  // This mirrors result_ for main-thread checks that need no lock.
  bool over_ = false;  // main thread
  std::mutex mu_;
  std::optional<Status> result_;
  std::function<void(Status)> done_;
  Progress progress_;
};

namespace {

// A download with no handle is cancelled. Returning TRUE tells WebKit the destination is being
// handled here; the hook answers later.
gboolean on_decide_destination(WebKitDownload* d, gchar* suggested, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  auto g = b->download_of(d);
  if (!g) {
    webkit_download_cancel(d);
    return TRUE;
  }
  g->name(suggested);
  if (GtkBackend::Win* w = b->find(g->window())) b->trace("window " + w->label + " download offered: " + g->url());
  b->offer_download(g->window(), g);
  return TRUE;  // the hook answers later with save_to or cancel
}

// "window <label> download <what>", when the download's window is still there.
void trace_download(GtkBackend* b, const GtkDownload& g, const std::string& what) {
  if (!b->tracing()) return;
  if (GtkBackend::Win* w = b->find(g.window())) b->trace("window " + w->label + " download " + what);
}

void on_download_failed(WebKitDownload* d, GError* error, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  if (auto g = b->download_of(d)) {
    // A null error still gives the hook a message.
    const std::string text = error ? std::string(error->message) : std::string("the download failed");
    trace_download(b, *g, "failed: " + text);
    g->end(fail(text));
  }
}

// The chunk length is ignored; the progress reported is WebKit's running total.
void on_download_received(WebKitDownload* d, guint64, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  auto g = b->download_of(d);
  if (!g || g->ended()) return;
  std::uint64_t announced = 0;
  if (WebKitURIResponse* r = webkit_download_get_response(d)) announced = webkit_uri_response_get_content_length(r);
  g->received(webkit_download_get_received_data_length(d), announced);
}

void on_download_finished(WebKitDownload* d, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  // ended() keeps a download that already failed from being marked as saved.
  if (auto g = b->download_of(d); g && !g->ended()) {
    trace_download(b, *g, "saved to " + text_of(webkit_download_get_destination(d)));
    g->end({});
  }
  // Signals are disconnected and the map entry is dropped, but hooks that still hold the handle
  // keep it alive.
  b->download_ended(d);
}

}  // namespace

std::filesystem::path GtkBackend::download_folder() { return person_download_folder(); }

void GtkBackend::download_started(WebKitDownload* d) {
  // A download from a webview that no known window owns is cancelled and not tracked.
  Win* w = find_view(webkit_download_get_web_view(d));
  if (!w) {
    webkit_download_cancel(d);
    return;
  }
  downloads_[d] = std::make_shared<GtkDownload>(d, w->id);
  // Each handler gets the backend as its data, so download_ended can disconnect all of them with
  // one call.
  g_signal_connect(d, "decide-destination", G_CALLBACK(on_decide_destination), this);
  g_signal_connect(d, "failed", G_CALLBACK(on_download_failed), this);
  g_signal_connect(d, "finished", G_CALLBACK(on_download_finished), this);
  g_signal_connect(d, "received-data", G_CALLBACK(on_download_received), this);
}

std::shared_ptr<GtkDownload> GtkBackend::download_of(WebKitDownload* d) {
  auto it = downloads_.find(d);
  return it == downloads_.end() ? nullptr : it->second;
}

void GtkBackend::download_ended(WebKitDownload* d) {
  g_signal_handlers_disconnect_by_data(d, this);
  downloads_.erase(d);
}

}  // namespace plenfold::fw::gtk
