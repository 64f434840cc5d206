/*
 * Fetches an app's icon from the app's own origin, keeps copies of it on disk, shows it on the
 * app's windows, and writes desktop shortcuts that start this program with the app's open link.
 * fetch_icon tries the origin's /icon-192.png and then the icon the manifest names, each through
 * fetch_png; give_window_icon and pin both build on it. The constructor registers the app_icon,
 * keep_icon and pin_shortcut commands, which check the slug's shape and the catalog before
 * reaching these methods. Window icons are shared through fetched_icons_ under icons_mu_ and on
 * disk under "app-icons"; shortcut icons go under "shortcut-icons". Shortcut files are written by
 * replace_file only where place_of finds the name free or already this app's own.
 */
#include "shortcuts/shortcuts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/shortcuts.hpp"
#include "core/slug.hpp"
#include "core/url.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

namespace {

// Applies to each request on its own; fetch_icon can make up to three (icon, manifest, manifest's
// icon), so one call can take about 90 seconds.
constexpr std::int64_t kIconTimeLimitMs = 30000;

// Replaces `path` with a file holding `bytes`, made under a fresh hidden name in the same folder
// and renamed over it: nothing at the path is followed or opened, and no other file of the
// folder is touched.
Status replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  // For a target "dir/App.desktop" the template is "dir/.App.desktop.XXXXXX"; mkostemp fills in
  // the six X's. Because it sits in the same folder, the rename below stays on one file system.
  std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp rewrites the template in place, so it needs a writable, NUL-terminated buffer rather
  // than the string's own data.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("could not create a file in " + path.parent_path().string() + ": " + std::strerror(errno));
  const std::string tmp(name.data());
  Status st;
  // The mode is set through the descriptor, before any bytes are written and before the file
  // appears under the final name.
  if (::fchmod(fd, mode) != 0) st = fail(std::string("could not set the mode: ") + std::strerror(errno));
  std::string_view left = bytes;
  // Loops because write may take only part of the buffer; an EINTR retries the same bytes.
  while (st && !left.empty()) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure so the loop cannot spin without progress.
    if (n <= 0) {
      st = fail("could not write " + tmp + ": " + std::strerror(errno));
      break;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data is flushed before the rename, so the name never points at a file whose contents are
  // not yet on disk.
  if (st && ::fsync(fd) != 0) st = fail("could not flush " + tmp + ": " + std::strerror(errno));
  // close runs on every path; its failure is reported only when nothing failed earlier, so the
  // first error is the one returned.
  if (::close(fd) != 0 && st) st = fail("could not close " + tmp + ": " + std::strerror(errno));
  // rename replaces whatever entry is at `path`, a link included, instead of writing through it.
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = fail("could not replace " + path.string() + ": " + std::strerror(errno));
  // After a successful rename the temporary name no longer exists; on any failure it is removed so
  // no hidden file is left behind.
  if (!st) ::unlink(tmp.c_str());
  return st;
}

enum class Place { kFree, kOwn, kTaken };

// What a name in a shortcut folder holds: nothing, this app's own shortcut (a regular file, not
// a link, under 64 KiB, naming the app's open link), or something else.
Place place_of(const fs::path& path, std::string_view slug) {
  struct stat st {};
  // lstat does not follow a link at the name. A missing entry is free; any other lstat error
  // counts as taken, so the name is never written.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Place::kFree : Place::kTaken;
  // Links, folders and other non-regular entries, and files of kOwnShortcutMaxBytes or more, are
  // never overwritten.
  if (!S_ISREG(st.st_mode) || st.st_size >= static_cast<off_t>(kOwnShortcutMaxBytes)) return Place::kTaken;
  // Reads at most one byte less than the limit, matching the size check above.
  auto text = read_file(path, kOwnShortcutMaxBytes - 1, Links::kRefuse);
  if (!text) return Place::kTaken;
  return is_own_shortcut_text(*text, slug) ? Place::kOwn : Place::kTaken;
}

// Checks only the alphabet and '='; length and padding position are not checked, and an empty
// string passes.
bool is_base64_text(std::string_view s) {
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The registered commands capture `this`, so the object must stay alive while any of them can
// still run.
Shortcuts::Shortcuts(HostContext& ctx, Catalog& catalog) : ctx_(ctx), catalog_(catalog) { register_commands(); }

// Nothing when the request fails or is_usable_icon rejects the status or body; the body is capped
// at kIconMaxBytes.
std::optional<std::string> Shortcuts::fetch_png(const std::string& url) {
  fw::HttpRequest request;
  request.url = url;
  request.headers = {{"user-agent", host_user_agent(ctx_.config)}};
  request.time_limit_ms = kIconTimeLimitMs;
  request.max_body_bytes = kIconMaxBytes;
  auto r = fw::send_and_wait(ctx_.backend.http(), ctx_.backend.runtime(), std::move(request));
  if (!r || !is_usable_icon(r->status, r->body)) return std::nullopt;
  return std::move(r->body);
}

std::optional<std::string> Shortcuts::fetch_icon(std::string_view slug) {
  // The slug becomes the subdomain of config.apps_domain, always over https.
  const std::string origin = "https://" + std::string(slug) + "." + ctx_.config.apps_domain;
  if (auto png = fetch_png(origin + "/icon-192.png")) return png;
  fw::HttpRequest request;
  request.url = origin + "/manifest.webmanifest";
  request.headers = {{"user-agent", host_user_agent(ctx_.config)}};
  request.time_limit_ms = kIconTimeLimitMs;
  request.max_body_bytes = kIconMaxBytes;
  auto manifest = fw::send_and_wait(ctx_.backend.http(), ctx_.backend.runtime(), std::move(request));
  // Only a 2xx manifest is read; a missing or failing one ends the search with nothing.
  if (!manifest || manifest->status < 200 || manifest->status > 299) return std::nullopt;
  const auto src = manifest_icon_path(manifest->body);
  if (!src) return std::nullopt;
  // The manifest's path, parsed against the app's origin and sent as serialised: it stays there.
  auto url = parse_url(origin + *src);
  // A path that parses to a different origin is refused, and the request uses the parsed href
  // rather than the joined text.
  if (!url || url->origin() != origin) return std::nullopt;
  return fetch_png(url->href());
}

// The builtin icon is used when no PNG came, its size cannot be read, or either side exceeds 256
// pixels (a 512x512 icon falls back). Without a data folder no icon is kept and the shortcut is
// written without one.
std::optional<fs::path> Shortcuts::keep_shortcut_icon(const std::string& slug, const std::optional<std::string>& png) {
  if (!ctx_.data_dir) return std::nullopt;
  std::string bytes = builtin_shortcut_icon_png();
  if (png) {
    const auto size = png_size(*png);
    if (size && size->width <= 256 && size->height <= 256) bytes = *png;
  }
  const fs::path dir = *ctx_.data_dir / "shortcut-icons";
  const fs::path file = dir / (slug + ".png");
  Status st = ensure_private_dir(dir);
  // The file is written only once the folder exists; either failure is logged and yields nothing.
  if (st) st = write_atomically(file, bytes);
  if (!st) {
    diagnostic(DiagSource::kHost, "the shortcut icon was not kept: " + st.error());
    return std::nullopt;
  }
  return file;
}

std::optional<std::string> Shortcuts::kept_window_icon(const std::string& slug) {
  // The slug becomes a file name, so it is checked before any path is built from it.
  if (!ctx_.data_dir || !is_app_slug(slug)) return std::nullopt;
  auto bytes = read_file(*ctx_.data_dir / "app-icons" / (slug + ".png"), kIconMaxBytes);
  // Bytes on disk are checked again as if freshly fetched with status 200, and must have a
  // readable PNG size.
  if (!bytes || !is_usable_icon(200, *bytes) || !png_size(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

void Shortcuts::keep_window_icon(const std::string& slug, const std::string& png) {
  // Failures are only logged; the window has already been given the fetched icon by then or will
  // be.
  if (!ctx_.data_dir || !is_app_slug(slug)) return;
  const fs::path dir = *ctx_.data_dir / "app-icons";
  Status st = ensure_private_dir(dir);
  if (st) st = write_atomically(dir / (slug + ".png"), png);
  if (!st) diagnostic(DiagSource::kHost, "the app icon was not kept: " + st.error());
}

void Shortcuts::give_window_icon(const std::string& slug, fw::WindowId window) {
  // The lambda copies slug and window, and runs on the blocking pool because kept_window_icon and
  // fetch_icon block.
  ctx_.backend.runtime().spawn_blocking([this, slug, window] {
    fw::Backend& b = ctx_.backend;
    auto show = [&](const std::string& png) {
      // Returns false only when the window has gone, which lets the caller stop; a failed set_icon
      // is logged but still counts as shown.
      if (!b.has_window(window)) return false;
      if (auto st = b.set_icon(window, png); !st) {
        diagnostic(DiagSource::kHost, "the icon of " + slug + " is not shown: " + st.error());
      }
      return true;
    };
    {
      std::lock_guard<std::mutex> lk(icons_mu_);
      // An icon fetched earlier this run is used at once, with no disk read or network request.
      if (auto it = fetched_icons_.find(slug); it != fetched_icons_.end()) {
        show(it->second);
        return;
      }
    }
    // Read outside the lock so other windows are not held up by disk or network.
    const auto kept = kept_window_icon(slug);
    // A kept icon is shown before the fetch; if the window has gone meanwhile, nothing more is
    // done. With no kept icon the fetch still runs.
    if (kept && !show(*kept)) return;
    auto fetched = fetch_icon(slug);
    if (!fetched || !png_size(*fetched)) return;
    {
      std::lock_guard<std::mutex> lk(icons_mu_);
      // Cached even when it equals the kept copy, so later windows of this app skip disk and
      // network.
      fetched_icons_[slug] = *fetched;
    }
    // An identical kept icon is already on disk and already shown, so there is nothing to write or
    // show.
    if (kept == fetched) return;
    keep_window_icon(slug, *fetched);
    show(*fetched);
  });
}

// Each existing folder gets at most one file: the first candidate name that is free or already
// this app's. A write failure abandons that folder but the loop goes on with the next one.
bool Shortcuts::pin(const std::string& slug, const std::string& name) {
  const std::vector<fs::path> folders = ctx_.backend.shortcut_folders();
  const auto icon = keep_shortcut_icon(slug, fetch_icon(slug));
  const auto program = ctx_.backend.program_path();
  if (!program) {
    diagnostic(DiagSource::kHost, "no shortcut: the program's own path is not known");
    return false;
  }
  const std::string title = shortcut_name(name, slug);
  const std::string text =
      desktop_shortcut_text(title, program->string(), slug, icon ? std::optional(icon->string()) : std::nullopt);
  bool written = false;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    // The error code swallows failures, so an unreadable or missing folder is skipped like a
    // non-folder.
    if (!fs::is_directory(folder, ec)) continue;
    for (const std::string& file_name : shortcut_file_names(title, "desktop")) {
      const fs::path path = folder / file_name;
      // A name holding something else is left alone and the next candidate name is tried; this
      // app's own file is overwritten.
      if (place_of(path, slug) == Place::kTaken) continue;
      if (auto st = replace_file(path, text, 0600); !st) {
        diagnostic(DiagSource::kHost, "a shortcut was not written: " + st.error());
        break;
      }
      // Called only after a successful write, on the path just written.
      ctx_.backend.trust_shortcut(path);
      written = true;
      break;
    }
  }
  return written;
}

void Shortcuts::register_commands() {
  const ArgInfo slug{"slug", ArgType::kString};
  ctx_.add_command({.name = "app_icon", .args = {slug}, .run_async = [this](const json& args, CommandDone done) {
                      const std::string s = args["slug"];
                      // Slug shape, then catalog membership, are both checked before any network
                      // work is started.
                      if (!is_app_slug(s)) return done(refuse(HostError::not_slug()));
                      if (!catalog_.find_app(s)) return done(refuse(HostError::unknown_app()));
                      ctx_.backend.runtime().spawn_blocking([this, s, done] {
                        const auto png = fetch_icon(s);
                        if (!png) return done(answer_null());
                        json bytes = json::array();
                        // Each byte goes out as a number 0 to 255, e.g. a PNG starts [137, 80,
                        // ...]; unsigned char keeps high bytes from turning negative.
                        for (unsigned char c : *png) bytes.push_back(c);
                        done(answer(bytes));
                      });
                    }});
  ctx_.add_command({.name = "keep_icon",
                    .args = {slug, {"png", ArgType::kString}},
                    .run = [this](const json& args) -> Answer {
                      const std::string s = args["slug"];
                      if (!is_app_slug(s)) return refuse(HostError::not_slug());
                      const std::string& png = args["png"].get_ref<const std::string&>();
                      // The size limit is applied to the base64 text itself, not to the decoded
                      // bytes.
                      if (png.size() > kIconMaxBytes || !is_base64_text(png)) return refuse(HostError::not_outside_page());
                      if (!catalog_.find_app(s)) return refuse(HostError::unknown_app());
                      // This desktop keeps no icon the launcher hands over.
                      return answer(json(false));
                    }});
  ctx_.add_command({.name = "pin_shortcut",
                    .args = {slug, {"name", ArgType::kString}},
                    .run_async = [this](const json& args, CommandDone done) {
                      const std::string s = args["slug"];
                      const std::string name = args["name"];
                      // Checked in this order: name, slug shape, catalog; the first failing check
                      // picks the refusal.
                      if (!is_pin_name(name)) return done(refuse(HostError::not_outside_page()));
                      if (!is_app_slug(s)) return done(refuse(HostError::not_slug()));
                      if (!catalog_.find_app(s)) return done(refuse(HostError::unknown_app()));
                      // pin blocks on network and disk, so it runs on the blocking pool and
                      // answers true or false.
                      ctx_.backend.runtime().spawn_blocking([this, s, name, done] { done(answer(json(pin(s, name)))); });
                    }});
}

}  // namespace plenfold::host

std::string plenfold_builtin_shortcut_icon_png();  // generated from the shell's icon

namespace plenfold::host {

// Gives the global generated function a name inside this namespace.
std::string builtin_shortcut_icon_png() { return ::plenfold_builtin_shortcut_icon_png(); }

}  // namespace plenfold::host
