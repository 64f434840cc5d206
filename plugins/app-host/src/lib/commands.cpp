/*
 * Implements the command table and the one dispatch path. Commands live in a map ordered by name,
 * where the first entry for a name stays. decode turns an arguments text into an object that holds
 * only the command's listed members. prepare_call finds the command, decodes its arguments and
 * then checks the caller. run_call and run_call_async run the body and turn a thrown exception
 * into a refusal, so no exception leaves dispatch.
 */
#include "lib/commands.hpp"

#include <atomic>
#include <memory>
#include <new>

namespace plenfold::host {

Status CommandTable::add(CommandInfo info) {
  std::string name = info.name;
  // The name is copied first because `info` is moved into the map; try_emplace leaves an existing
  // entry untouched, so a second registration changes nothing.
  if (!commands_.try_emplace(name, std::move(info)).second) return fail("command " + name + " registered twice");
  return {};
}

const CommandInfo* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : commands_) out.push_back(k);
  return out;
}

// The map is ordered with std::less, so the full names come out in byte order, each one
// "plugin:app-host|" + name.
std::vector<std::string> CommandTable::channel_names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : commands_) out.push_back(std::string(kCommandPrefix) + k);
  return out;
}

namespace {

const char* type_word(ArgType t) {
  switch (t) {
    case ArgType::kString: return "a string";
    case ArgType::kBool: return "a boolean";
    case ArgType::kInteger: return "an integer";
    case ArgType::kArray: return "an array";
    case ArgType::kObject: return "an object";
    case ArgType::kAny: return "a value";
  }
  // Reached only by a value outside the enumerators; it keeps the message readable.
  return "a value";
}

bool has_type(const json& v, ArgType t) {
  switch (t) {
    case ArgType::kString: return v.is_string();
    case ArgType::kBool: return v.is_boolean();
    case ArgType::kInteger: return v.is_number_integer();
    case ArgType::kArray: return v.is_array();
    case ArgType::kObject: return v.is_object();
    case ArgType::kAny: return true;
  }
  return false;
}

// The strict parser enforces the 8 MiB cap, the nesting depth of 128 and the ban on repeated
// members, and its error text passes through unchanged.
Result<json> decode_args(const CommandInfo& info, std::string_view args_text) {
  json args = json::object();
  if (!args_text.empty()) {
    auto parsed = parse_strict(args_text, {.max_depth = 128, .allow_repeated_members = false,
                                           .max_bytes = kMaxArgumentBytes});
    if (!parsed) return fail(std::move(parsed.error()));
    args = std::move(*parsed);
  }
  // A literal "null" text reads as {}, the same as an empty text, so a command without required
  // arguments accepts both.
  if (args.is_null()) args = json::object();
  if (!args.is_object()) return fail("expected an object");
  json out = json::object();
  // The command's own order decides which failing member is reported first; members the list does
  // not name are never copied into `out`.
  for (const auto& a : info.args) {
    auto it = args.find(a.name);
    if (it == args.end()) {
      // Nullable is tested before optional, so an argument marked both still reads as null when it
      // is missing.
      if (a.nullable) {
        out[a.name] = nullptr;
        continue;
      }
      if (a.optional) continue;
      return fail("missing `" + a.name + "`");
    }
    // An explicit null passes only when the argument is nullable; otherwise it falls to the type
    // check and is reported as "not null".
    if (it->is_null() && a.nullable) {
      out[a.name] = nullptr;
      continue;
    }
    if (!has_type(*it, a.type)) {
      return fail("`" + a.name + "` must be " + type_word(a.type) + (a.nullable ? " or null" : "") + ", not " +
                  json_type_name(*it));
    }
    // The deeper check runs only once the type matches, so it may assume the expected kind of
    // value.
    if (a.check) {
      if (auto st = a.check(*it); !st) return fail(st.error());
    }
    out[a.name] = std::move(*it);
  }
  return out;
}

}  // namespace

Result<json> CommandTable::decode(const CommandInfo& info, std::string_view args_text) {
  // A huge argument may still exhaust memory below the cap; that stays an error value.
  Result<json> out = json();
  try {
    out = decode_args(info, args_text);
  } catch (const std::bad_alloc&) {
    out = fail(kOutOfMemory);
  }
  if (!out) return fail("invalid arguments for " + info.name + ": " + out.error());
  return out;
}

Result<PreparedCall, HostError> prepare_call(const CommandTable& table, std::string_view caller, std::string_view name,
                                             std::string_view args_text) {
  const CommandInfo* info = table.find(name);
  if (!info) return fail(HostError::message("unknown command " + std::string(kCommandPrefix) + std::string(name)));
  auto args = CommandTable::decode(*info, args_text);
  if (!args) return fail(HostError::message(std::move(args.error())));
  // The caller is checked after decoding, so a bad argument text is reported with the decoder's
  // message even to a caller that is not the launcher; the label must match "_launcher" exactly.
  if (info->launcher_only && caller != kLauncherLabel) return fail(HostError::not_launcher());
  return PreparedCall{info, std::move(*args)};
}

Answer run_call(const PreparedCall& call) {
  // A command that answers later cannot answer on the calling thread.
  if (!call.info->run) return refuse(HostError::message(call.info->name + " answers only through the command channel"));
  try {
    return call.info->run(call.args);
  } catch (const std::bad_alloc&) {
    return refuse(HostError::message(kOutOfMemory));
  } catch (const std::exception& e) {
    return refuse(HostError::message(call.info->name + " failed: " + e.what()));
  }
}

// A command without run_async goes through run_call, and `done` is called exactly once on this
// thread.
void run_call_async(const PreparedCall& call, CommandDone done) {
  if (!call.info->run_async) {
    done(run_call(call));
    return;
  }
  // The command owns `done` once it has started; only a failure to start answers here.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The shared flag is exchanged atomically, so only the first answer reaches `done`. If the
  // command throws after it has already answered, the refusal from the catch below is dropped.
  CommandDone once = [answered, done](Answer a) {
    if (!answered->exchange(true)) done(std::move(a));
  };
  try {
    call.info->run_async(call.args, once);
  } catch (const std::bad_alloc&) {
    once(refuse(HostError::message(kOutOfMemory)));
  } catch (const std::exception& e) {
    once(refuse(HostError::message(call.info->name + " failed: " + e.what())));
  }
}

}  // namespace plenfold::host
