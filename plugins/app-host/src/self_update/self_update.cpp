/*
 * Runs the shell's self-update. A thread started once loops on pass, which reads and verifies the
 * signed release feed, then downloads and verifies a newer package before anything is written to
 * the private update folder. It then asks through a dialog whether to restart. On "Restart now",
 * install_and_restart verifies the kept file again and installs it, either by replacing the
 * program file or through the system installer. It lists the open app windows, then starts the
 * program again, and the next start reads that list in reopen_listed_windows. replace_program_file
 * does the per-user install with a temporary file and a rename.
 */
#include "self_update/self_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/diag.hpp"
#include "core/files.hpp"
#include "plenfold/framework/http.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

namespace {

// Reads errno to build the message, so it has to be called before anything else changes errno.
Status errno_status(const std::string& what) { return fail(what + ": " + std::strerror(errno)); }

// access() checks against the real user, the one the per-user replacement runs as.
bool writable(const fs::path& p) { return ::access(p.c_str(), W_OK) == 0; }

// An error names what failed to verify and the reason minisign gives.
Status verified(const Result<MinisignVerified, MinisignFailure>& r, const std::string& what) {
  if (r.ok()) return {};
  return fail(what + "'s signature does not verify (" + std::string(minisign_failure_text(r.error())) + ")");
}

// The package's name in the private folder, by kind; never executable there.
std::string package_name(InstallKind kind, const ShellVersion& v) {
  // A version whose text is 1.4.0 gives "plenfold-1.4.0.deb" for a system package and
  // "plenfold-1.4.0.bin" otherwise.
  return "plenfold-" + v.text() + (kind == InstallKind::kSystemPackage ? ".deb" : ".bin");
}

}  // namespace

// lstat does not follow links, so a program path that is a symbolic link is refused as not a plain
// file. O_NOFOLLOW likewise refuses a package path that is a link.
Status replace_program_file(const fs::path& program, const fs::path& package) {
  struct stat old_st {};
  if (::lstat(program.c_str(), &old_st) != 0) return errno_status(program.string());
  if (!S_ISREG(old_st.st_mode)) return fail(program.string() + " is not a plain file");
  const int in = ::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errno_status(package.string());
  const fs::path tmp = program.string() + ".new";
  // A leftover from a run that was killed goes first; the new file is made exclusively.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    ::close(in);
    return errno_status(tmp.string());
  }
  // O_EXCL together with O_NOFOLLOW makes the open fail if anything, including a link, appeared
  // under the temporary name after the unlink.
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (out < 0) {
    ::close(in);
    return errno_status(tmp.string());
  }
  Status st;
  // Copies in 64 KiB blocks, retrying reads and writes cut short by a signal.
  std::array<char, 1 << 16> buf{};
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = errno_status(package.string());
      break;
    }
    if (n == 0) break;
    // A short write moves the offset forward, and the remaining bytes of the block are written
    // again. A zero-byte write counts as a failure, so the loop cannot spin.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        st = errno_status(tmp.string());
        break;
      }
      done += w;
    }
    // Leaves the outer read loop once the inner write loop has recorded a failure.
    if (!st) break;
  }
  ::close(in);
  // The old mode is kept without the group and others write bits: for example, 0775 becomes 0755.
  if (st && ::fchmod(out, old_st.st_mode & 07755) != 0) st = errno_status(tmp.string());
  if (st && ::fsync(out) != 0) st = errno_status(tmp.string());
  // The descriptor is closed on every path; a failing close spoils an outcome that was still good.
  if (::close(out) != 0 && st) st = errno_status(tmp.string());
  if (st && ::rename(tmp.c_str(), program.c_str()) != 0) st = errno_status(program.string());
  // On any failure the temporary file is removed, and the program, not yet renamed over, stays
  // whole.
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  // The rename is kept across a power cut only once the folder is flushed.
  const int dir = ::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

SelfUpdate::SelfUpdate(HostContext& ctx, AppWindows& windows, AppViewStore& views)
    : ctx_(ctx), windows_(windows), views_(views) {}

// No data directory means no place for downloads, and pass refuses to fetch a package.
std::optional<fs::path> SelfUpdate::directory() const {
  if (!ctx_.data_dir) return std::nullopt;
  return *ctx_.data_dir / kSelfUpdateDir;
}

// A missing key answers success with only a diagnostic. A feed address that is not https fails
// before started_ is set, so a later call may start again.
Status SelfUpdate::start(SelfUpdateSettings settings) {
  if (started_) return {};
  if (!settings.key) {
    // Fail closed: without the release key nothing could be trusted.
    diagnostic(DiagSource::kUpdater, "no release key is configured; updates are off");
    return {};
  }
  if (!settings.feed_url.starts_with("https://")) return fail("the release feed is not an https address");
  started_ = true;
  settings_ = std::move(settings);
  // The settings are moved in before the thread starts, so loop never sees them half set.
  return ctx_.backend.runtime().spawn_thread("updater", [this] { loop(); });
}

// The stop flag is checked again after each pass, so a shutdown during a long check is not held up
// by the interval sleep.
void SelfUpdate::loop() {
  auto& rt = ctx_.backend.runtime();
  rt.sleep_for(kFirstUpdateCheckMs);
  while (!rt.stopping()) {
    if (auto st = pass(); !st) diagnostic(DiagSource::kUpdater, st.error());
    if (rt.stopping()) return;
    rt.sleep_for(kUpdateCheckIntervalMs);
  }
}

// A whole download has its length checked against the response headers and the limit; a small file
// such as the feed is checked only against max_bytes.
Result<std::string> SelfUpdate::fetch(const std::string& url, std::size_t max_bytes, std::int64_t time_limit_ms,
                                      bool whole_download) {
  fw::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.time_limit_ms = time_limit_ms;
  req.max_body_bytes = max_bytes;
  req.headers.emplace_back("User-Agent", host_user_agent(ctx_.config));
  auto r = fw::send_and_wait(ctx_.backend.http(), ctx_.backend.runtime(), std::move(req));
  if (!r.ok()) return fail(r.error());
  if (auto e = download_status_error(r->status)) return fail(*e);
  if (whole_download) {
    if (auto e = download_length_error(r->headers, r->body.size(), max_bytes)) return fail(*e);
  } else if (r->body.size() > max_bytes) {
    return fail(fw::kResponseTooLarge);
  }
  return std::move(r->body);
}

// The answer sits in a shared block, so the dialog callback stays valid even if ask has already
// returned on shutdown.
bool SelfUpdate::ask(const ShellVersion& version) {
  auto& rt = ctx_.backend.runtime();
  auto signal = rt.make_signal();
  struct Answer {
    std::mutex mu;
    bool given = false;
    std::optional<std::size_t> button;
  };
  auto answer = std::make_shared<Answer>();
  fw::MessageDialog d;
  d.title = kUpdateDialogTitle;
  d.text = update_dialog_text(version);
  d.buttons = {kRestartNow, kLater};
  // The callback may run on another thread: it records the answer under the mutex, then raises the
  // signal.
  ctx_.backend.message_dialog(d, [answer, signal](std::optional<std::size_t> button) {
    {
      std::lock_guard<std::mutex> lk(answer->mu);
      answer->given = true;
      answer->button = button;
    }
    signal->notify();
  });
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(answer->mu);
      // Only button 0, "Restart now" in the button list, counts as yes; a dialog closed without a
      // button gives false.
      if (answer->given) return answer->button == std::optional<std::size_t>(0);
    }
    if (rt.stopping()) return false;
    (void)rt.wait(*signal, rt.monotonic_clock().now_ms() + 60000);
  }
}

Status SelfUpdate::pass() {
  const auto program = ctx_.backend.program_path();
  const fs::path program_path = program.value_or(fs::path());
  // The installation kind depends on the path and on whether the program and its folder are
  // writable by this user; without a known path both checks are false.
  const InstallKind kind = install_kind(program_path.string(), program && writable(program_path),
                                        program && writable(program_path.parent_path()));

  auto feed = fetch(settings_.feed_url, kReleaseFeedMaxBytes, kReleaseFeedTimeLimitMs, false);
  if (!feed) return fail(feed.error());
  auto feed_sig = fetch(settings_.feed_url + kReleaseFeedSignatureSuffix, kReleaseSignatureMaxBytes,
                        kReleaseFeedTimeLimitMs, false);
  if (!feed_sig) return fail(feed_sig.error());
  const std::array<MinisignPublicKey, 1> keys{*settings_.key};
  // The feed is trusted only when its detached signature verifies against the one configured key.
  if (auto st = verified(minisign_verify(keys, *feed, *feed_sig), "the release feed"); !st) return st;
  auto release = newer_release(*feed, release_platform(kind), ctx_.config.version);
  if (!release) return fail(release.error());
  // A feed that parses but names no newer release for this platform ends the pass quietly.
  if (!*release) return {};
  const Release& r = **release;
  // A newer release that this user cannot install is reported with its version, and nothing is
  // downloaded.
  if (kind == InstallKind::kNone)
    return fail("Plenfold " + r.version.text() + " is available, but " +
                (program ? program_path.string() + " cannot be replaced by this user" : "the program's path is not known") +
                "; install it from the package");
  auto dir = directory();
  if (!dir) return fail("there is no data directory to download the release into");

  auto body = fetch(r.url, kReleasePackageMaxBytes, kReleasePackageTimeLimitMs, true);
  if (!body) return fail(body.error());
  // Nothing that did not verify is ever written to disk.
  if (auto st = verified(minisign_verify(keys, *body, r.signature), "the release"); !st) return st;
  if (auto st = ensure_private_dir(*dir); !st) return fail("the update folder: " + st.error());
  const fs::path package = *dir / package_name(kind, r.version);
  if (auto st = write_atomically(package, *body); !st) return fail("the download was not kept: " + st.error());
  // The package bytes are freed before the dialog, which may stay open for hours.
  body->clear();
  body->shrink_to_fit();

  const bool restart = ask(r.version);
  Status st;
  if (restart) st = install_and_restart(kind, program_path, package, r.signature);
  // Only reached when nothing was started again: the package is dropped either way.
  std::error_code ec;
  fs::remove(package, ec);
  return st;
}

// Reached only after "Restart now"; each failure comes back to pass, which deletes the package.
Status SelfUpdate::install_and_restart(InstallKind kind, const fs::path& program, const fs::path& package,
                                       const std::string& signature) {
  // The file waited on disk for the answer: it is verified again just before it is used.
  const std::array<MinisignPublicKey, 1> keys{*settings_.key};
  if (auto st = verified(minisign_verify_file(keys, package, signature), "the kept release"); !st) return st;
  if (!actions_.exec_again) return fail("the program cannot start itself again here");
  // A per-user install replaces the program file in place; any other kind goes through the package
  // installer with administrator consent.
  if (kind == InstallKind::kPerUser) {
    if (auto st = replace_program_file(program, package); !st) return fail("the program was not replaced: " + st.error());
  } else {
    if (!actions_.run) return fail("there is no way to ask for administrator rights here");
    if (!package.is_absolute()) return fail("the package's path is not absolute");
    // The desktop's own consent dialog (polkit) asks for the administrator's password; the
    // package manager installs the verified file and whatever it depends on.
    auto status = actions_.run({"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y", package.string()});
    if (!status) return fail("the package installer could not be started: " + status.error());
    // Any nonzero exit of the installer, such as a refused password, is reported with its status
    // and the program is not restarted.
    if (*status != 0)
      return fail("the package was not installed (the installer answered " + std::to_string(*status) + ")");
  }
  // A list that could not be written only loses the reopening; the restart still goes ahead.
  if (auto st = write_reopen_list(); !st) diagnostic(DiagSource::kUpdater, "the open apps were not listed: " + st.error());
  // The window views are flushed so their stored places survive the restart.
  views_.flush();
  std::error_code ec;
  fs::remove(package, ec);
  diagnostic(DiagSource::kUpdater, "restarting into the new release");
  auto st = actions_.exec_again(program);
  if (st) return {};
  // The new program will not start: this one goes on with its windows open.
  if (auto list = ctx_.data_file(kReopenFile)) fs::remove(*list, ec);
  return fail("the program could not start again: " + st.error());
}

Status SelfUpdate::write_reopen_list() {
  const auto path = ctx_.data_file(kReopenFile);
  if (!path) return fail("there is no data directory");
  std::vector<ReopenWindow> list;
  for (auto& [slug, page] : windows_.app_window_pages()) {
    // Each window starts at page "/", position 0,0 and the default app window size, and takes its
    // stored place only when that has a positive width and height.
    ReopenWindow w{slug, page.value_or("/"), 0, 0, static_cast<std::uint32_t>(kAppWindowWidth),
                   static_cast<std::uint32_t>(kAppWindowHeight)};
    if (auto place = views_.place(slug); place && place->width > 0 && place->height > 0) {
      w.x = place->x;
      w.y = place->y;
      w.width = static_cast<std::uint32_t>(place->width);
      w.height = static_cast<std::uint32_t>(place->height);
    }
    list.push_back(std::move(w));
    // Checked after each push, so the list holds at most kReopenMaxWindows entries.
    if (list.size() >= kReopenMaxWindows) break;
  }
  return write_atomically(*path, reopen_list_json(list));
}

void SelfUpdate::reopen_listed_windows() {
  const auto path = ctx_.data_file(kReopenFile);
  if (!path) return;
  std::error_code ec;
  if (!fs::exists(*path, ec)) return;
  auto text = read_file(*path, kReopenMaxBytes, Links::kRefuse);
  // Gone before anything opens: a start that fails while reopening does not loop on it.
  fs::remove(*path, ec);
  if (!text) {
    diagnostic(DiagSource::kUpdater, std::string(kReopenFile) + " is not used: " + text.error());
    return;
  }
  // The listed place is stored for the slug before the window opens, so the window opens at that
  // place; fields not in the list come from the stored place, if any.
  for (const auto& w : parse_reopen_list(*text)) {
    WindowPlace place = views_.place(w.slug).value_or(WindowPlace{});
    place.x = w.x;
    place.y = w.y;
    place.width = static_cast<int>(w.width);
    place.height = static_cast<int>(w.height);
    views_.keep_place(w.slug, place);
    if (auto st = windows_.open_app_window(w.slug, w.path); !st)
      diagnostic(DiagSource::kUpdater, w.slug + " was not reopened: " + st.error().text());
  }
}

}  // namespace plenfold::host
