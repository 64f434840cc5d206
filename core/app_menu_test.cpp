/*
 * Tests that labels map to window kinds, that window_menu_bar gives the exact groups, ids, titles
 * and shortcuts for app and tool windows, and that Back, row and tab entries produce the expected
 * scripts. record_with builds AppRecord fixtures with numbered tabs and rows of kind event, and
 * the bar tests compare whole groups so order matters.
 */
#include "core/app_menu.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

// The rejected labels are an empty slug after "_tool-", upper case, punycode, a trailing hyphen,
// an unknown "_" label and the empty label.
TEST(AppMenu, WindowKindsFromLabels) {
  const std::pair<const char*, std::optional<ShellWindow>> cases[] = {
      {"_launcher", ShellWindow{WindowKind::kLauncher, ""}},
      {"notes", ShellWindow{WindowKind::kApp, "notes"}},
      {"u-k7m2", ShellWindow{WindowKind::kApp, "u-k7m2"}},
      {"_tool-app-builder", ShellWindow{WindowKind::kTool, "app-builder"}},
      {"_tool-", std::nullopt},
      {"_tool-Notes", std::nullopt},
      {"_tool-xn--abc", std::nullopt},
      {"_other", std::nullopt},
      {"Notes", std::nullopt},
      {"notes-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [label, kind] : cases) EXPECT_EQ(shell_window_of_label(label), kind) << label;
}

// Tabs get ids "t1", "t2"… with titles "Tab 1"…, and rows get "r1"… with "Row 1"…, all of kind
// event. The app menu lists rows first, then tabs.
AppRecord record_with(std::string name, std::size_t tabs, std::size_t rows) {
  AppRecord r;
  r.name = std::move(name);
  for (std::size_t i = 0; i < tabs; ++i) {
    r.presentation.tabs.push_back({"t" + std::to_string(i + 1), "Tab " + std::to_string(i + 1), "home", ItemKind::kEvent, {}});
  }
  for (std::size_t i = 0; i < rows; ++i) {
    r.presentation.menu.push_back({"r" + std::to_string(i + 1), "Row " + std::to_string(i + 1), ItemKind::kEvent, {}, {}});
  }
  return r;
}

// A zoom of 125 shows as "Actual size (125%)". Every id starts with "pf|notes|" because the label
// is "notes", and an entry without an argument ends in "|".
TEST(AppMenu, TheBarOfAnAppWindow) {
  const auto bar = window_menu_bar({WindowKind::kApp, "notes"}, "notes", record_with("Notes", 2, 1), 125);
  const std::vector<WindowMenuGroup> expected = {
      {"File",
       {{"pf|notes|launcher|search", "Find an app\u2026", "CmdOrCtrl+K"},
        {"pf|notes|launcher|home", "Show Plenfold", "CmdOrCtrl+Shift+H"},
        {"pf|notes|print|", "Print\u2026", "CmdOrCtrl+P"},
        {"pf|notes|close|", "Close window", "CmdOrCtrl+W"},
        {"pf|notes|quit|", "Quit", "CmdOrCtrl+Q"}}},
      {"View",
       {{"pf|notes|reload|", "Reload", "CmdOrCtrl+R"},
        {"pf|notes|back|", "Back", "Alt+Left"},
        {"pf|notes|forward|", "Forward", "Alt+Right"},
        {"pf|notes|find|", "Find in page\u2026", "CmdOrCtrl+F"},
        {"pf|notes|zoom|in", "Zoom in", "CmdOrCtrl+Plus"},
        {"pf|notes|zoom|out", "Zoom out", "CmdOrCtrl+Minus"},
        {"pf|notes|zoom|reset", "Actual size (125%)", "CmdOrCtrl+0"},
        {"pf|notes|fullscreen|", "Full screen", "F11"}}},
      {"Notes",
       {{"pf|notes|row|r1", "Row 1", ""},
        {"pf|notes|tab|t1", "Tab 1", "CmdOrCtrl+1"},
        {"pf|notes|tab|t2", "Tab 2", "CmdOrCtrl+2"},
        {"pf|notes|launcher|settings", "Permissions", ""},
        {"pf|notes|browser|", "Open in browser", ""}}},
  };
  EXPECT_EQ(bar, expected);
}

TEST(AppMenu, TheAppMenuOfToolsUnnamedAppsAndManyTabs) {
  // A tool window has no "Permissions"; an app without a name gets "App".
  const auto tool = window_menu_bar({WindowKind::kTool, "convert"}, "_tool-convert", record_with("", 0, 0));
  // The label "_tool-convert" appears whole in its ids, and index 3 of File is "Close window".
  ASSERT_EQ(tool.size(), 3u);
  EXPECT_EQ(tool[2], (WindowMenuGroup{"App", {{"pf|_tool-convert|browser|", "Open in browser", ""}}}));
  EXPECT_EQ(tool[0].entries[3].id, "pf|_tool-convert|close|");

  // Only the first nine tabs get Ctrl+1 to Ctrl+9.
  const auto many = window_menu_bar({WindowKind::kApp, "big"}, "big", record_with("Big", 11, 0));
  const auto& entries = many[2].entries;
  ASSERT_EQ(entries.size(), 13u);
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(entries[i].id, "pf|big|tab|t" + std::to_string(i + 1));
    EXPECT_EQ(entries[i].accelerator, i < 9 ? "CmdOrCtrl+" + std::to_string(i + 1) : "") << i;
  }
}

// Event scripts differ only in their event name. A section row calls the page hook, while a
// section tab and any link give no script. The last check shows the id written as a JSON string:
// the double quote is escaped, while the single quote and parenthesis stay as they are.
TEST(AppMenu, ScriptsOfBackRowsAndTabs) {
  EXPECT_EQ(menu_back_script(),
            "(function(){try{return !!(window.__plenfoldMenuBack&&window.__plenfoldMenuBack())}catch(e){return false}})()"
            "||history.back()");
  struct Case {
    const char* action;
    ItemKind kind;
    std::optional<std::string> script;
  };
  const Case cases[] = {
      {"tab", ItemKind::kEvent, "window.dispatchEvent(new CustomEvent('plenfold:tab',{detail:{id:\"a-1\"}}))"},
      {"row", ItemKind::kEvent, "window.dispatchEvent(new CustomEvent('plenfold:menu',{detail:{id:\"a-1\"}}))"},
      {"row", ItemKind::kSection, "window.__plenfoldMenu&&window.__plenfoldMenu(\"a-1\")"},
      {"tab", ItemKind::kSection, std::nullopt},
      {"tab", ItemKind::kLink, std::nullopt},
      {"row", ItemKind::kLink, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(menu_item_script(c.action, c.kind, "a-1"), c.script) << c.action;
  // The id is a JSON string in the script, whatever it holds.
  EXPECT_EQ(menu_item_script("row", ItemKind::kSection, "x\"')"), "window.__plenfoldMenu&&window.__plenfoldMenu(\"x\\\"')\")");
}

}  // namespace
}  // namespace plenfold
