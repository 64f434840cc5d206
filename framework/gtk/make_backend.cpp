// The program built with the GTK backend: the desktop shell on Linux.
#include "plenfold/framework/gtk.hpp"

namespace plenfold::fw {

std::unique_ptr<Backend> make_backend(AppParams params) { return make_gtk_backend(std::move(params)); }

}  // namespace plenfold::fw
