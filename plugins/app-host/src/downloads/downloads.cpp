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
  windows.add_keep_awake([this](const std::string& label) { return downloading(label); });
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
    saving(label, slug, download, *chosen);
  });
}

bool Downloads::downloading(const std::string& label) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = running_.find(label);
  return it != running_.end() && it->second > 0;
}

void Downloads::saving(const std::string& label, const std::string& slug, const std::shared_ptr<fw::Download>& download,
                       const fs::path& destination) {
  fw::Backend& b = ctx_.backend;
  {
    std::lock_guard<std::mutex> lk(mu_);
    ++running_[label];
  }
  const std::string name = clean_download_name(destination.filename().string());
  // The strip changes only when its words do (whole percents), not on every block of data.
  auto shown = std::make_shared<std::string>(download_progress_text(name, 0, std::nullopt));
  (void)b.set_notice(label, fw::WindowNotice{*shown, std::nullopt, {}, nullptr});
  download->on_progress([this, label, name, shown](std::uint64_t received, std::optional<std::uint64_t> total) {
    std::string text = download_progress_text(name, received, total);
    if (text == *shown) return;
    *shown = text;
    (void)ctx_.backend.set_notice(label, fw::WindowNotice{std::move(text), download_fraction(received, total), {}, nullptr});
  });
  download->save_to(destination);
  download->on_finished([this, label, slug, destination](Status result) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (auto it = running_.find(label); it != running_.end() && --it->second <= 0) running_.erase(it);
    }
    if (result) {
      tell_download_finished(label, destination);
      return;
    }
    // Only a download the person chose to save can fail in a way worth telling them.
    const std::string name = clean_download_name(destination.filename().string());
    (void)ctx_.backend.set_notice(label, fw::WindowNotice{name + " was not saved: " + result.error(), std::nullopt, {}, nullptr});
    tell_download_failed(label, slug);
  });
}

void Downloads::tell_download_finished(const std::string& label, const fs::path& destination) {
  fw::Backend& b = ctx_.backend;
  const std::string name = clean_download_name(destination.filename().string());
  // The folder that holds the file, never the file itself: opening a downloaded file would run
  // whatever program its type names.
  const fs::path folder = destination.parent_path();
  auto open = [this, label, folder] { open_folder(label, folder); };
  fw::Notification n;
  n.id = --last_notification_;
  if (n.id >= 0) n.id = last_notification_ = -1;
  n.title = "Download finished";
  n.body = name + " is in " + folder.string();
  n.action_label = "Open folder";
  if (b.notify_with_action(n, open)) {
    (void)b.set_notice(label, std::nullopt);
    return;
  }
  // No notification service: the window itself says so.
  (void)b.set_notice(label, fw::WindowNotice{"Download finished: " + name, std::nullopt, "Open folder", open});
}

void Downloads::open_folder(const std::string& label, const fs::path& folder) {
  if (folder.is_absolute()) {
    if (auto st = ctx_.backend.open_external(folder.string()); st) return;
  }
  fw::MessageDialog dialog;
  dialog.level = fw::MessageDialog::Level::kError;
  dialog.title = "The folder could not be opened";
  dialog.text = "No program here opens the folder " + folder.string() + ".";
  dialog.parent_label = label;
  ctx_.backend.message_dialog(dialog, nullptr);
}

}  // namespace plenfold::host
