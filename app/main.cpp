// The shell's entry: start-up, then the event loop until the person quits.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/lib/dev_routing.hpp"
#include "app/lib/startup.hpp"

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
  auto backend = plenfold::fw::make_backend(params);
  plenfold::app::Shell shell(*backend);
  plenfold::app::StartOptions options;
  options.args = args;
  options.development_routing = params.dev_routing.has_value();
  if (auto early = shell.start(std::move(options))) return *early;
  return shell.run();
}
