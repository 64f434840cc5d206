// The program built with the headless backend: a shell without a desktop, for tests and
// for running the host where no display exists.
#include <cstdlib>

#include "plenfold/framework/headless.hpp"

namespace plenfold::fw {

std::unique_ptr<Backend> make_backend(AppSpec spec) {
  HeadlessOptions o;
  o.args = std::move(spec.args);
  if (const char* dir = std::getenv("PLENFOLD_DATA_DIR"); dir && *dir) o.data_dir = std::filesystem::path(dir);
  return std::make_unique<HeadlessBackend>(std::move(o));
}

}  // namespace plenfold::fw
