// The shell as the program starts it, on the GTK backend, with the launcher's part in the
// reminders played by this program: once started it makes the two calls the launcher makes
// after sign-in (catalog_keep with a one-app catalog, reminders_status with signedIn true)
// through the host's own command path, as the "_launcher" window, then runs the loop.
// Each call's answer is printed as a line "launcher call <name>: <answer>".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/lib/dev_routing.hpp"
#include "app/lib/startup.hpp"

std::string plenfold_default_icon_png();

namespace {

void launcher_call(plenfold::host::Host& host, const char* name, const std::string& args) {
  auto a = host.call_sync_past_window_permissions("_launcher", name, args);
  std::printf("launcher call %s: %s\n", name, a.ok() ? a.value().c_str() : ("error " + a.error().text()).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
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
  if (auto early = shell.start(std::move(options))) return *early;

  const std::string domain = shell.config().apps_domain;
  const std::string catalog = R"({"entries":[{"slug":"notes","name":"Notes","icon":"https://notes.)" + domain +
                              R"(/icon.png","themeColor":"#a0b0c0","installable":"standalone"}]})";
  nlohmann::json answer = {{"status", 200}, {"body", catalog}};
  launcher_call(shell.host(), "catalog_keep", nlohmann::json{{"answer", answer}}.dump());
  launcher_call(shell.host(), "reminders_status", R"({"signedIn":true})");
  return shell.run();
}
