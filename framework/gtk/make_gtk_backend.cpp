#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "gtk_backend.hpp"
#include "helpers.hpp"
#include "plenfold/framework/gtk.hpp"

namespace plenfold::fw {

namespace {

std::optional<std::string> env(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  // Without HOME the account's home directory from the password database.
  if (std::string_view(name) == "HOME") {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

bool flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

std::unique_ptr<Backend> make_gtk_backend(AppSpec spec) {
  gtk::GtkBackend::Options o;
  o.data_dir = gtk::resolve_data_dir(spec.identifier, env);
  o.cache_dir = gtk::resolve_cache_dir(spec.identifier, env);
  o.config_home = gtk::resolve_config_home(env);
  o.instance_socket = gtk::instance_socket_path(spec.identifier, o.data_dir, env);
  o.trace = flag("PLENFOLD_TRACE");
  o.dev_tools = flag("PLENFOLD_DEVTOOLS");
  o.app = std::move(spec);
  return std::make_unique<gtk::GtkBackend>(std::move(o));
}

}  // namespace plenfold::fw
