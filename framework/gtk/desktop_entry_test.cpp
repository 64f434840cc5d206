/*
 * Checks how program names are derived, how Exec arguments and strings are quoted, what the
 * written autostart entry contains, and how entries read back as enabled or not.
 */
#include "desktop_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace plenfold::fw::gtk {
namespace {

TEST(DesktopEntry, ProgramNameFromProductName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Plenfold", "plenfold"},
      {"My App 2", "my-app-2"},
      {"Plen-Fold", "plen-fold"},
      {"Plen.fold!", "plenfold"},
      {"", "plenfold"},
      {"...", "plenfold"},
  };
  for (const auto& [product, want] : cases) EXPECT_EQ(program_name(product), want) << product;
}

TEST(DesktopEntry, ExecArguments) {
  // Expected values are C++ literals, so escapes appear doubled. Paths with a space, quote, dollar
  // sign, apostrophe or backslash are quoted, "%" is doubled, and an empty path becomes an empty
  // quoted argument.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/plenfold", "/usr/bin/plenfold"},
      {"/opt/My App/plenfold", "\"/opt/My App/plenfold\""},
      {"/opt/a$b", "\"/opt/a\\\\$b\""},
      {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
      {"/opt/100%/x", "/opt/100%%/x"},
      {"/opt/it's", "\"/opt/it's\""},
      {"", "\"\""},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(desktop_exec_argument(arg), want) << arg;
  EXPECT_EQ(desktop_string("a\nb\\c\td"), "a\\nb\\\\c\\td");
}

TEST(DesktopEntry, AutostartStartsInTheBackground) {
  const std::string text = autostart_entry("Plenfold", "/opt/My App/plenfold", "plenfold");
  EXPECT_NE(text.find("Exec=\"/opt/My App/plenfold\" --background\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Name=Plenfold\n"), std::string::npos);
  // Round trip: the entry this code writes must read back as enabled.
  EXPECT_TRUE(autostart_entry_enabled(text));
}

TEST(DesktopEntry, AutostartReadBack) {
  const std::string base = "[Desktop Entry]\nType=Application\nExec=/usr/bin/plenfold --background\n";
  // The "\r\n" case covers blanks around "=" and a carriage return. The "[Desktop Action x]" case
  // shows that Hidden outside the entry group is ignored.
  const std::vector<std::pair<std::string, bool>> cases = {
      {base, true},
      {base + "Hidden=true\n", false},
      {base + "Hidden=false\n", true},
      {base + "X-GNOME-Autostart-enabled=false\n", false},
      {base + "X-GNOME-Autostart-enabled = false\r\n", false},
      {base + "[Desktop Action x]\nHidden=true\n", true},
      {"[Other]\nExec=x\n", false},
      {"[Desktop Entry]\nType=Application\n", false},
      {"# comment\n" + base, true},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(autostart_entry_enabled(text), want) << text;
}
}  // namespace
}  // namespace plenfold::fw::gtk
