// App icons and pinned shortcuts through the whole shell on the headless backend: the icon
// fetch against scripted answers, and the shortcut files written into real folders.
#include "tests/integration/fixture.hpp"

#include <sys/stat.h>

#include "core/files.hpp"
#include "core/shortcuts.hpp"
#include "shortcuts/shortcuts.hpp"

namespace plenfold {
namespace {

using namespace std::string_literals;

// The same refusal text open_external uses; keep_icon and pin_shortcut return it for malformed
// input.
constexpr const char* kRefused = "not a page the launcher opens outside itself";
// Origin of the notes app; every scripted icon and manifest URL is built on it.
constexpr const char* kOrigin = "https://notes.apps.plenfold.example";

std::string png(std::uint32_t w, std::uint32_t h) {
  // The s suffix keeps the embedded zero bytes, which a plain C string would cut off.
  std::string s = "\x89PNG\r\n\x1a\n"s + "\0\0\0\x0dIHDR"s;
  for (std::uint32_t v : {w, h}) {
    // Writes each dimension as four big-endian bytes by shifting 24, 16, 8 and 0; for example 192
    // gives 00 00 00 C0.
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  // The rest of the image is fixed, so only the declared width and height vary between calls.
  return s + "\x08\x06\0\0\0"s + "\xfe\x7f\xa4\x7f"s + "\0\0\0\0IEND\xae\x42\x60\x82"s;
}

class ShortcutsTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    desktop_ = dir_ / "Desktop";
    menu_ = dir_ / "applications";
    fs::create_directories(desktop_);
    fs::create_directories(menu_);
    DriverOptions o;
    // The absent folder between two real ones shows pinning skips a missing folder and still
    // writes the others.
    o.shortcut_folders = {desktop_, dir_ / "absent", menu_};
    start(std::move(o));
    json entries = json::array({{{"slug", "notes"},
                                 {"name", "Notes"},
                                 {"icon", "https://notes.apps.plenfold.example/icon-192.png"},
                                 {"themeColor", "#a0b0c0"},
                                 {"installable", "standalone"}}});
    const json answer = {{"status", 200}, {"body", to_compact(json{{"entries", entries}})}};
    // Keeps a catalog with one installable entry for notes, so slug lookups succeed in every test;
    // changed true confirms it was stored.
    ASSERT_EQ(call("catalog_keep", {{"answer", answer}})["ok"]["changed"], true);
  }
  json call(const std::string& name, const json& args, const std::string& from = "_launcher") {
    // channel is true only for the launcher, so calls from other windows reach the command body's
    // own launcher-only check.
    return line(to_compact(json{{"call", name}, {"from", from}, {"channel", from == "_launcher"}, {"args", args}}));
  }
  void script(const std::string& path, int status, std::string body) {
    fw::HttpScript s;
    // Each script queues one answer for a path under the notes origin; scripts_left later shows
    // whether every answer was asked for.
    s.url = kOrigin + path;
    s.response = {status, {}, std::move(body)};
    backend().scripted_http().script(std::move(s));
  }
  // Reads at most 1 MiB and follows links; an unreadable file gives "<missing>" so comparisons
  // fail with a readable value.
  static std::string read(const fs::path& p) { return read_file(p, 1 << 20, Links::kFollow).value_or("<missing>"); }
  fs::path kept_icon() { return dir_ / "shortcut-icons" / "notes.png"; }

  fs::path desktop_, menu_;
};

TEST_F(ShortcutsTest, TheIconComesFromItsAddressOrTheManifest) {
  const std::string icon = png(192, 192);
  script("/icon-192.png", 200, icon);
  json bytes = json::array();
  for (unsigned char c : icon) bytes.push_back(c);
  EXPECT_EQ(call("app_icon", {{"slug", "notes"}}), json({{"ok", bytes}}));
  // rfind at position 0 is a prefix test: the first icon request's user agent must start with
  // Plenfold/.
  const auto first = backend().scripted_http().requests().at(0).request;
  EXPECT_EQ(fw::header(first.headers, "user-agent").value_or("").rfind("Plenfold/", 0), 0u);

  // 404 at the usual address: the manifest's 192-pixel PNG under /icons/ that lists "any".
  script("/icon-192.png", 404, icon);
  script("/manifest.webmanifest", 200,
         R"({"icons":[{"src":"/icons/wide.png","sizes":"512x512","purpose":"any"},)"
         R"({"src":"/icons/app.png","sizes":"192x192","purpose":"maskable any"}]})");
  // The manifest's 192x192 icon whose purposes include any is chosen; the 512x512 one does not
  // fit.
  script("/icons/app.png", 200, icon);
  EXPECT_EQ(call("app_icon", {{"slug", "notes"}}), json({{"ok", bytes}}));

  // Not a PNG, and a manifest without a fitting icon: none.
  script("/icon-192.png", 200, "<html>not an icon</html>");
  script("/manifest.webmanifest", 200, R"({"icons":[{"src":"/icons/app.png","sizes":"192x192"}]})");
  EXPECT_EQ(call("app_icon", {{"slug", "notes"}}), json({{"ok", nullptr}}));
  // Every scripted answer was used, so each fallback address was actually tried.
  EXPECT_EQ(backend().scripted_http().scripts_left(), 0u);
}

TEST_F(ShortcutsTest, CommandsCheckTheirArguments) {
  struct Case {
    std::string name;
    json args;
    std::string from;
    std::string error;
  } cases[] = {
      {"app_icon", {{"slug", "Notes"}}, "_launcher", "not an app slug"},
      {"app_icon", {{"slug", "nobody"}}, "_launcher", "unknown app"},
      {"app_icon", {{"slug", "notes"}}, "notes", "only the launcher may do this"},
      {"keep_icon", {{"slug", "notes"}, {"png", "iVBORw0KGgo="}}, "notes", "only the launcher may do this"},
      {"keep_icon", {{"slug", "notes"}, {"png", "iVBOR w0KGgo="}}, "_launcher", kRefused},
      {"keep_icon", {{"slug", "notes"}, {"png", std::string(kIconMaxBytes + 1, 'A')}}, "_launcher", kRefused},
      {"keep_icon", {{"slug", "nobody"}, {"png", "iVBORw0KGgo="}}, "_launcher", "unknown app"},
      {"pin_shortcut", {{"slug", "notes"}, {"name", std::string(61, 'n')}}, "_launcher", kRefused},
      {"pin_shortcut", {{"slug", "notes"}, {"name", "  "}}, "_launcher", kRefused},
      {"pin_shortcut", {{"slug", "notes"}, {"name", "a\nb"}}, "_launcher", kRefused},
      {"pin_shortcut", {{"slug", "-notes"}, {"name", "Notes"}}, "_launcher", "not an app slug"},
      {"pin_shortcut", {{"slug", "nobody"}, {"name", "Notes"}}, "_launcher", "unknown app"},
  };
  // The slug form is checked before the catalog lookup; a base64 value with a space or over
  // kIconMaxBytes is refused, as are names over 60 characters, blank names and names with line
  // breaks.
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args, c.from), json({{"error", c.error}})) << c.name << c.args;
  // At exactly kIconMaxBytes the input passes the checks, but the decoded bytes are not an icon,
  // so keep_icon answers false.
  EXPECT_EQ(call("keep_icon", {{"slug", "notes"}, {"png", std::string(kIconMaxBytes, 'A')}}), json({{"ok", false}}));
  // None of the refused calls fetched anything or wrote a shortcut.
  EXPECT_TRUE(backend().scripted_http().requests().empty());
  EXPECT_FALSE(fs::exists(desktop_ / "Notes.desktop"));
}

TEST_F(ShortcutsTest, PinningWritesADesktopEntryInEachFolder) {
  const std::string icon = png(192, 192);
  script("/icon-192.png", 200, icon);
  // The name is trimmed, inner runs of spaces are collapsed and the trailing dot dropped: "  Daily
  // Notes." becomes "Daily Notes".
  EXPECT_EQ(call("pin_shortcut", {{"slug", "notes"}, {"name", "  Daily   Notes."}}), json({{"ok", true}}));
  // The expected text comes from the shortcut module with the program path, the slug and the kept
  // icon's path.
  const std::string entry = desktop_shortcut_text("Daily Notes", "/usr/bin/plenfold", "notes", kept_icon().string());
  EXPECT_EQ(read(desktop_ / "Daily Notes.desktop"), entry);
  EXPECT_EQ(read(menu_ / "Daily Notes.desktop"), entry);
  EXPECT_TRUE(read(kept_icon()) == icon);
  struct stat st {};
  ASSERT_EQ(::stat(kept_icon().c_str(), &st), 0);
  // The kept icon is readable and writable by its owner only, and its folder below is owner-only
  // too.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "shortcut-icons").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing else was left in the folders (no temporary files), and both were marked trusted.
  EXPECT_EQ(std::distance(fs::directory_iterator(desktop_), fs::directory_iterator()), 1);
  std::size_t trusted = 0;
  // One trust-shortcut entry per folder written, so two.
  for (const auto& j : backend().journal()) trusted += j.rfind("trust-shortcut ", 0) == 0;
  EXPECT_EQ(trusted, 2u);
}

TEST_F(ShortcutsTest, ALargeOrMissingIconGivesTheShellsOwn) {
  // A 512-pixel icon is not used and the manifest is missing, so the shell's built-in icon is kept
  // instead.
  script("/icon-192.png", 200, png(512, 512));
  script("/manifest.webmanifest", 404, "");
  EXPECT_EQ(call("pin_shortcut", {{"slug", "notes"}, {"name", "Notes"}}), json({{"ok", true}}));
  EXPECT_TRUE(read(kept_icon()) == host::builtin_shortcut_icon_png());
  // Pinning again still keeps the built-in icon.
  EXPECT_EQ(call("pin_shortcut", {{"slug", "notes"}, {"name", "Notes"}}), json({{"ok", true}}));
  EXPECT_TRUE(read(kept_icon()) == host::builtin_shortcut_icon_png());
}

TEST_F(ShortcutsTest, AStrangersFileStaysAndPinningAgainRewritesOnlyItsOwn) {
  const std::string stranger = "[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/other-notes\n";
  {
    std::ofstream(desktop_ / "Notes.desktop") << stranger;
  }
  // In the app menu's folder both names are taken: a link (even to this app's shortcut) and a
  // directory count as strangers.
  std::ofstream(dir_ / "elsewhere.desktop") << desktop_shortcut_text("Notes", "/usr/bin/plenfold", "notes", std::nullopt);
  fs::create_symlink(dir_ / "elsewhere.desktop", menu_ / "Notes.desktop");
  fs::create_directories(menu_ / "Notes (Plenfold).desktop");

  // Notes.desktop on the desktop belongs to another program, so the shortcut goes to "Notes
  // (Plenfold).desktop"; in the menu folder both names are taken, yet the call succeeds because
  // one folder was written.
  EXPECT_EQ(call("pin_shortcut", {{"slug", "notes"}, {"name", "Notes"}}), json({{"ok", true}}));
  EXPECT_EQ(read(desktop_ / "Notes.desktop"), stranger);
  const std::string own = read(desktop_ / "Notes (Plenfold).desktop");
  // The own file is recognised by its content and slug, not by its name.
  EXPECT_TRUE(is_own_shortcut_text(own, "notes")) << own;
  EXPECT_TRUE(fs::is_symlink(menu_ / "Notes.desktop"));
  // The link and the file it points to are left untouched.
  EXPECT_EQ(read(dir_ / "elsewhere.desktop"), desktop_shortcut_text("Notes", "/usr/bin/plenfold", "notes", std::nullopt));

  // Again: its own second file is rewritten, no third appears.
  EXPECT_EQ(call("pin_shortcut", {{"slug", "notes"}, {"name", "Notes"}}), json({{"ok", true}}));
  // The second pin rewrites the shortcut's own file, so the desktop holds just the two files.
  EXPECT_EQ(std::distance(fs::directory_iterator(desktop_), fs::directory_iterator()), 2);
  EXPECT_EQ(read(desktop_ / "Notes.desktop"), stranger);

  // Every name taken everywhere: nothing written, false.
  {
    // Once its second name also holds a stranger's text, no free name remains in either folder.
    std::ofstream(desktop_ / "Notes (Plenfold).desktop", std::ios::trunc) << stranger;
  }
  EXPECT_EQ(call("pin_shortcut", {{"slug", "notes"}, {"name", "Notes"}}), json({{"ok", false}}));
  EXPECT_EQ(read(desktop_ / "Notes (Plenfold).desktop"), stranger);
}

TEST_F(ShortcutsTest, ADeviceNameGivesTheSlug) {
  // The name's first part is a reserved device name, so the file is named after the slug instead.
  EXPECT_EQ(call("pin_shortcut", {{"slug", "notes"}, {"name", "Nul.Notes"}}), json({{"ok", true}}));
  EXPECT_TRUE(fs::exists(desktop_ / "notes.desktop"));
}

}  // namespace
}  // namespace plenfold
