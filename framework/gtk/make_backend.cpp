// The program built with the GTK backend: the desktop shell on Linux.
#include "plenfold/framework/gtk.hpp"

namespace plenfold::fw {

std::unique_ptr<Backend> make_backend(AppSpec spec) { return make_gtk_backend(std::move(spec)); }

}  // namespace plenfold::fw
