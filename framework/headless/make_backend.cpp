// The program built with the headless backend: a shell without a desktop, for tests and
// for running the host where no display exists.
#include <cstdlib>

#include "plenfold/framework/headless.hpp"
#include "plenfold/framework/paths.hpp"

namespace plenfold::fw {

std::unique_ptr<Backend> make_backend(AppSpec spec) {
  HeadlessOptions o;
  o.args = std::move(spec.args);
  o.data_dir = resolve_data_dir(spec.identifier, process_env);
  return std::make_unique<HeadlessBackend>(std::move(o));
}

}  // namespace plenfold::fw
