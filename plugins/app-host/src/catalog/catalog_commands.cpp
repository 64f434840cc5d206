// The kept catalog answer: catalog_cached and catalog_keep.

#include "core/files.hpp"
#include "lib/host.hpp"

namespace plenfold::host {

void register_catalog_commands(Host& host) {
  host.commands().add({"catalog_cached", {}, [&host](const CallContext& ctx, const json&) -> Answer {
                         PF_LAUNCHER_ONLY(ctx);
                         auto g = host.state().catalog.lock();
                         if (!g) return refuse(HostError::message(g.error()));
                         return answer(catalog_cached_value(**g));
                       }});

  host.commands().add(
      {"catalog_keep", {{"answer", ArgType::Object}}, [&host](const CallContext& ctx, const json& args) -> Answer {
         auto decoded = decode_catalog_answer(args["answer"]);
         if (!decoded) return refuse(HostError::message("invalid arguments for catalog_keep: " + decoded.error()));
         PF_LAUNCHER_ONLY(ctx);
         const auto now = host.backend().runtime().system_clock().now_ms();
         // One lock across the check, the update and the file write.
         auto g = host.state().catalog.lock();
         if (!g) return refuse(HostError::message(g.error()));
         auto kept = apply_catalog_answer(**g, *decoded, now, host.config().apps_domain);
         if (!kept) return refuse(HostError::message(kept.error().text()));
         if (auto path = host.catalog_path()) {
           if (auto st = write_atomically(*path, catalog_cache_file_text(**g)); !st) {
             return refuse(HostError::message(st.error()));
           }
         }
         return answer(kept->to_json());
       }});
}

}  // namespace plenfold::host
