/*
 * Table tests for gtk_accelerator. One table pairs inputs with the exact GTK text expected,
 * covering case, spellings, punctuation keys, function keys and surrounding blanks. The other
 * lists inputs that must be refused.
 */
#include "accelerators.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace plenfold::fw::gtk {
namespace {

TEST(GtkAccelerator, TranslatesMenuText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CmdOrCtrl+Shift+H", "<Control><Shift>h"},
      {"CmdOrCtrl+K", "<Control>k"},
      {"cmdorctrl+k", "<Control>k"},
      {"CommandOrControl+Q", "<Control>q"},
      {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
      {"Super+Space", "<Super>space"},
      {"Alt+Left", "<Alt>Left"},
      {"F11", "F11"},
      {"F24", "F24"},
      {"CmdOrCtrl+1", "<Control>1"},
      {"CmdOrCtrl+Plus", "<Control>plus"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"CmdOrCtrl+=", "<Control>equal"},
      {"CmdOrCtrl+-", "<Control>minus"},
      {"Shift+PageDown", "<Shift>Page_Down"},
      {"Escape", "Escape"},
      {" CmdOrCtrl+W ", "<Control>w"},
  };
  for (const auto& [text, want] : cases) {
    auto got = gtk_accelerator(text);
    // ASSERT stops at the first refused input and prints its error.
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(GtkAccelerator, RefusesWhatNamesNoSingleKey) {
  // The refusals cover empty text, an empty key, an unknown or repeated modifier, F-keys out of
  // range or with a leading zero, and a multi-character key. They also cover an empty modifier
  // part and a lone modifier read as an unknown key.
  for (const char* text : {"", "CmdOrCtrl+", "Hyper+K", "CmdOrCtrl+Ctrl+K", "F25", "F0", "F01", "CmdOrCtrl+KK",
                           "+K", "CmdOrCtrl++K", "Shift"}) {
    EXPECT_FALSE(gtk_accelerator(text)) << text;
  }
}
}  // namespace
}  // namespace plenfold::fw::gtk
