/*
 * Implements HostContext's few verbs: command registration that writes a diagnostic line for a
 * duplicate name, paths inside the data directory, and control of the launcher window. It also
 * opens addresses in the system browser; when that fails, the person is shown a warning dialog.
 */
#include "lib/context.hpp"

#include "core/allowlist.hpp"
#include "core/diag.hpp"

namespace plenfold::host {

void HostContext::add_command(CommandInfo info) {
  if (auto st = commands.add(std::move(info)); !st) diagnostic(DiagSource::kHost, st.error());
}

std::optional<std::filesystem::path> HostContext::data_file(std::string_view name) const {
  if (!data_dir) return std::nullopt;
  return *data_dir / std::string(name);
}

void HostContext::show_launcher() {
  const std::string label(kLauncherLabel);
  // Without a launcher window nothing is done. The three steps then run in order, and a failure of
  // any one does not stop the rest.
  if (!backend.has_window(label)) return;
  (void)backend.unminimize(label);
  (void)backend.show(label);
  (void)backend.focus(label);
}

void HostContext::tell_launcher(const std::string& script) {
  (void)backend.eval_script(std::string(kLauncherLabel), script);
}

void HostContext::open_outside(const Url& url) {
  // may_open_outside is told whether this build is not the direct one; an address it refuses is
  // dropped without a diagnostic or a dialog.
  if (!may_open_outside(config.service_host, config.store != StoreKind::kDirect, url)) return;
  if (auto st = backend.open_external(url.href()); !st) {
    diagnostic(DiagSource::kHost, "could not open the system browser: " + st.error());
    // The person clicked something: say why nothing opened, rather than nothing at all.
    fw::MessageDialog d;
    d.level = fw::MessageDialog::Level::kWarning;
    d.title = "No browser opened the link";
    d.text = "This link opens in your web browser, but none could be started:\n" + url.href() +
             "\n\nChoose a default web browser in your system's settings, then try again.";
    backend.message_dialog(d, nullptr);
  }
}

}  // namespace plenfold::host
