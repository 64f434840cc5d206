#pragma once
// The command table: each host command with the arguments the channel decodes before the
// command runs. A call names a command as "plugin:app-host|" + name.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "lib/error.hpp"

namespace plenfold::host {

inline constexpr std::string_view kCommandPrefix = "plugin:app-host|";
inline constexpr std::string_view kLauncherLabel = "_launcher";

enum class ArgType { String, Bool, Integer, Array, Object, Any };

struct ArgInfo {
  std::string name;
  ArgType type = ArgType::String;
  bool nullable = false;  // null allowed, and a missing member reads as null
  bool optional = false;  // may be missing (reads as absent)
};

struct CallContext {
  std::string caller;  // label of the sending webview
  bool from_launcher() const { return caller == kLauncherLabel; }
};

using CommandFn = std::function<Answer(const CallContext&, const json& args)>;

struct CommandInfo {
  std::string name;
  std::vector<ArgInfo> args;
  CommandFn run;
};

class CommandTable {
 public:
  void add(CommandInfo params);
  const CommandInfo* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // Decodes the arguments text against the command's list: an object whose listed members
  // have their types; unlisted members are ignored. The error is the decoder's message.
  static Result<json> decode(const CommandInfo& params, std::string_view args_text);

 private:
  std::map<std::string, CommandInfo, std::less<>> commands_;
};

class Host;
void register_catalog_commands(Host& host);
void register_user_app_commands(Host& host);

// Launcher-only commands start with this.
#define PF_LAUNCHER_ONLY(ctx)                                          \
  do {                                                                 \
    if (!(ctx).from_launcher()) return refuse(HostError::not_launcher()); \
  } while (0)

}  // namespace plenfold::host
