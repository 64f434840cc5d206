// The launcher's commands of this module.

#include "catalog/catalog.hpp"

#include "core/files.hpp"

namespace plenfold::host {

void Catalog::register_commands() {
  // Reads the kept catalog's value under the cache lock; a lock failure becomes a refusal.
  ctx_.add_command({.name = "catalog_cached", .run = [this](const json&) -> Answer {
                      auto g = cache_.lock();
                      if (!g) return refuse(HostError(g.error()));
                      return answer(catalog_cached_value(**g));
                    }});

  ctx_.add_command(
      {.name = "catalog_keep",
       .args = {{.name = "answer",
                 .type = ArgType::kObject,
                 .check = [](const json& v) -> Status {
                   // Decoding here refuses a malformed answer before run; run decodes it again for
                   // its value.
                   if (auto d = decode_catalog_answer(v); !d) return fail(d.error());
                   return {};
                 }}},
       .run = [this](const json& args) -> Answer {
         auto decoded = decode_catalog_answer(args["answer"]);
         if (!decoded) return refuse(HostError(decoded.error()));
         // Wall-clock time handed to apply_catalog_answer for the kept answer.
         const auto now = ctx_.unix_now();
         // One lock across the check, the update and the file write.
         auto g = cache_.lock();
         if (!g) return refuse(HostError(g.error()));
         auto kept = apply_catalog_answer(**g, *decoded, now, ctx_.config.apps_domain);
         if (!kept) return refuse(HostError(kept.error().text()));
         // The file is written only when path() gives one, that is when a cache file name is
         // configured; otherwise only the in-memory cache changes.
         if (auto file = path()) HOST_TRY(write_atomically(*file, catalog_cache_file_text(**g)));
         return answer(kept->to_json());
       }});
}

}  // namespace plenfold::host
