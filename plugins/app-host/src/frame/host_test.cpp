// The host's command table is the one list of what the launcher may call.
#include "frame/host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "plenfold/framework/headless.hpp"

namespace plenfold::host {
namespace {

// Every command the launcher may call, in byte order.
const std::vector<std::string> kLauncherMayCall = {
    "ad_privacy",       "app_account",        "app_icon",          "autostart_state",  "catalog_cached",
    "catalog_keep",     "clear_device",       "close_app",         "crash_clear",      "crash_done",
    "crash_records",    "finish_app_sign_in", "hide_app",          "idle_sleep",       "keep_icon",        "launcher_ready",
    "list_apps",        "list_grants",        "list_tools",        "notify_permission", "open_app",         "open_dev_app",
    "open_external",    "open_permission_settings", "open_sign_in", "open_tool",       "pin_shortcut",
    "push_registered",  "push_signed_in",     "push_token",        "quit",             "reminders_replace",
    "reminders_status",
    "request_access",   "set_ads",            "set_app_title",     "set_appearance",   "set_autostart",
    "set_grant",        "set_handoff",        "set_theme_colors",  "set_user_apps",    "shell_fetch",
    "shell_info",       "show_app",           "show_rewarded_ad",  "store_buy",        "store_finish",
    "store_manage",     "store_products",     "store_unfinished",  "system_access",    "system_account",
    "take_app_sign_in", "take_auth_callback", "take_missed_link",  "tool_session_state", "tool_sign_in",
    "tool_sign_out",    "usage_clear",        "usage_done",        "usage_records",
};

class CommandTableTest : public ::testing::Test {
 protected:
  fw::HeadlessBackend backend{fw::HeadlessOptions{}};
  Host host{backend, HostConfig{}};
};

TEST_F(CommandTableTest, IsExactlyWhatTheLauncherMayCall) {
  ASSERT_EQ(kLauncherMayCall.size(), 62u);
  EXPECT_EQ(host.commands().names(), kLauncherMayCall);
  // The launcher window's permission list is the table, under the host's prefix.
  std::vector<std::string> expected;
  for (const auto& name : kLauncherMayCall) expected.push_back("plugin:app-host|" + name);
  EXPECT_EQ(host.launcher_commands(), expected);
}

// Every command of the host is the launcher's, as the command table says.
TEST_F(CommandTableTest, EveryHostCommandIsLauncherOnly) {
  for (const auto& name : host.commands().names()) {
    EXPECT_TRUE(host.commands().find(name)->launcher_only) << name;
  }
}

// What the launcher's sources call is in the table: no call of the launcher meets a command
// that the window may not call.
TEST_F(CommandTableTest, HoldsEveryNameTheLauncherSourcesCall) {
  const std::set<std::string> table(kLauncherMayCall.begin(), kLauncherMayCall.end());
  const std::regex call_re(R"(\bcall\(\s*'([a-z_]+)')");
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(PLENFOLD_SOURCE_DIR) + "/launcher/src")) {
    if (entry.path().extension() != ".js") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), call_re), end; it != end; ++it) {
      ++seen;
      EXPECT_TRUE(table.contains((*it)[1].str())) << (*it)[1].str() << " in " << entry.path().filename();
    }
  }
  EXPECT_GT(seen, 20u);
}

// A command this build does not carry out decodes and checks its caller like any other, then
// names what is missing.
TEST_F(CommandTableTest, UnsupportedCommandsDecodeAndCheckTheCaller) {
  struct Case {
    const char* caller;
    const char* name;
    const char* args;
    std::string error;
  } cases[] = {
      {"_launcher", "store_finish", R"({"transactionId":"12345"})", "not implemented on this platform yet: the App Store"},
      {"notes", "tool_sign_out", "{}", "only the launcher may do this"},
      {"_launcher", "pin_shortcut", R"({"slug":"notes"})", "invalid arguments for pin_shortcut: missing `name`"},
      {"_launcher", "set_ads", R"({"show":"yes","userId":null})",
       "invalid arguments for set_ads: `show` must be a boolean, not a string"},
      {"notes", "ad_privacy", "{}", "only the launcher may do this"},
      {"notes", "store_buy", R"({"productId":"p","basePlan":null,"userId":"u"})", "only the launcher may do this"},
  };
  for (const auto& c : cases) {
    auto a = host.call_sync_past_window_permissions(c.caller, c.name, c.args);
    ASSERT_FALSE(a) << c.name;
    EXPECT_EQ(a.error().text(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace plenfold::host
