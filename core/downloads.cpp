/*
 * Judges and describes webview downloads. A download's address is first reduced to the one judged:
 * the page for data:, the inner address for blob:. window_accepts_download matches that address
 * against the window's kind and slug, and clean_download_name trims the suggested file name.
 * byte_size_text and download_fraction feed the progress line that download_progress_text builds.
 */
#include "core/downloads.hpp"

#include <iterator>

#include "core/allowlist.hpp"
#include "core/text.hpp"

namespace plenfold {

namespace {

// Only the text is lowered, so the prefix must be given in lower case.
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

std::string clean_download_name(std::string_view suggested) {
  constexpr std::size_t kMaxChars = 200;
  // Only the last component counts: "..\\..\\x\\evil.exe" keeps "evil.exe", and "dir/" keeps
  // nothing, which later becomes "download".
  const std::size_t cut = suggested.find_last_of("/\\");
  if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
  std::u32string kept;
  for (char32_t c : utf8_decode(suggested)) {
    // Marks that turn the name's text around (a right-to-left override makes "exe.txt" of
    // "txt.exe") or hide characters in it.
    if (is_control(c) || c == 0x061C || c == 0xFEFF || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      continue;
    }
    kept.push_back(c);
  }
  auto blank = [](char32_t c) { return c == U'.' || c == U' ' || is_unicode_space(c); };
  // Dots and spaces are trimmed at both ends before the cut and at the end again after it, because
  // the 200-character cut can end on a dot: 199 letters plus ".pdf" become the 199 letters.
  std::size_t from = 0, to = kept.size();
  while (from < to && blank(kept[from])) ++from;
  while (to > from && blank(kept[to - 1])) --to;
  kept = kept.substr(from, std::min(to - from, kMaxChars));
  while (!kept.empty() && blank(kept.back())) kept.pop_back();
  if (kept.empty()) return "download";
  return utf8_encode(kept);
}

std::string byte_size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  // Tenths of the unit, rounded, moving to the next unit when rounding reaches 1000.0.
  std::uint64_t scale = 1000;
  std::size_t unit = 0;
  // The loop stops at EB, so scale never exceeds 1e18 and fits in 64 bits; UINT64_MAX gives (1844
  // + 5) / 10 = 184, shown as "18.4 EB".
  while (unit + 1 < std::size(kUnits) && bytes / scale >= 1000) {
    scale *= 1000;
    ++unit;
  }
  std::uint64_t tenths = (bytes / (scale / 100) + 5) / 10;
  // Example 999950: 999950 / 1000 = 999 keeps kB, tenths = (99995 + 5) / 10 = 10000 (1000.0 kB),
  // so it moves to MB: (99 + 5) / 10 = 10, shown as "1.0 MB".
  if (tenths >= 10000 && unit + 1 < std::size(kUnits)) {
    ++unit;
    scale *= 1000;
    tenths = (bytes / (scale / 100) + 5) / 10;
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

std::optional<double> download_fraction(std::uint64_t received, std::optional<std::uint64_t> total) {
  // A missing or zero total gives no fraction, which also keeps the division below from dividing
  // by zero.
  if (!total || *total == 0) return std::nullopt;
  // More bytes than announced are capped at 1.
  if (received >= *total) return 1.0;
  return static_cast<double>(received) / static_cast<double>(*total);
}

std::string download_progress_text(std::string_view name, std::uint64_t received, std::optional<std::uint64_t> total) {
  std::string text = "Downloading " + std::string(name);
  if (auto f = download_fraction(received, total)) {
    // Whole percent, never 100 before the last byte.
    auto percent = static_cast<unsigned>(*f * 100.0);
    if (percent == 100 && received < *total) percent = 99;
    // The separator is an em dash written as its UTF-8 bytes.
    text += " \xE2\x80\x94 " + std::to_string(percent) + "% (" + byte_size_text(received) + " of " + byte_size_text(*total) + ")";
  } else if (received > 0) {
    text += " \xE2\x80\x94 " + byte_size_text(received);
  }
  return text;
}

}  // namespace plenfold
