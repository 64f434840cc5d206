/*
 * Decides from a release feed whether a newer build exists for a platform, checks a finished
 * download's status and length, classifies how the running program was installed, and writes and
 * reads back the list of windows to reopen after a restart. The caller supplies the feed text,
 * headers, program path and writability, and these functions only judge them. JSON is parsed with
 * depth and size limits, and each malformed shape becomes an error text or a skipped entry.
 */
#include "core/self_update.hpp"

#include "core/json.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace plenfold {

Result<std::optional<Release>> newer_release(std::string_view feed, std::string_view platform, ShellVersion running) {
  auto parsed = parse_strict(feed, StrictOptions{.max_depth = 8, .max_bytes = kReleaseFeedMaxBytes});
  if (!parsed.ok() || !parsed->is_object()) return fail("the release feed is not a JSON object");
  const json& j = *parsed;
  if (!j.contains("version") || !j["version"].is_string()) return fail("the release feed has no version");
  auto version = parse_min_shell_version(j["version"].get_ref<const std::string&>());
  if (!version) return fail("the release feed's version is not major.minor.patch");
  // The version is compared before the platforms are looked at, so a feed that is not newer
  // returns nothing even when its platforms member is missing or malformed.
  if (!(*version > running)) return std::optional<Release>();
  if (!j.contains("platforms") || !j["platforms"].is_object()) return fail("the release feed has no platforms");
  const json& platforms = j["platforms"];
  auto it = platforms.find(std::string(platform));
  // A feed with no entry for this platform is not an error: running 0.3.4, a feed listing 0.3.5
  // only for windows-x86_64 gives an empty optional.
  if (it == platforms.end()) return std::optional<Release>();
  const json& p = *it;
  if (!p.is_object() || !p.contains("url") || !p["url"].is_string() || !p.contains("signature") ||
      !p["signature"].is_string())
    return fail("the release feed's " + std::string(platform) + " entry needs a url and a signature");
  Release r{*version, p["url"].get<std::string>(), p["signature"].get<std::string>()};
  if (!r.url.starts_with("https://")) return fail("the release's address is not https");
  if (r.signature.size() > kReleaseSignatureMaxBytes) return fail("the release's signature is too long");
  return std::optional<Release>(std::move(r));
}

std::optional<std::string> download_status_error(int status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  return "Download request failed with status: " + std::to_string(status);
}

std::optional<std::string> download_length_error(
    const std::vector<std::pair<std::string, std::string>>& headers, std::size_t body_size, std::size_t max_bytes) {
  // The cap is checked first, so with a cap of 100 a 101-byte body is refused even when
  // Content-Length announces 101.
  if (body_size > max_bytes) return "the download is larger than " + std::to_string(max_bytes) + " bytes";
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    // Only digits count as a valid length; anything else is not used.
    if (value.empty() || value.size() > 19 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // At most 19 digits always fit in 64 bits, so stoull cannot throw here; "11" against a 10-byte
    // body yields the mismatch text.
    const std::uint64_t expected = std::stoull(value);
    if (expected != body_size)
      return "the download has " + std::to_string(body_size) + " bytes, not the " + value + " it announced";
  }
  return std::nullopt;
}

InstallKind install_kind(std::string_view program_path, bool file_writable, bool folder_writable) {
  if (!program_path.starts_with("/")) return InstallKind::kNone;
  // Checked before writability, so a copy under /usr/ is a system package even when the running
  // user can write it.
  if (program_path.starts_with("/usr/")) return InstallKind::kSystemPackage;
  return file_writable && folder_writable ? InstallKind::kPerUser : InstallKind::kNone;
}

std::string_view release_platform(InstallKind kind) {
  return kind == InstallKind::kSystemPackage ? kReleasePlatformDeb : kReleasePlatform;
}

std::string update_dialog_text(ShellVersion version) {
  return "Plenfold " + version.text() +
         " is ready to install. It takes a few seconds; your apps reopen where you left them.";
}

// parse_reopen_list accepts only these six members, so a member added here must be added to its
// list too, or every entry is dropped.
std::string reopen_list_json(const std::vector<ReopenWindow>& windows) {
  ordered_json list = ordered_json::array();
  for (const auto& w : windows)
    list.push_back(ordered_json{{"slug", w.slug}, {"path", w.path}, {"x", w.x}, {"y", w.y}, {"width", w.width},
                                {"height", w.height}});
  return to_compact(list);
}

std::vector<ReopenWindow> parse_reopen_list(std::string_view text) {
  std::vector<ReopenWindow> out;
  auto parsed = parse_strict(text, StrictOptions{.max_depth = 4, .max_bytes = kReopenMaxBytes});
  if (!parsed.ok() || !parsed->is_array()) return out;
  for (const auto& e : *parsed) {
    // The cap counts kept entries, not input elements, so dropped entries do not use up places.
    if (out.size() >= kReopenMaxWindows) break;
    if (!e.is_object() || !only_members(e, {"slug", "path", "x", "y", "width", "height"})) continue;
    if (!e.contains("slug") || !e["slug"].is_string() || !e.contains("path") || !e["path"].is_string()) continue;
    const auto& slug = e["slug"].get_ref<const std::string&>();
    const auto& path = e["path"].get_ref<const std::string&>();
    auto x = e.contains("x") ? int_in_range(e["x"], -100000, 100000) : std::nullopt;
    auto y = e.contains("y") ? int_in_range(e["y"], -100000, 100000) : std::nullopt;
    auto w = e.contains("width") ? uint_in_range(e["width"], 1, 100000) : std::nullopt;
    auto h = e.contains("height") ? uint_in_range(e["height"], 1, 100000) : std::nullopt;
    if (!is_app_slug(slug) || !check_app_path(path) || !x || !y || !w || !h) continue;
    // The first entry for a slug wins; a later one with the same slug is skipped even when its
    // path differs.
    if (std::any_of(out.begin(), out.end(), [&](const ReopenWindow& o) { return o.slug == slug; })) continue;
    out.push_back({slug, path, static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y),
                   static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)});
  }
  return out;
}

}  // namespace plenfold
