/*
 * Serves the demo's signed update files on the download host: `make` builds a signed launcher
 * manifest from the compiled-in launcher files, `publish_shell_release` adds a shell release with
 * its signed feed, and `handle` answers requests for them. Launcher files are listed and served by
 * content hash, so a client fetches `/launcher/manifest.json`, checks it against
 * `manifest.json.sig`, then fetches each `f/<sha256>` it lists. Without a key nothing is signed,
 * and every request to the download host gets the 404 page.
 */
#include "tools/demo-service/updates.hpp"

#include <fstream>
#include <sstream>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/minisign.hpp"
#include "demo_config.hpp"

namespace plenfold::demo {

namespace {

// Lowercases ASCII letters only and leaves every other byte unchanged, which is enough for
// comparing Host headers.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

}  // namespace

// An empty build key directory gives an empty path, which `make` takes as "no key".
std::filesystem::path demo_update_key_file() {
  const std::string dir = build::kDemoKeyDir;
  return dir.empty() ? std::filesystem::path() : std::filesystem::path(dir) / "demo.key";
}

// `std::stoull` throws if the build's sequence string is not a number.
std::uint64_t demo_launcher_sequence() { return std::stoull(build::kLauncherSequence); }

Result<std::unique_ptr<DemoUpdates>> DemoUpdates::make(const Hosts& hosts, const std::filesystem::path& key_file,
                                                       std::uint64_t sequence, std::int64_t now_s,
                                                       LauncherUpdateMode mode) {
  std::unique_ptr<DemoUpdates> u(new DemoUpdates());
  u->dl_host_ = hosts.dl;
  // With no key file the object still answers for the download host, but only with 404s.
  if (key_file.empty()) return u;
  std::ifstream in(key_file, std::ios::binary);
  if (!in) return fail("the demo update key " + key_file.string() + " cannot be read");
  std::stringstream ss;
  ss << in.rdbuf();
  auto key = parse_minisign_secret_key_file(ss.str());
  if (!key) return fail("the demo update key: " + key.error());
  u->key_ = *key;
  // `kNone` keeps the key for `publish_shell_release` but builds no manifest, so `/launcher/`
  // paths are not served.
  if (mode == LauncherUpdateMode::kNone) return u;

  ordered_json files = ordered_json::array();
  for (const auto& f : launcher_source_files()) {
    std::string bytes(f.bytes);
    // The served `index.html` gets the updated launcher title. Its hash and size are taken from
    // the changed bytes, so the launcher can tell the update was applied.
    if (f.path == "index.html") {
      const std::string from = "<title>Plenfold</title>";
      if (auto at = bytes.find(from); at != std::string::npos)
        bytes.replace(at, from.size(), std::string("<title>") + kUpdatedLauncherTitle + "</title>");
    }
    const std::string hash = sha256_hex(bytes);
    files.push_back({{"path", std::string(f.path)}, {"size", bytes.size()}, {"sha256", hash}});
    // Files are stored under `f/` plus their hash, the same name a client asks for after
    // `/launcher/`. Identical files share one entry.
    u->by_hash_["f/" + hash] = std::move(bytes);
  }
  // Only the bytes are changed. The manifest still lists the old hash, so a client checking hashes
  // must reject that file.
  if (mode == LauncherUpdateMode::kTampered) {
    // One file served with a changed byte under its listed hash.
    auto& victim = u->by_hash_.begin()->second;
    victim.back() = victim.back() == ' ' ? '\n' : ' ';
  }
  const ordered_json manifest{{"kind", "plenfold-launcher-update"},
                              {"format", 1},
                              {"sequence", sequence},
                              {"issued", now_s - 60},
                              {"expires", now_s + 30 * 86400},
                              {"shell", {{"min", "0.0.0"}, {"max", "65535.65535.65535"}}},
                              {"stores", {"direct"}},
                              {"revoke", false},
                              {"files", files}};
  u->manifest_ = to_compact(manifest);
  u->signature_ = minisign_sign(*key, u->manifest_, "demo launcher bundle " + std::to_string(sequence));
  return u;
}

// The release is signed on its own, and the feed listing its URL and signature is signed again.
Status DemoUpdates::publish_shell_release(const std::filesystem::path& file, const std::string& version) {
  if (!key_) return fail("a shell release needs the build's demo update key");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("the shell release " + file.string() + " cannot be read");
  std::stringstream ss;
  ss << in.rdbuf();
  release_ = ss.str();
  release_name_ = "plenfold-" + version;
  const ordered_json feed{
      {"version", version},
      {"notes", "A demo release of the shell."},
      {"pub_date", "2026-01-01T00:00:00Z"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", "https://" + dl_host_ + "/releases/" + release_name_},
          {"signature", minisign_sign(*key_, release_, "plenfold " + version)}}}}}};
  feed_ = to_compact(feed);
  feed_signature_ = minisign_sign(*key_, feed_, "plenfold release feed " + version);
  return {};
}

bool DemoUpdates::handle(const httplib::Request& req, httplib::Response& res) const {
  std::string host = lower(req.get_header_value("Host"));
  // Only a trailing `:443` is removed, so a host with any other port does not match.
  if (const auto colon = host.rfind(':'); colon != std::string::npos && host.substr(colon) == ":443") host.resize(colon);
  // Returns false only for other hosts. Every request to the download host is answered here,
  // falling back to the 404 below.
  if (host != dl_host_) return false;
  const std::string prefix = "/launcher/";
  const std::string& path = req.path;
  // `feed_` stays empty until a release is published, so the release paths are served only after
  // that.
  if (req.method == "GET" && !feed_.empty()) {
    if (path == "/updates/latest.json") {
      res.set_content(feed_, "application/json");
      return true;
    }
    if (path == "/updates/latest.json.sig") {
      res.set_content(feed_signature_, "text/plain; charset=utf-8");
      return true;
    }
    if (path == "/releases/" + release_name_) {
      res.set_content(release_, "application/octet-stream");
      return true;
    }
  }
  if (req.method == "GET" && !manifest_.empty() && path.starts_with(prefix)) {
    const std::string name = path.substr(prefix.size());
    if (name == "manifest.json") {
      res.set_content(manifest_, "application/json");
      return true;
    }
    if (name == "manifest.json.sig") {
      res.set_content(signature_, "text/plain; charset=utf-8");
      return true;
    }
    if (auto it = by_hash_.find(name); it != by_hash_.end()) {
      res.set_content(it->second, "application/octet-stream");
      return true;
    }
  }
  res.status = 404;
  res.set_content("nothing is served here\n", "text/plain; charset=utf-8");
  return true;
}

}  // namespace plenfold::demo
