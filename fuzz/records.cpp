// Fuzzes what the launcher and the disk hand to the stored records: catalog bodies and the
// catalog cache file, the reminders file and reminder arguments, the person's own apps.
// Any bytes must be refused or accepted cleanly, and what is kept must read back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/catalog_cache.hpp"
#include "core/json.hpp"
#include "core/reminders_wire.hpp"
#include "core/user_apps.hpp"

namespace {

constexpr std::string_view kDomain = "apps.plenfold.example";

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

void catalog(std::string_view text) {
  auto checked = plenfold::check_catalog_body(text, kDomain);
  if (checked) {
    // A cleaned body passes the check again and loses nothing more.
    auto again = plenfold::check_catalog_body(checked->body, kDomain);
    if (!again) fail("a cleaned body is refused", again.error().text());
    if (again->dropped != 0) fail("a cleaned body loses entries", checked->body);
    (void)plenfold::lookup_catalog_entry(checked->body, "notes");
  }
  (void)plenfold::load_catalog_cache(text, kDomain);
  if (auto file = plenfold::parse_catalog_cache_file(text)) {
    const std::string written = plenfold::catalog_cache_file_text(*file);
    auto back = plenfold::parse_catalog_cache_file(written);
    if (!back || plenfold::catalog_cache_file_text(*back) != written) fail("the cache file does not read back", written);
  }
}

void reminders(std::string_view text) {
  if (auto file = plenfold::read_reminders_file(text)) {
    const std::string written = plenfold::write_reminders_file(file->apps, file->last_poll);
    auto back = plenfold::read_reminders_file(written);
    if (!back) fail("the reminders file does not read back", written);
  }
  auto args = plenfold::parse_lenient(text);
  if (!args) return;
  plenfold::ReminderState state = plenfold::ReminderState::start(std::nullopt, 1767225600000);
  plenfold::ReminderEffects fx;
  (void)state.reminders_status(plenfold::json{{"signedIn", true}}, 0, fx);
  (void)state.reminders_replace(plenfold::json{{"apps", *args}}, 1000, fx);
  (void)state.reminders_status(*args, 2000, fx);
  (void)state.save_text();
}

void own_apps(std::string_view text) {
  auto apps = plenfold::parse_lenient(text);
  if (!apps) return;
  auto decoded = plenfold::decode_user_apps(*apps);
  if (!decoded) return;
  const plenfold::UserApps built = plenfold::build_user_apps(std::move(*decoded));
  for (const auto& [slug, entry] : built) (void)plenfold::find_own_app(built, slug);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the record; the rest is its text.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: catalog(text); break;
    case 1: reminders(text); break;
    default: own_apps(text); break;
  }
  return 0;
}
