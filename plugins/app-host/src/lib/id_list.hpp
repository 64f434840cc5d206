#pragma once
// The "ids" argument of the confirming commands: an array of strings.

#include <string>
#include <vector>

#include "lib/commands.hpp"

namespace plenfold::host {

inline ArgInfo id_list_arg() {
  return {.name = "ids", .type = ArgType::kArray, .check = [](const json& v) -> Status {
            for (std::size_t i = 0; i < v.size(); ++i) {
              if (!v[i].is_string()) return fail("ids[" + std::to_string(i) + "]: expected a string");
            }
            return {};
          }};
}

inline std::vector<std::string> id_list(const json& v) {
  std::vector<std::string> ids;
  for (const auto& id : v) ids.push_back(id.get<std::string>());
  return ids;
}

}  // namespace plenfold::host
