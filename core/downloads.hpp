#pragma once
// Which downloads app and tool windows accept: only files of the window's own app (or, for a
// tool window, of the service's own web origin). Every other download is cancelled.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_menu.hpp"

namespace plenfold {

// The address a download is judged by: for a "data:" address (in any letter case) the page
// the window shows now; for a "blob:" address (in any letter case) the text after "blob:";
// otherwise the download's own address.
std::string download_judged_address(std::string_view download_url, std::string_view page_url);

// Whether the window accepts a download judged by `address`: an app window when the address
// is a page of its own app; a tool window when the address is a page of the service's web
// origin (development servers not counted). The launcher accepts none.
bool window_accepts_download(const ShellWindow& window, std::string_view apps_domain, std::string_view service_host,
                             std::string_view address);

// The file name the save dialog proposes for a download, from the name the page or the
// webview suggests: only its last component (after the last "/" or "\\"), without control
// characters, zero-width and direction marks, embeddings, overrides or isolates, and without
// leading or trailing dots and spaces (so never "." or ".."), at most 200 characters;
// "download" when nothing is left.
std::string clean_download_name(std::string_view suggested);

// The text of the message shown when an accepted download ends without success.
std::string download_failed_text(std::string_view app_name);

// A size in bytes as a person reads it: "512 bytes", "1.5 kB", "2.4 MB", "1.0 GB" (powers of
// 1000, one decimal).
std::string byte_size_text(std::uint64_t bytes);

// The share of a download done, from 0 to 1, when its whole size is known and not zero.
std::optional<double> download_fraction(std::uint64_t received, std::optional<std::uint64_t> total);

// The line a window shows while one of its downloads runs: "Downloading week.csv", then
// " — 45% (1.1 MB of 2.4 MB)" when the size is known, or " — 1.1 MB" as data arrives without it.
std::string download_progress_text(std::string_view name, std::uint64_t received, std::optional<std::uint64_t> total);

}  // namespace plenfold
