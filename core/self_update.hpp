#pragma once
// The shell's own update: the release feed ("latest.json"), which release counts as newer,
// the download's status rule, the dialog's texts, the check schedule, and the list of open
// app windows written before a restart into an update so that the next start reopens them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/shell_version.hpp"

namespace plenfold {

// The platform member of this build's feed entries.
inline constexpr std::string_view kReleasePlatform = "linux-x86_64";
inline constexpr std::size_t kReleaseFeedMaxBytes = 65536;
inline constexpr std::size_t kReleaseSignatureMaxBytes = 4096;
// First check 20 s after start, then every 6 hours, on the runtime's monotonic clock.
inline constexpr std::int64_t kFirstUpdateCheckMs = 20000;
inline constexpr std::int64_t kUpdateCheckIntervalMs = 21600000;

struct Release {
  ShellVersion version;
  std::string url;        // https address of the package
  std::string signature;  // minisign signature text of the package
};

// The release listed for `platform` when it is newer than `running`; nothing when none is.
// An error text for a feed that is not of the expected shape (the "updater: " line says it).
Result<std::optional<Release>> newer_release(std::string_view feed, std::string_view platform, ShellVersion running);

// The download's status rule: 200 to 299, otherwise the error text
// "Download request failed with status: " + status.
std::optional<std::string> download_status_error(int status);

// The signed feed beside "latest.json": its minisign signature, verified with the release key
// before the feed is read.
inline constexpr const char* kReleaseFeedSignatureSuffix = ".sig";
// A package larger than this is refused while it is read.
inline constexpr std::size_t kReleasePackageMaxBytes = 256u << 20;

// The whole download's checks after the status: the expected size comes from "Content-Length"
// when it is present and valid (header names in lower case, as the client gives them), and the
// body must have exactly that length; a body over `max_bytes` is refused. The error text.
std::optional<std::string> download_length_error(
    const std::vector<std::pair<std::string, std::string>>& headers, std::size_t body_size, std::size_t max_bytes);

// How this copy of the program is installed, from where its file is: a program under "/usr/"
// came with the system package and is replaced by installing the newer package with the
// administrator's consent; a program whose file and folder the person may write was installed
// per user and is replaced in place; anything else cannot be updated by the program.
enum class InstallKind { kPerUser, kSystemPackage, kNone };
InstallKind install_kind(std::string_view program_path, bool file_writable, bool folder_writable);
// The feed's platform member for each kind: the program file itself for a per-user install,
// the Debian package for the system one.
inline constexpr std::string_view kReleasePlatformDeb = "linux-x86_64-deb";
std::string_view release_platform(InstallKind kind);

// The dialog.
inline constexpr const char* kUpdateDialogTitle = "Update Plenfold";
inline constexpr const char* kRestartNow = "Restart now";
inline constexpr const char* kLater = "Later";
std::string update_dialog_text(ShellVersion version);

// One open app window as the next start reopens it.
struct ReopenWindow {
  std::string slug;
  std::string path;  // the page's address inside the app ("/" and on)
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const ReopenWindow&, const ReopenWindow&) = default;
};
inline constexpr const char* kReopenFile = "reopen.json";
inline constexpr std::size_t kReopenMaxBytes = 262144;
inline constexpr std::size_t kReopenMaxWindows = 64;

std::string reopen_list_json(const std::vector<ReopenWindow>& windows);
// Entries that are not of the shape (a bad slug, a path that is not inside the app, sizes
// out of range) are dropped; a text that is not the list gives nothing.
std::vector<ReopenWindow> parse_reopen_list(std::string_view text);

}  // namespace plenfold
