// Commands the launcher may call that this build does not carry out yet: each decodes its
// arguments and checks its caller like every other command, then fails with "not implemented
// on this platform yet: " and the feature's name.

#include "lib/context.hpp"

namespace plenfold::host {

void register_unsupported_commands(HostContext& ctx) {
  const ArgInfo slug{"slug", ArgType::kString};
  const auto text = [](const char* name) { return ArgInfo{name, ArgType::kString}; };
  const auto maybe_text = [](const char* name) { return ArgInfo{name, ArgType::kString, /*nullable=*/true}; };
  const auto optional_text = [](const char* name) {
    return ArgInfo{.name = name, .type = ArgType::kString, .optional = true};
  };
  const CommandInfo entries[] = {
      // App icons and pinned shortcuts.
      unsupported_command("app_icon", {slug}, "app icons"),
      unsupported_command("keep_icon", {slug, text("png")}, "app icons"),
      unsupported_command("pin_shortcut", {slug, text("name")}, "shortcuts"),
      // The launcher bundle's updates.
      unsupported_command("launcher_ready", {}, "launcher updates"),
      // Tool sessions.
      unsupported_command("tool_session_state", {}, "tool sessions"),
      unsupported_command("tool_sign_in",
                          {text("url"), text("authorization"), text("dpop"), optional_text("replaces")},
                          "tool sessions"),
      unsupported_command("tool_sign_out",
                          {optional_text("url"), optional_text("authorization"), optional_text("dpop"),
                           optional_text("sessionId")},
                          "tool sessions"),
      // The app store and ads.
      unsupported_command("store_products", {{"items", ArgType::kArray}}, "the App Store"),
      unsupported_command("store_buy", {text("productId"), maybe_text("basePlan"), text("userId")}, "the App Store"),
      unsupported_command("store_unfinished", {{"restore", ArgType::kBool}}, "the App Store"),
      unsupported_command("store_finish", {text("transactionId")}, "the App Store"),
      unsupported_command("store_manage", {}, "the App Store"),
      unsupported_command("set_ads", {{"show", ArgType::kBool}, maybe_text("userId")}, "ads"),
      unsupported_command("show_rewarded_ad", {}, "ads"),
      unsupported_command("ad_privacy", {}, "ads"),
  };
  for (const auto& entry : entries) ctx.add_command(entry);
}

}  // namespace plenfold::host
