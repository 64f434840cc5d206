// demo-service --dir <state dir> --port <proxy port or 0> [--print-ready] [--log-requests]
//                [--launcher-update publish|tampered|none] [--shell-release <file> [--shell-version <x.y.z>]] [--more-apps <n>]
//
// Answers as the service would, on this machine: the shell's development routing sends
// every request for the service's hosts to the proxy port and trusts the CA file.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/demo-service/service.hpp"

namespace {

int usage() {
  std::cerr << "usage: demo-service --dir <state dir> --port <proxy port or 0> [--print-ready] [--log-requests]"
               " [--launcher-update publish|tampered|none] [--shell-release <file> [--shell-version <x.y.z>]] [--more-apps <n>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  plenfold::demo::ServiceOptions options;
  bool print_ready = false;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      options.dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string text = argv[++i];
      char* end = nullptr;
      const unsigned long port = std::strtoul(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || port > 65535) return usage();
      options.proxy_port = static_cast<std::uint16_t>(port);
      have_port = true;
    } else if (arg == "--log-requests") {
      options.log_requests = true;
    } else if (arg == "--launcher-update" && i + 1 < argc) {
      const std::string_view mode = argv[++i];
      if (mode == "publish") {
        options.launcher_update = plenfold::demo::LauncherUpdateMode::kPublish;
      } else if (mode == "tampered") {
        options.launcher_update = plenfold::demo::LauncherUpdateMode::kTampered;
      } else if (mode == "none") {
        options.launcher_update = plenfold::demo::LauncherUpdateMode::kNone;
      } else {
        return usage();
      }
    } else if (arg == "--shell-release" && i + 1 < argc) {
      options.shell_release = argv[++i];
    } else if (arg == "--shell-version" && i + 1 < argc) {
      options.shell_release_version = argv[++i];
    } else if (arg == "--more-apps" && i + 1 < argc) {
      const std::string text = argv[++i];
      char* end = nullptr;
      const unsigned long n = std::strtoul(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || n > 50) return usage();
      options.more_apps = static_cast<int>(n);
    } else if (arg == "--print-ready") {
      print_ready = true;
    } else {
      return usage();
    }
  }
  if (options.dir.empty() || !have_port) return usage();

  // The signals that end the service are taken by sigwait below, never by a handler: block
  // them before any thread starts so every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto service = plenfold::demo::DemoService::start(options, plenfold::demo::configured_hosts());
  if (!service) {
    std::cerr << "demo-service: " << service.error() << "\n";
    return 1;
  }
  std::cerr << "demo-service: proxy on 127.0.0.1:" << (*service)->proxy_port() << ", trust "
            << (*service)->ca_file().string() << "\n";
  if (print_ready) {
    std::cout << (*service)->ready_line() << std::endl;
  }
  int sig = 0;
  sigwait(&stop_signals, &sig);
  (*service)->stop();
  return 0;
}
