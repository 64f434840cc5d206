#include "lib/commands.hpp"

namespace plenfold::host {

void CommandTable::add(CommandInfo params) {
  std::string name = params.name;
  commands_.insert_or_assign(std::move(name), std::move(params));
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

namespace {
const char* type_word(ArgType t) {
  switch (t) {
    case ArgType::String: return "a string";
    case ArgType::Bool: return "a boolean";
    case ArgType::Integer: return "an integer";
    case ArgType::Array: return "an array";
    case ArgType::Object: return "an object";
    case ArgType::Any: return "a value";
  }
  return "a value";
}
bool has_type(const json& v, ArgType t) {
  switch (t) {
    case ArgType::String: return v.is_string();
    case ArgType::Bool: return v.is_boolean();
    case ArgType::Integer: return v.is_number_integer();
    case ArgType::Array: return v.is_array();
    case ArgType::Object: return v.is_object();
    case ArgType::Any: return true;
  }
  return false;
}
}  // namespace

Result<json> CommandTable::decode(const CommandInfo& params, std::string_view args_text) {
  json args = json::object();
  if (!args_text.empty()) {
    auto parsed = parse_strict(args_text, {.max_depth = 128, .allow_repeated_members = true});
    if (!parsed) return fail("invalid arguments for " + params.name + ": " + parsed.error());
    args = std::move(*parsed);
  }
  if (args.is_null()) args = json::object();
  if (!args.is_object()) return fail("invalid arguments for " + params.name + ": expected an object");
  json out = json::object();
  for (const auto& a : params.args) {
    auto it = args.find(a.name);
    if (it == args.end()) {
      if (a.nullable) {
        out[a.name] = nullptr;
        continue;
      }
      if (a.optional) continue;
      return fail("invalid arguments for " + params.name + ": missing `" + a.name + "`");
    }
    if (it->is_null() && a.nullable) {
      out[a.name] = nullptr;
      continue;
    }
    if (!has_type(*it, a.type)) {
      return fail("invalid arguments for " + params.name + ": `" + a.name + "` must be " + type_word(a.type) +
                  (a.nullable ? " or null" : "") + ", not " + json_type_name(*it));
    }
    out[a.name] = *it;
  }
  return out;
}

}  // namespace plenfold::host
