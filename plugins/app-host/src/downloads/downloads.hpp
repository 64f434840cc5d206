#pragma once
// What app and tool windows do with the downloads their pages start.

#include <memory>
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
// message dialog titled "The download did not finish".
class Downloads {
 public:
  // Takes the downloads of every app and tool window.
  Downloads(HostContext& ctx, Catalog& catalog, AppWindows& windows);

  void window_download(const std::string& label, std::shared_ptr<fw::Download> download);

 private:
  void tell_download_failed(const std::string& label, const std::string& slug);

  HostContext& ctx_;
  Catalog& catalog_;
};

}  // namespace plenfold::host
