#pragma once
// The demo service's update files on the download host: a launcher bundle (the launcher's
// own sources with a visible mark) published under "/launcher/" as a signed manifest and
// content-addressed files, made and signed at start with the build's demo key.

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/minisign.hpp"
#include "core/result.hpp"
#include "tools/demo-service/hosts.hpp"
#include "tools/demo-service/site_table.hpp"

namespace plenfold::demo {

// The launcher's sources, compiled in (sorted by path).
std::span<const SiteFile> launcher_source_files();

// The build's demo signing key ("demo.key" in the build's key directory; empty when the build
// has none) and the sequence of the launcher bundle compiled into the shell.
std::filesystem::path demo_update_key_file();
std::uint64_t demo_launcher_sequence();

enum class LauncherUpdateMode {
  kPublish,   // a correctly signed newer bundle
  kTampered,  // the same manifest, but one file's bytes differ from what it lists
  kNone,      // nothing published
};

// The title the published bundle's page carries.
inline constexpr const char* kUpdatedLauncherTitle = "Plenfold (updated launcher)";

class DemoUpdates {
 public:
  // `key_file`: the demo's secret key as the minisign command writes it without a password.
  // Without a usable key nothing is published (every update path answers 404).
  static Result<std::unique_ptr<DemoUpdates>> make(const Hosts& hosts, const std::filesystem::path& key_file,
                                                   std::uint64_t sequence, std::int64_t now_s,
                                                   LauncherUpdateMode mode);

  // Answers a request for the download host; false for any other host.
  bool handle(const httplib::Request& req, httplib::Response& res) const;

  const std::string& manifest() const { return manifest_; }

  // Publishes a release of the shell itself: the file (the program, as a per-user install
  // takes it) under "/releases/", listed as `version` for "linux-x86_64" in the release feed
  // "/updates/latest.json", both signed with the demo key. An error without a usable key.
  Status publish_shell_release(const std::filesystem::path& file, const std::string& version);

 private:
  DemoUpdates() = default;
  std::string dl_host_;
  std::string manifest_, signature_;
  std::map<std::string, std::string> by_hash_;  // "f/" + sha256 -> bytes as served
  std::optional<MinisignSecretKey> key_;
  std::string feed_, feed_signature_, release_name_, release_;
};

}  // namespace plenfold::demo
