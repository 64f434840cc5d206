// Commands the launcher may call that this build does not carry out yet: each decodes its
// arguments and checks its caller like every other command, then fails with "not implemented
// on this platform yet: " and the feature's name.

#include "lib/context.hpp"

namespace plenfold::host {

void register_unsupported_commands(HostContext& ctx) {
  const ArgInfo slug{"slug", ArgType::kString};
  const auto text = [](const char* name) { return ArgInfo{name, ArgType::kString}; };
  const auto optional_text = [](const char* name) {
    return ArgInfo{.name = name, .type = ArgType::kString, .optional = true};
  };
  const CommandInfo entries[] = {
      // App icons and pinned shortcuts.
      unsupported_command("app_icon", {slug}, "app icons"),
      unsupported_command("keep_icon", {slug, text("png")}, "app icons"),
      unsupported_command("pin_shortcut", {slug, text("name")}, "shortcuts"),
      // Tool sessions.
      unsupported_command("tool_session_state", {}, "tool sessions"),
      unsupported_command("tool_sign_in",
                          {text("url"), text("authorization"), text("dpop"), optional_text("replaces")},
                          "tool sessions"),
      unsupported_command("tool_sign_out",
                          {optional_text("url"), optional_text("authorization"), optional_text("dpop"),
                           optional_text("sessionId")},
                          "tool sessions"),
  };
  for (const auto& entry : entries) ctx.add_command(entry);
}

}  // namespace plenfold::host
