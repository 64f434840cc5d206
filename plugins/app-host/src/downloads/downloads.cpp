#include "downloads/downloads.hpp"

#include <filesystem>
#include <system_error>

#include "core/app_menu.hpp"
#include "core/downloads.hpp"
#include "plenfold/framework/paths.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

Downloads::Downloads(HostContext& ctx, Catalog& catalog, AppWindows& windows) : ctx_(ctx), catalog_(catalog) {
  windows.set_download_hook([this](const std::string& label, std::shared_ptr<fw::Download> download) {
    window_download(label, std::move(download));
  });
}

void Downloads::tell_download_failed(const std::string& label, const std::string& slug) {
  fw::MessageDialog dialog;
  dialog.level = fw::MessageDialog::Level::kError;
  dialog.title = "The download did not finish";
  dialog.text = download_failed_text(catalog_.app_name(slug));
  dialog.parent_label = label;
  ctx_.backend.message_dialog(dialog, nullptr);
}

void Downloads::window_download(const std::string& label, std::shared_ptr<fw::Download> download) {
  if (!download) return;
  fw::Backend& b = ctx_.backend;
  const auto& c = ctx_.config;
  const auto window = shell_window_of_label(label);
  auto page = b.current_url(label);
  const std::string judged = download_judged_address(download->url(), page.ok() ? page.value() : std::string());
  if (!window || !window_accepts_download(*window, c.apps_domain, c.service_host, judged)) {
    download->cancel();
    return;
  }

  // The name comes from the page: only a cleaned file name of it is proposed, and the dialog
  // starts in the person's download folder whatever folder the webview proposes.
  std::string suggested = download->suggested_name();
  if (suggested.empty()) suggested = download->proposed_destination().filename().string();
  fw::SaveDialog dialog;
  dialog.title = "Save file";
  dialog.suggested_name = clean_download_name(suggested);
  dialog.parent_label = label;
  const fs::path folder = b.download_folder();
  std::error_code ec;
  if (folder.is_absolute() && fs::is_directory(folder, ec)) {
    dialog.folder = folder;
  } else if (auto home = fw::absolute_env(fw::process_env, "HOME"); home && fs::is_directory(*home, ec)) {
    // No download folder on this computer: the home folder, never the program's working folder.
    dialog.folder = *home;
  }

  b.save_dialog(dialog, [this, label, slug = window->slug, download](std::optional<fs::path> chosen) {
    if (!chosen) {
      download->cancel();
      return;
    }
    download->save_to(*chosen);
    // Only a download the person chose to save can fail in a way worth telling them.
    download->on_finished([this, label, slug](Status result) {
      if (!result) tell_download_failed(label, slug);
    });
  });
}

}  // namespace plenfold::host
