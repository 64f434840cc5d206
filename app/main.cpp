// The shell's entry: start-up, then the event loop until the person quits.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/lib/dev_routing.hpp"
#include "app/lib/startup.hpp"
#include "core/diag.hpp"

std::string plenfold_default_icon_png();

int main(int argc, char** argv) {
  // Everything the program and its web engine create (records, the engine's storage and cache
  // folders, kept icons) is the person's alone: folders 0700, files 0600.
  ::umask(077);
  std::vector<std::string> args(argv + 1, argv + argc);
  plenfold::fw::AppParams params;
  params.identifier = plenfold::app::build_identifier();
  params.name = "Plenfold";
  params.link_scheme = "plenfold";
  params.args = args;
  params.default_icon_png = plenfold_default_icon_png();
  params.dev_routing = plenfold::app::dev_routing_at_start(std::getenv);
  // "Restart now" of an update: the loop ends as on quitting, everything is torn down, then
  // the new program file takes this process's place with the same arguments.
  std::optional<std::filesystem::path> restart;
  int status = 0;
  {
    auto backend = plenfold::fw::make_backend(params);
    plenfold::app::Shell shell(*backend);
    plenfold::app::StartOptions options;
    options.args = args;
    options.development_routing = params.dev_routing.has_value();
    options.hibernate_after_ms = plenfold::app::hibernate_after_from_env(std::getenv("PLENFOLD_HIBERNATE_SECONDS"));
    options.restart_into = [&restart, &backend](const std::filesystem::path& program) -> plenfold::Status {
      restart = program;
      backend->quit(0);
      return {};
    };
    if (auto early = shell.start(std::move(options))) return *early;
    status = shell.run();
  }
  if (!restart) return status;
  std::vector<char*> again;
  std::string program = restart->string();
  again.push_back(program.data());
  for (auto& a : args) again.push_back(a.data());
  again.push_back(nullptr);
  ::execv(program.c_str(), again.data());
  plenfold::diagnostic(plenfold::DiagSource::kUpdater, std::string("the program could not start again: ") + std::strerror(errno));
  return 1;
}
