/*
 * Decides whether a webview download from a shell window may go ahead and, if so, asks where to
 * save it. window_download judges the download's address together with the page's current address
 * against the window's kind, and cancels anything refused. It then opens a save dialog whose
 * answer either cancels the download or saves it to the chosen path. A finished download that
 * failed brings up an error dialog.
 */
#include "desktop/downloads.hpp"

#include <filesystem>
#include <system_error>

#include "core/app_menu.hpp"
#include "core/downloads.hpp"
#include "lib/host.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

namespace {

// The name the message gives the app: its display name, or the slug when it has none.
std::string app_name_for(Host& host, const std::string& slug) {
  auto record = host.find_app(slug);
  // An empty display name counts as none.
  return record && !record->name.empty() ? record->name : slug;
}

void tell_download_failed(Host& host, const std::string& label, const std::string& slug) {
  fw::MessageDialog dialog;
  dialog.level = fw::MessageDialog::Level::Error;
  dialog.title = "The download did not finish";
  dialog.text = download_failed_text(app_name_for(host, slug));
  dialog.parent_label = label;
  // No callback is passed, so the dialog is only shown.
  host.backend().message_dialog(dialog, nullptr);
}

}  // namespace

void window_download(Host& host, const std::string& label, std::shared_ptr<fw::Download> download) {
  if (!download) return;
  fw::Backend& b = host.backend();
  const auto& c = host.config();
  const auto window = shell_window_of_label(label);
  auto page = b.current_url(label);
  // When the current page address cannot be read, an empty page address is judged instead.
  const std::string judged = download_judged_address(download->url(), page.ok() ? page.value() : std::string());
  // A label that is not a shell window cancels the download.
  if (!window || !window_accepts_download(*window, c.apps_domain, c.service_host, judged)) {
    download->cancel();
    return;
  }

  const fs::path proposed = download->proposed_destination();
  fw::SaveDialog dialog;
  dialog.title = "Save file";
  dialog.suggested_name = proposed.filename().string();
  dialog.parent_label = label;
  std::error_code ec;
  // The proposed folder is used only when it is an existing directory; a failed check leaves the
  // dialog's default folder.
  if (proposed.has_parent_path() && fs::is_directory(proposed.parent_path(), ec)) dialog.folder = proposed.parent_path();

  Host* h = &host;
  // The callback holds the download's shared_ptr, which keeps it alive until the person answers.
  b.save_dialog(dialog, [h, label, slug = window->slug, download](std::optional<fs::path> chosen) {
    if (!chosen) {
      download->cancel();
      return;
    }
    download->save_to(*chosen);
    // Only a download the person chose to save can fail in a way worth telling them.
    download->on_finished([h, label, slug](Status result) {
      if (!result) tell_download_failed(*h, label, slug);
    });
  });
}

}  // namespace plenfold::host
