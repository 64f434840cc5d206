#pragma once
// An environment for tests: the lookup a resolver is given, answering from a fixed map.

#include <map>
#include <optional>
#include <string>

#include "plenfold/framework/paths.hpp"

namespace plenfold::testing {

inline fw::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace plenfold::testing
