// Pinned shortcuts and app icons: names, file texts byte for byte, the icon file.
#include "core/shortcuts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plenfold {
namespace {

using namespace std::string_literals;

// The smallest PNG head the rules read: signature and an IHDR chunk of the given size.
std::string png_head(std::uint32_t w, std::uint32_t h) {
  // The PNG signature, then an IHDR chunk's length (13) and type; the 33 bytes this builds are
  // what the icon-file test expects to be wrapped.
  std::string s = "\x89PNG\r\n\x1a\n"s + "\0\0\0\x0dIHDR"s;
  for (std::uint32_t v : {w, h}) {
    // Width then height, each as four big-endian bytes, the order a PNG's IHDR uses.
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  // The five one-byte IHDR fields after the size, then four bytes in the chunk's CRC place: 8 + 8
  // + 8 + 5 + 4 = 33 bytes.
  return s + "\x08\x06\0\0\0"s + "\xfe\x7f\xa4\x7f"s;
}

// The Windows device-name cases: "Nul.Notes" and " lpt9 .txt" fall back to the slug even with an
// extension or a space before it, while "COM0" and "CONSOLE" are kept. The last long cases show
// the 60-character cut counts characters, not bytes: 59 "a"s and two "é"s keep one "é".
TEST(Shortcuts, Names) {
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"  Daily   Notes.", "Daily Notes"},
      {"a:b", "a b"},
      {"Nul.Notes", "notes-app"},
      {"nul", "notes-app"},
      {" lpt9 .txt", "notes-app"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"...", "notes-app"},
      {"\"*/:<>?\\|", "notes-app"},
      {"Tab\there\u2003and\u00a0there", "Tab here and there"},
      {"\u202eevil\u2066gnp.exe", "evil gnp.exe"},
      {"left\u200eright\u200f", "left right"},
      {". .Dots. .", "Dots"},
      {std::string(59, 'a') + " bcd", std::string(59, 'a')},  // the 60th character is the space, trimmed
      {std::string(58, 'a') + " bcd", std::string(58, 'a') + " b"},
      {std::string(59, 'a') + "\u00e9\u00e9", std::string(59, 'a') + "\u00e9"},
      {"Caf\u00e9 \u65e5\u672c", "Caf\u00e9 \u65e5\u672c"},
  };
  // "notes-app" is the slug returned when nothing is left of the name or the name is refused.
  for (const auto& c : cases) EXPECT_EQ(shortcut_name(c.name, "notes-app"), c.expected) << c.name;

  // The second name carries the " (Plenfold)" suffix before the extension.
  EXPECT_EQ(shortcut_file_names("Daily Notes", "url"),
            (std::array<std::string, 2>{"Daily Notes.url", "Daily Notes (Plenfold).url"}));
}

// U+3000 counts as white space, so a name of only white space fails. U+0085 and 0x7F count as
// control characters, while U+00A0 is allowed here even though shortcut_name turns it into a
// space.
TEST(Shortcuts, PinNames) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"Notes", true},
      {std::string(60, 'a'), true},
      {std::string(61, 'a'), false},
      {std::string(59, 'a') + "\u00e9", true},  // characters, not bytes
      {"", false},
      {" \u3000\t", false},
      {"a\tb", false},
      {"a\u0085b", false},
      {"a\x7f", false},
      {"a\u00a0b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pin_name(c.name), c.ok) << c.name;
}

// "~" and "\" are base64-encoded like non-ASCII. A run ends with "-" when the next character is a
// base64 letter or "-", or at the end of the text, as in "+ZeVnLA--x". Before a space it ends
// without one. The emoji goes out as its UTF-16 surrogate pair.
TEST(Shortcuts, Utf7) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"C:\\Users\\Jos\u00e9\\AppData\\Roaming\\x\\shortcut-icons\\a.ico",
       "C:+AFw-Users+AFw-Jos+AOkAXA-AppData+AFw-Roaming+AFw-x+AFw-shortcut-icons+AFw-a.ico"},
      {"a+b~c", "a+-b+AH4-c"},
      {"\u65e5\u672c-x", "+ZeVnLA--x"},
      {"\U0001F600 ok", "+2D3eAA ok"},
      {"caf\u00e9", "caf+AOk-"},
      {"plain (1).ico", "plain (1).ico"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf7_encode(c.text), c.expected) << c.text;
}

// An ASCII icon path goes in the first section. A non-ASCII one leaves only IconIndex there and
// puts IconFile in a second section, UTF-7 encoded.
TEST(Shortcuts, InternetShortcutTexts) {
  EXPECT_EQ(url_shortcut_text("notes", "C:\\d\\shortcut-icons\\notes.ico"s),
            "[InternetShortcut]\r\nURL=plenfold://open/notes\r\nIconFile=C:\\d\\shortcut-icons\\notes.ico\r\n"
            "IconIndex=0\r\n");
  EXPECT_EQ(url_shortcut_text("notes", "C:\\Jos\u00e9\\notes.ico"s),
            "[InternetShortcut]\r\nURL=plenfold://open/notes\r\nIconIndex=0\r\n[InternetShortcut.W]\r\n"
            "IconFile=C:+AFw-Jos+AOkAXA-notes.ico\r\n");
  // A missing path, a line feed and U+0085 all drop both icon lines.
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional("C:\\a\nb.ico"s),
                                                 std::optional("C:\\a\u0085b.ico"s)}) {
    EXPECT_EQ(url_shortcut_text("notes", none), "[InternetShortcut]\r\nURL=plenfold://open/notes\r\n");
  }
}

// The expected file is a 6-byte header and one 16-byte entry. The image therefore begins at offset
// 22, and the entry records the PNG's 33-byte length.
TEST(Shortcuts, IconFileWrapsOnePng) {
  const std::string png = png_head(256, 48);
  const std::string expected = "\0\0\x01\0\x01\0"s                // header: reserved, icon, one image
                               "\0\x30\0\0\x01\0\x20\0"s         // 256 as 0, 48, colours, planes, 32 bits
                               "\x21\0\0\0\x16\0\0\0"s + png;  // 33 bytes at offset 22
  EXPECT_EQ(ico_of_png(png), expected);
  // Either side above 256 is refused.
  EXPECT_EQ(ico_of_png(png_head(512, 512)), std::nullopt);
  EXPECT_EQ(ico_of_png(png_head(256, 257)), std::nullopt);
  // 23 bytes cut off the height's last byte, so no size can be read.
  EXPECT_EQ(ico_of_png(png.substr(0, 23)), std::nullopt);
  EXPECT_EQ(png_size(png_head(192, 191)), (PngSize{192, 191}));
  // A zero width counts as no size.
  EXPECT_EQ(png_size(png_head(0, 5)), std::nullopt);
  std::string not_ihdr = png;
  // Byte 12 is the first letter of the chunk type. A lower-case "i" makes it something other than
  // IHDR.
  not_ihdr[12] = 'i';
  EXPECT_EQ(png_size(not_ihdr), std::nullopt);
}

// The bare 8-byte signature is the smallest usable body. A body of exactly kIconMaxBytes passes
// and one byte more fails.
TEST(Shortcuts, UsableIconAnswers) {
  const std::string sig = "\x89PNG\r\n\x1a\n";
  struct Case {
    int status;
    std::string body;
    bool ok;
  } cases[] = {
      {200, sig, true},
      {204, sig + "x", true},
      {299, sig, true},
      {300, sig, false},
      {404, sig, false},
      {200, sig.substr(0, 7), false},
      {200, sig + std::string(kIconMaxBytes - 8, 'x'), true},
      {200, sig + std::string(kIconMaxBytes - 7, 'x'), false},
      {200, "GIF89a..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_usable_icon(c.status, c.body), c.ok) << c.status << " " << c.body.size();
}

// In the second case only "g" fits. "a" has the wrong size, "b" lies outside /icons/, "c" is not a
// PNG, "d" and "e" lack "any", and "f" lists two sizes. Absolute URLs, a non-array `icons`, a
// non-object root and non-JSON give nothing.
TEST(Shortcuts, ManifestIcons) {
  struct Case {
    std::string manifest;
    std::optional<std::string> path;
  } cases[] = {
      {R"({"icons":[{"src":"/icons/a.png","sizes":"192x192","purpose":"maskable any"}]})", "/icons/a.png"},
      {R"({"icons":[{"src":"/icons/a.png","sizes":"512x512","purpose":"any"},)"
       R"({"src":"/img/b.png","sizes":"192x192","purpose":"any"},)"
       R"({"src":"/icons/c.svg","sizes":"192x192","purpose":"any"},)"
       R"({"src":"/icons/d.png","sizes":"192x192","purpose":"maskable"},)"
       R"({"src":"/icons/e.png","sizes":"192x192"},)"
       R"({"src":"/icons/f.png","sizes":"192x192 512x512","purpose":"any"},)"
       R"({"src":"/icons/g.png","sizes":"192x192","purpose":"any"}]})",
       "/icons/g.png"},
      {R"({"icons":[{"src":"https://x.example/icons/a.png","sizes":"192x192","purpose":"any"}]})", std::nullopt},
      {R"({"icons":{}})", std::nullopt},
      {R"([])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_icon_path(c.manifest), c.path) << c.manifest;
}

TEST(Shortcuts, DesktopEntryAndOwnShortcut) {
  const std::string entry =
      desktop_shortcut_text("Daily Notes", "/opt/Plen fold/plenfold", "notes", "/d/shortcut-icons/notes.png"s);
  // The program path is quoted because it holds a space. The slug link needs no quoting.
  EXPECT_EQ(entry,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Daily Notes\nIcon=/d/shortcut-icons/notes.png\n"
            "Terminal=false\nExec=\"/opt/Plen fold/plenfold\" plenfold://open/notes\n");
  // Without an icon path the Icon line is left out, and the name's backslash is doubled.
  EXPECT_EQ(desktop_shortcut_text("A\\b", "/usr/bin/plenfold", "notes", std::nullopt),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=A\\\\b\nTerminal=false\n"
            "Exec=/usr/bin/plenfold plenfold://open/notes\n");

  // A trailing carriage return with no line feed still matches. A space before the line end, or
  // any other text after the link, makes the slug differ.
  struct Case {
    std::string text;
    bool own;
  } cases[] = {
      {entry, true},
      {url_shortcut_text("notes", std::nullopt), true},
      {"URL=plenfold://open/notes\r", true},
      {"URL=plenfold://open/notes \r\n", false},
      {"URL=plenfold://open/notes-2\n", false},
      {"URL=plenfold://open/notesx\n", false},
      {"URL=plenfold://open/note\n", false},
      {"[InternetShortcut]\nURL=https://example.com/\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_shortcut_text(c.text, "notes"), c.own) << c.text;
}

}  // namespace
}  // namespace plenfold
