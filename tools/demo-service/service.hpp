#pragma once
// The whole demo service: certificates from its directory, the TLS server on a free local
// port, and the proxy port in front of it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "tools/demo-service/hosts.hpp"
#include "tools/demo-service/updates.hpp"

namespace plenfold::demo {

struct ServiceOptions {
  std::filesystem::path dir;     // state directory: the certificate authority and certificates
  std::uint16_t proxy_port = 0;  // 0: any free port
  // Write one line per answered request on stderr:
  // "demo-service: <status> <method> https://<host><path> <n> bytes".
  bool log_requests = false;
  // What the download host publishes as a launcher bundle update.
  LauncherUpdateMode launcher_update = LauncherUpdateMode::kPublish;
  // A release of the shell to list in the release feed (nothing listed when empty).
  std::filesystem::path shell_release;
  std::string shell_release_version = "99.0.0";
  // More plain apps served beside the catalog's (Site::make).
  int more_apps = 0;
};

class DemoService {
 public:
  static Result<std::unique_ptr<DemoService>> start(const ServiceOptions& options, Hosts hosts);
  ~DemoService();
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  std::uint16_t proxy_port() const;
  std::uint16_t tls_port() const;
  const std::filesystem::path& ca_file() const;

  // One line of JSON: {"ca":..,"proxy":"127.0.0.1:<port>","proxy_port":..,"tls_port":..}.
  std::string ready_line() const;

  void stop();

  struct Impl;

 private:
  explicit DemoService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plenfold::demo
