// The program built with the headless backend: a shell without a desktop, for tests and
// for running the host where no display exists.
#include <cstdlib>

#include "plenfold/framework/headless.hpp"
#include "plenfold/framework/paths.hpp"

namespace plenfold::fw {

std::unique_ptr<Backend> make_backend(AppParams params) {
  HeadlessOptions o;
  o.args = std::move(params.args);
  o.data_dir = resolve_data_dir(params.identifier, process_env);
  return std::make_unique<HeadlessBackend>(std::move(o));
}

}  // namespace plenfold::fw
