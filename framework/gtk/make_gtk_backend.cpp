/*
 * Builds the GTK backend's options from the app parameters and the process environment, then moves
 * the parameters into them and hands the options to a new backend.
 */
#include <cstdlib>

#include "directories.hpp"
#include "gtk_backend.hpp"
#include "plenfold/framework/gtk.hpp"

namespace plenfold::fw {

namespace {

// True only when the variable is set and not empty, so any value at all, even "0", turns the flag
// on.
bool flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

std::unique_ptr<Backend> make_gtk_backend(AppParams params) {
  gtk::GtkBackend::Options o;
  o.data_dir = resolve_data_dir(params.identifier, process_env);
  o.cache_dir = resolve_cache_dir(params.identifier, process_env);
  o.config_home = resolve_config_home(process_env);
  o.data_home = resolve_data_home(process_env);
  // Takes the data directory resolved just above, so it must follow that line.
  o.instance_socket = gtk::instance_socket_path(params.identifier, o.data_dir, process_env);
  o.trace = flag("PLENFOLD_TRACE");
  // The web inspector only in development builds.
  o.dev_tools = PLENFOLD_DEV_SWITCHES && flag("PLENFOLD_DEVTOOLS");
  o.app = std::move(params);
  return std::make_unique<gtk::GtkBackend>(std::move(o));
}

}  // namespace plenfold::fw
