// hostctl: the whole host on the headless backend, driven by JSON lines on stdin.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

#include "tools/hostctl/driver.hpp"

// Exits with 2 for bad arguments, 1 when no temporary data directory can be made, the early exit
// status when start-up stops, and 0 otherwise.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << "usage: hostctl [--platform NAME] [--store NAME] [--data-dir DIR] [--background]\n"
                 "               [--link URL]... [--another-instance] [--version X.Y.Z]\n"
                 "Reads JSON lines on stdin, writes one JSON line per input (tools/hostctl/README.md).\n";
    return 0;
  }
  auto options = plenfold::tools::parse_driver_args(args);
  if (!options) {
    std::cerr << "hostctl: " << options.error() << "\n";
    return 2;
  }
  std::filesystem::path made_dir;
  // The data directory comes from --data-dir, then a non-empty PLENFOLD_DATA_DIR, and otherwise a
  // fresh temporary directory that is removed at the end.
  if (options->data_dir.empty()) {
    if (const char* env = std::getenv("PLENFOLD_DATA_DIR"); env && *env) {
      options->data_dir = env;
    } else {
      std::string tmpl = (std::filesystem::temp_directory_path() / "hostctl-XXXXXX").string();
      if (!mkdtemp(tmpl.data())) {
        std::cerr << "hostctl: cannot make a temporary data directory\n";
        return 1;
      }
      made_dir = tmpl;
      options->data_dir = made_dir;
    }
  }
  int status = 0;
  {
    // The scope ends the driver, and with it the shell and backend, before the temporary directory
    // is removed.
    plenfold::tools::Driver driver(std::move(*options));
    if (auto early = driver.start()) {
      // When start-up ends the program, stdin is never read.
      std::cout << "{\"exited\":" << *early << "}" << std::endl;
      status = *early;
    } else {
      std::string line;
      while (std::getline(std::cin, line)) {
        // Blank lines get no answer; std::endl flushes each answer as soon as it is written.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::cout << driver.handle(line) << std::endl;
      }
    }
  }
  if (!made_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(made_dir, ec);
  }
  return status;
}
