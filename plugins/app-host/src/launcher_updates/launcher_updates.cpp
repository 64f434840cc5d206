/*
 * Keeps downloaded launcher bundles in a directory under the data directory and refreshes them in
 * the background. UpdateDirectory allows only bare names, writes each file through a temporary
 * that is synced and renamed into place, and prunes every name it is not told to keep.
 * LauncherUpdates picks a bundle at start into served_, and marks it failed if the launcher fails
 * before launcher_ready confirms it. It also runs one background pass that plans from the manifest
 * and its signature, downloads each planned file and finishes the update. Directory work happens
 * under lock_, and network fetches happen outside it.
 */
#include "launcher_updates/launcher_updates.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/diag.hpp"
#include "core/files.hpp"
#include "plenfold/framework/http.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTempName = "new.tmp";

// Names are ours ("state.json", "m-…", "f-" + a checked hash): never a path.
bool plain_name(const std::string& name) {
  // Rejects the empty name, any name with a slash, "." and "..", so dir_ / name stays a direct
  // entry of dir_.
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Reads errno when called, so each caller builds its status before close or unlink can change
// errno.
Status errno_status(const char* what) { return fail(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<std::string> UpdateDirectory::read(const std::string& name, std::size_t max_bytes) {
  if (!plain_name(name)) return fail("not a file name");
  return read_file(dir_ / name, max_bytes, Links::kRefuse);
}

Status UpdateDirectory::write(const std::string& name, std::string_view bytes) {
  if (!plain_name(name)) return fail("not a file name");
  if (auto st = ensure_private_dir(dir_); !st) return st;
  const fs::path tmp = dir_ / kTempName;
  // A leftover temporary file (a killed pass's, or a link someone placed) goes first; the new
  // one is created exclusively, so the write never follows a link.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return errno_status("new.tmp");
  // O_EXCL fails if the name reappeared after the unlink; mode 0600 keeps the file to its owner.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno_status("new.tmp");
  std::size_t done = 0;
  // A partial write continues from where it stopped and EINTR retries, while a zero-byte write is
  // treated as a failure rather than looping.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto st = errno_status("new.tmp");
      ::close(fd);
      ::unlink(tmp.c_str());
      return st;
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so the data is on disk before the final name refers to it.
  if (::fsync(fd) != 0) {
    auto st = errno_status("new.tmp");
    ::close(fd);
    ::unlink(tmp.c_str());
    return st;
  }
  if (::close(fd) != 0) {
    auto st = errno_status("new.tmp");
    ::unlink(tmp.c_str());
    return st;
  }
  // rename replaces any existing file of that name in one step, so readers see either the old
  // contents or the new.
  if (::rename(tmp.c_str(), (dir_ / name).c_str()) != 0) {
    auto st = errno_status(name.c_str());
    ::unlink(tmp.c_str());
    return st;
  }
  return {};
}

Status UpdateDirectory::remove_all_except(const std::set<std::string>& keep) {
  std::error_code ec;
  fs::directory_iterator it(dir_, ec), end;
  if (ec) return ec == std::errc::no_such_file_or_directory ? Status{} : Status(fail(ec.message()));
  Status result;
  for (; it != end; it.increment(ec)) {
    // An iteration error stops at once; a failed removal is recorded and the loop goes on, so the
    // last such error is returned.
    if (ec) return fail(ec.message());
    const std::string name = it->path().filename().string();
    if (keep.contains(name)) continue;
    std::error_code rm;
    // Files and links go; a directory someone placed here is left alone.
    if (!it->is_directory(rm) || it->is_symlink(rm)) fs::remove(it->path(), rm);
    if (rm) result = fail(name + ": " + rm.message());
  }
  return result;
}

LauncherUpdates::LauncherUpdates(HostContext& ctx)
    : ctx_(ctx), config_(ctx.config.launcher_update ? &*ctx.config.launcher_update : nullptr) {
  register_commands();
}

std::optional<UpdateDirectory> LauncherUpdates::directory() const {
  if (!ctx_.data_dir) return std::nullopt;
  return UpdateDirectory(*ctx_.data_dir / kLauncherUpdatesDir);
}

void LauncherUpdates::select_at_start() {
  if (!update_config_usable(config_)) return;
  auto dir = directory();
  if (!dir) return;
  auto g = lock_.lock();
  if (!g) return;
  served_ = select_launcher_bundle(config_, *dir, now_s(), ctx_.config.version);
}

void LauncherUpdates::mark_served_failed() {
  if (!served_ || !config_) return;
  auto dir = directory();
  auto g = lock_.lock();
  if (!dir || !g) return;
  fail_stored_bundle(*config_, *dir, served_->sequence);
}

void LauncherUpdates::launcher_failed() {
  // Once launcher_ready has confirmed the served bundle, later failures leave it alone.
  if (!served_ || confirmed_) return;
  diagnostic(DiagSource::kLauncherUpdate,
             "the stored bundle " + std::to_string(served_->sequence) + " failed after start-up");
  mark_served_failed();
}

Status LauncherUpdates::start_pass() {
  // Starts at most once per object; the flag is set before spawning, so a failed spawn is not
  // retried.
  if (!update_config_usable(config_) || !ctx_.data_dir || pass_started_) return {};
  pass_started_ = true;
  return ctx_.backend.runtime().spawn_thread("launcher-update", [this] { pass(); });
}

Result<std::string> LauncherUpdates::fetch(const std::string& name, std::size_t max_bytes) {
  fw::HttpRequest req;
  req.method = "GET";
  req.url = config_->base + name;
  req.time_limit_ms = kLauncherUpdateTimeLimitMs;
  req.max_body_bytes = max_bytes;
  req.headers.emplace_back("User-Agent", host_user_agent(ctx_.config));
  auto r = fw::send_and_wait(ctx_.backend.http(), ctx_.backend.runtime(), std::move(req));
  if (!r.ok()) {
    if (r.error() == fw::kResponseTooLarge) return fail(name + ": too long");
    return fail(r.error());
  }
  if (r->status != 200) return fail(name + ": " + std::to_string(r->status));
  // Checked again on the body itself; for a bundle file, max_bytes is the size the plan expects,
  // so a longer file fails.
  if (r->body.size() > max_bytes) return fail(name + ": too long");
  return std::move(r->body);
}

void LauncherUpdates::pass() {
  auto& rt = ctx_.backend.runtime();
  rt.sleep_for(kLauncherUpdateDelayMs);
  if (rt.stopping()) return;
  auto dir = directory();
  if (!dir) return;
  // kNotNewer and kEmbeddedNewer are expected outcomes and stay silent; other failures are
  // reported.
  const auto report = [](UpdateFailure f) {
    if (f != UpdateFailure::kNotNewer && f != UpdateFailure::kEmbeddedNewer)
      diagnostic(DiagSource::kLauncherUpdate, update_failure_name(f));
  };
  auto manifest = fetch("manifest.json", kManifestMaxBytes);
  if (!manifest.ok()) return diagnostic(DiagSource::kLauncherUpdate, manifest.error());
  auto signature = fetch("manifest.json.sig", kManifestSigMaxBytes);
  if (!signature.ok()) return diagnostic(DiagSource::kLauncherUpdate, signature.error());

  // Starts as a kDisk failure only so it can be declared outside the locked block; it is replaced
  // whenever the lock is taken.
  Result<UpdatePlan, UpdateFailure> plan = fail(UpdateFailure::kDisk);
  {
    auto g = lock_.lock();
    if (!g) return diagnostic(DiagSource::kLauncherUpdate, g.error());
    plan = plan_launcher_update(config_, *dir, now_s(), ctx_.config.version, *manifest, *signature);
  }
  if (!plan.ok()) return report(plan.error());
  if (plan->revoked) return;
  for (const auto& entry : plan->to_fetch) {
    if (rt.stopping()) return;
    // Each file is fetched without holding lock_ and stored under it; the lock is released at the
    // end of each iteration.
    auto bytes = fetch("f/" + entry.sha256, entry.size);
    if (!bytes.ok()) return diagnostic(DiagSource::kLauncherUpdate, bytes.error());
    auto g = lock_.lock();
    if (!g) return diagnostic(DiagSource::kLauncherUpdate, g.error());
    if (auto st = store_fetched_file(*dir, entry, *bytes); !st.ok()) return report(st.error());
  }
  auto g = lock_.lock();
  if (!g) return diagnostic(DiagSource::kLauncherUpdate, g.error());
  if (auto st = finish_launcher_update(config_, *dir, now_s(), ctx_.config.version, *manifest, *signature); !st.ok())
    return report(st.error());
}

}  // namespace plenfold::host
