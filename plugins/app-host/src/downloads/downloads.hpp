#pragma once
// What app and tool windows do with the downloads their pages start.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app_windows/app_windows.hpp"
#include "catalog/catalog.hpp"
#include "lib/context.hpp"
#include "plenfold/framework/backend.hpp"

namespace plenfold::host {

// A download started by the page of the window labelled `label` (main thread). A file of the
// window's own app (for a tool window, of the service's web origin) is offered to the person
// in the "Save file" dialog and saved where they choose; every other download, and one whose
// dialog is cancelled, is cancelled. When a saved download fails, the person is told in a
// message dialog titled "The download did not finish". While a saved download runs, its
// window's notice strip shows its progress; when it ends well, a notification "Download
// finished" names the file and its click opens the folder that holds it (without a
// notification service the window's strip says so and carries the button).
class Downloads {
 public:
  // Takes the downloads of every app and tool window.
  Downloads(HostContext& ctx, Catalog& catalog, AppWindows& windows);

  void window_download(const std::string& label, std::shared_ptr<fw::Download> download);

  // Whether a download the person chose to save is running in the window labelled `label`.
  bool downloading(const std::string& label) const;

 private:
  void tell_download_failed(const std::string& label, const std::string& slug);
  void saving(const std::string& label, const std::string& slug, const std::shared_ptr<fw::Download>& download,
              const std::filesystem::path& destination);
  void tell_download_finished(const std::string& label, const std::filesystem::path& destination);
  void open_folder(const std::string& label, const std::filesystem::path& folder);

  HostContext& ctx_;
  Catalog& catalog_;
  mutable std::mutex mu_;
  std::map<std::string, int> running_;  // window label -> saved downloads under way
  // Ids of "Download finished" notifications: negative, apart from the reminders' ids.
  std::atomic<std::int32_t> last_notification_{0};
};

}  // namespace plenfold::host
