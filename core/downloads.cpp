#include "core/downloads.hpp"

#include "core/allowlist.hpp"
#include "core/text.hpp"

namespace plenfold {

namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::string download_judged_address(std::string_view download_url, std::string_view page_url) {
  if (starts_with_ci(download_url, "data:")) return std::string(page_url);
  constexpr std::string_view kBlob = "blob:";
  if (starts_with_ci(download_url, kBlob)) return std::string(download_url.substr(kBlob.size()));
  return std::string(download_url);
}

bool window_accepts_download(const ShellWindow& window, std::string_view apps_domain, std::string_view service_host,
                             std::string_view address) {
  switch (window.kind) {
    case WindowKind::kApp:
      return app_slug_of_url(apps_domain, address) == window.slug;
    case WindowKind::kTool:
      return is_service_page(service_host, false, address);
    case WindowKind::kLauncher:
      return false;
  }
  return false;
}

std::string download_failed_text(std::string_view app_name) {
  return std::string(app_name) + " could not save the file. Try again.";
}

}  // namespace plenfold
