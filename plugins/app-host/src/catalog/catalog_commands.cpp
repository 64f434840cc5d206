// The kept catalog answer: catalog_cached and catalog_keep.

#include "core/files.hpp"
#include "lib/host.hpp"
#include "lib/modules.hpp"

namespace plenfold::host {

void register_catalog_commands(Host& host) {
  // Answers the kept catalog's value under its lock; a lock failure is refused with its message.
  host.add_command({.name = "catalog_cached", .run = [&host](const json&) -> Answer {
                      auto g = host.state().catalog.lock();
                      if (!g) return refuse(HostError::message(g.error()));
                      return answer(catalog_cached_value(**g));
                    }});

  host.add_command(
      {.name = "catalog_keep",
       .args = {{.name = "answer",
                 .type = ArgType::Object,
                 .check = [](const json& v) -> Status {
                   // The argument check decodes the answer to refuse a malformed one before run;
                   // run decodes it again to get the value.
                   if (auto d = decode_catalog_answer(v); !d) return fail(d.error());
                   return {};
                 }}},
       .run = [&host](const json& args) -> Answer {
         auto decoded = decode_catalog_answer(args["answer"]);
         if (!decoded) return refuse(HostError::message(decoded.error()));
         // The wall-clock time in milliseconds, passed to apply_catalog_answer.
         const auto now = host.backend().runtime().system_clock().now_ms();
         // One lock across the check, the update and the file write.
         auto g = host.state().catalog.lock();
         if (!g) return refuse(HostError::message(g.error()));
         // An answer that does not apply is refused before anything is written.
         auto kept = apply_catalog_answer(**g, *decoded, now, host.config().apps_domain);
         if (!kept) return refuse(HostError::message(kept.error().text()));
         // Without a catalog path the update stays in memory only; a failed write is refused with
         // its message.
         if (auto path = host.catalog_path()) {
           if (auto st = write_atomically(*path, catalog_cache_file_text(**g)); !st) {
             return refuse(HostError::message(st.error()));
           }
         }
         return answer(kept->to_json());
       }});
}

}  // namespace plenfold::host
