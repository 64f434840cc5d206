// The launcher's report of its own push registration. This shell receives no pushes, so the
// report is checked and acknowledged and nothing is kept.

#include "lib/host.hpp"
#include "lib/modules.hpp"

namespace plenfold::host {

void register_push_state_commands(Host& host) {
  host.add_command({.name = "push_registered",
                    .args = {{.name = "registered", .type = ArgType::Bool},
                             {.name = "wanted", .type = ArgType::Bool},
                             {.name = "refused", .type = ArgType::Bool, .nullable = true}},
                    .run = [](const json&) -> Answer { return answer_null(); }});
}

}  // namespace plenfold::host
