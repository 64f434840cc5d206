#pragma once
// The command table: each host command with the arguments the channel decodes and whether
// only the launcher may call it. A call names a command as "plugin:app-host|" + name.
//
// Every call takes one path, in this order: the arguments are decoded (a text over 8 MiB,
// a member given twice, a missing or wrongly typed argument is refused with the decoder's
// message), then the caller is checked, then the command runs. A command body never looks
// at its caller.

#include <cstddef>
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
// The command channel's cap on an arguments text.
inline constexpr std::size_t kMaxArgumentBytes = 8u << 20;

enum class ArgType { kString, kBool, kInteger, kArray, kObject, kAny };

// A deeper check of one argument's value (a record's members, a list's elements); its
// error text becomes the decoder's message.
using ArgCheck = std::function<Status(const json&)>;

struct ArgInfo {
  std::string name;
  ArgType type = ArgType::kString;
  bool nullable = false;  // null allowed, and a missing member reads as null
  bool optional = false;  // may be missing (reads as absent)
  ArgCheck check;         // run on a present, non-null value of the right type
};

// The decoded arguments: exactly the listed members (unlisted ones are dropped).
using CommandFn = std::function<Answer(const json& args)>;
// A command that waits for something outside the shell (the network) answers later: it
// starts its work and returns at once, and `done` is called exactly once, on any thread.
using CommandDone = std::function<void(Answer)>;
using AsyncCommandFn = std::function<void(const json& args, CommandDone done)>;

struct CommandInfo {
  std::string name;
  // Refuse every caller but the launcher window ("only the launcher may do this"). Every
  // command of the table is the launcher's; a command that forgets to say so is too.
  bool launcher_only = true;
  std::vector<ArgInfo> args;
  CommandFn run;
  // Set instead of `run` by a command that answers later.
  AsyncCommandFn run_async;
};

class CommandTable {
 public:
  // The full names a window may call: the prefix and each name, in byte order.
  std::vector<std::string> channel_names() const;
  // The first entry of a name stays; a second one is a mistake that the table reports.
  Status add(CommandInfo info);
  const CommandInfo* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // Decodes the arguments text against the command's list: an object (an empty text or
  // null reads as {}) whose listed members have their types and pass their checks. The
  // error is the decoder's message, "invalid arguments for " + name + ": " + what.
  static Result<json> decode(const CommandInfo& info, std::string_view args_text);

 private:
  std::map<std::string, CommandInfo, std::less<>> commands_;
};

// A call on its way to the command: found, decoded and let through the caller check.
struct PreparedCall {
  const CommandInfo* info = nullptr;
  json args;
};

// The one dispatch path's first half: find the command, decode its arguments, check the
// caller. Errors in that order; an unknown name is "unknown command plugin:app-host|" + name.
Result<PreparedCall, HostError> prepare_call(const CommandTable& table, std::string_view caller, std::string_view name,
                                             std::string_view args_text);
// Its second half: run the command. Running out of memory is the command's error "out of
// memory"; a lock the command held is left poisoned.
Answer run_call(const PreparedCall& call);
// The same for a command that may answer later; `done` is called exactly once. A command
// that answers at once answers through it too.
void run_call_async(const PreparedCall& call, CommandDone done);

}  // namespace plenfold::host
